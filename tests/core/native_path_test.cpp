#include "core/paths/native_path.h"
#include "core/paths/app_paths.h"
#include "core/paths/regular_file.h"
#include "core/photos/album_scan.h"
#include "core/photos/thumbnail.h"

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#if defined(Q_OS_UNIX)
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#endif

#include <cstring>

using namespace kestrin;

namespace {

TEST(NativePath, WindowsTakesUtf8ElsewhereTheFileSystemEncoding) {
  const QString catalog = QStringLiteral("C:/Users/Nguyễn Văn Ảnh/AppData/Local/Kestrin/studio_pro.db");
  const QString cover = QStringLiteral("/home/thợ ảnh/Ảnh cưới/IMG_0001.JPG");
  for (const QString &path : {catalog, cover}) {
    SCOPED_TRACE(path.toStdString());
    // SQLite and the image library take UTF-8 on Windows, never the ANSI code page.
    EXPECT_EQ(native_path_bytes_for(QLatin1String(PLATFORM_WINDOWS), path), path.toUtf8());
    EXPECT_EQ(native_path_bytes_for(QLatin1String(PLATFORM_LINUX), path), QFile::encodeName(path));
    EXPECT_EQ(native_path_bytes_for(QLatin1String(PLATFORM_MACOS), path), QFile::encodeName(path));
    EXPECT_EQ(native_path_bytes(path), native_path_bytes_for(current_platform_name(), path));
  }
}

#if defined(Q_OS_LINUX)
TEST(NativePath, OnlyNamesThatLeadBackToTheirFileRoundTrip) {
  EXPECT_TRUE(round_trips(QByteArray("ok_3.jpg")));
  EXPECT_TRUE(round_trips(QStringLiteral("Ảnh cưới_1.jpg").toUtf8()));
  EXPECT_FALSE(round_trips(QByteArray("\xe9t\xe9_1.jpg")));
  EXPECT_FALSE(round_trips(QByteArray("IMG_\xff\xfe.JPG")));
}

// An entry named like a photo that is no regular file: opening it must not
// block (a FIFO would wait for a writer for good) and it reads as unreadable
// everywhere a photo is read.
class NotARegularFileTest : public ::testing::TestWithParam<const char *> {
 protected:
  void SetUp() override {
    path_ = dir_.filePath(QStringLiteral("IMG_1.jpg"));
    const QByteArray native = native_path_bytes(path_);
    const std::string kind = GetParam();
    if (kind == "fifo") {
      ASSERT_EQ(::mkfifo(native.constData(), 0600), 0);
    } else if (kind == "socket") {
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      ASSERT_LT(static_cast<size_t>(native.size()), sizeof(address.sun_path));
      std::memcpy(address.sun_path, native.constData(), static_cast<size_t>(native.size()));
      socket_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
      ASSERT_GE(socket_, 0);
      ASSERT_EQ(::bind(socket_, reinterpret_cast<const sockaddr *>(&address), sizeof(address)), 0);
      ASSERT_EQ(::listen(socket_, 1), 0);
    } else {
      ASSERT_EQ(::mkdir(native.constData(), 0700), 0);
    }
  }
  void TearDown() override {
    if (socket_ >= 0) ::close(socket_);
  }
  QTemporaryDir dir_;
  QString path_;
  int socket_ = -1;
};

TEST_P(NotARegularFileTest, IsNeverOpenedAndReadsAsUnreadable) {
  QString error;
  EXPECT_FALSE(RegularFile::open(path_, &error).is_open());
  EXPECT_TRUE(error.contains(path_)) << error.toStdString();

  EXPECT_TRUE(render_fitted_thumbnail(path_, 230, 150, &error).isNull());
  EXPECT_FALSE(error.isEmpty());
  EXPECT_EQ(read_exif_date_text(path_), std::nullopt);
  // The album date still comes out, from the entry's time.
  static const QRegularExpression date(QStringLiteral("^\\d\\d/\\d\\d/\\d{4}$"));
  EXPECT_TRUE(date.match(album_date_for_cover(path_)).hasMatch());
}

INSTANTIATE_TEST_SUITE_P(Kinds, NotARegularFileTest, ::testing::Values("fifo", "socket", "folder"),
                         [](const auto &kind) { return std::string(kind.param); });
#endif

TEST(RegularFileTest, OpensARegularFileAndHandsItsDescriptorOver) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("Ảnh cưới.jpg"));
  QFile out(path);
  ASSERT_TRUE(out.open(QIODevice::WriteOnly));
  out.write("abc");
  out.close();

  RegularFile file = RegularFile::open(path);
  ASSERT_TRUE(file.is_open());
  QFile in;
  ASSERT_TRUE(in.open(file.release(), QIODevice::ReadOnly, QFileDevice::AutoCloseHandle));
  EXPECT_EQ(in.readAll(), QByteArray("abc"));
  EXPECT_FALSE(file.is_open());

  QString error;
  EXPECT_FALSE(RegularFile::open(dir.filePath(QStringLiteral("missing.jpg")), &error).is_open());
  EXPECT_FALSE(error.isEmpty());
}

}  // namespace
