#include "core/paths/native_path.h"
#include "core/paths/app_paths.h"
#include "core/paths/regular_file.h"
#include "core/photos/album_scan.h"
#include "core/photos/thumbnail.h"

#include <QFile>
#include <QFileInfo>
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
#include <filesystem>
#include <fstream>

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

// On Windows std::filesystem gets the path as wchar_t, which is UTF-16 there:
// the text's own code units, as the compiler encodes these literals. A narrow
// string (toStdString, QFile::encodeName) would be read in the ANSI code page.
TEST(NativePath, WindowsTakesTheWideCodeUnitsUnchanged) {
  struct Case {
    const char *name;
    QString path;
    std::u16string wide;
  };
  const Case cases[] = {
      {"album folder", QStringLiteral("D:/Ảnh Gốc/Cưới An-Bình/ảnh 01.jpg"), u"D:/Ảnh Gốc/Cưới An-Bình/ảnh 01.jpg"},
      {"user folder", QStringLiteral("C:\\Users\\Nguyễn Văn Ảnh\\AppData\\Local\\Kestrin\\studio_pro.db"),
       u"C:\\Users\\Nguyễn Văn Ảnh\\AppData\\Local\\Kestrin\\studio_pro.db"},
      // Decomposed accents stay decomposed: on Windows the two forms name two files.
      {"decomposed", QString::fromUtf8("A\xcc\x89nh.jpg"), u"A\u0309nh.jpg"},
      {"outside the basic plane", QString::fromUtf8("\xf0\x9f\x93\xb7.jpg"), u"\U0001F4F7.jpg"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(native_wide_path(c.path), c.wide);
  }
}

// Names from disk meet names from the catalog, the backend and Drive. On
// macOS a decomposed name from an HFS+ disk is the composed one a server
// sends; on Linux and Windows the two forms are two files.
TEST(NativePath, NamesCompareComposedOnMacOsOnlyElsewhereExactly) {
  struct Case {
    const char *name;
    QString disk;
    QString other;
    bool same_on_macos;
  };
  const QString composed = QStringLiteral("Ảnh Khách Chọn");
  const Case cases[] = {
      {"decomposed folder", composed.normalized(QString::NormalizationForm_D), composed, true},
      // "ư" kept composed, its tone mark decomposed: what a mixed editor writes.
      {"half decomposed", QString::fromUtf8("C\xc6\xb0\xc6\xa1\xcc\x81i An-Bi\xcc\x80nh.jpg"),
       QStringLiteral("Cưới An-Bình.jpg"), true},
      // Two marks on one letter in either order are one letter.
      {"marks reordered", QString::fromUtf8("o\xcc\x9b\xcc\x80.jpg"), QString::fromUtf8("o\xcc\x80\xcc\x9b.jpg"), true},
      {"same text", composed, composed, true},
      {"case differs", QStringLiteral("IMG_0001.JPG"), QStringLiteral("img_0001.jpg"), false},
      {"other letter", QStringLiteral("ảnh 01.jpg"), QStringLiteral("anh 01.jpg"), false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const bool exact = c.disk == c.other;
    EXPECT_EQ(file_name_key_for(QLatin1String(PLATFORM_MACOS), c.disk) ==
                  file_name_key_for(QLatin1String(PLATFORM_MACOS), c.other),
              c.same_on_macos);
    EXPECT_EQ(file_name_key_for(QLatin1String(PLATFORM_MACOS), c.disk),
              c.disk.normalized(QString::NormalizationForm_C));
    for (const char *platform : {PLATFORM_LINUX, PLATFORM_WINDOWS}) {
      SCOPED_TRACE(platform);
      EXPECT_EQ(file_name_key_for(QLatin1String(platform), c.disk), c.disk) << "kept as it is";
    }
    EXPECT_EQ(same_file_name(c.disk, c.other), file_name_key_for(current_platform_name(), c.disk) ==
                                                   file_name_key_for(current_platform_name(), c.other));
    if (current_platform_name() != QLatin1String(PLATFORM_MACOS)) {
      EXPECT_EQ(same_file_name(c.disk, c.other), exact);
    }
  }
}

#if !defined(Q_OS_MACOS)
// The twins are two files here, and each keeps its own key.
TEST(NativePath, ComposedAndDecomposedTwinsStayTwoFiles) {
  QTemporaryDir dir;
  const QString composed = QStringLiteral("ảnh 01.jpg");
  const QString decomposed = composed.normalized(QString::NormalizationForm_D);
  for (const QString &name : {composed, decomposed}) std::ofstream(native_fs_path(dir.filePath(name))) << name.size();
  QStringList keys;
  for (const auto &entry : std::filesystem::directory_iterator(native_fs_path(dir.path()))) {
    keys << file_name_key(qstring_from_fs_path(entry.path().filename()));
  }
  keys.sort();
  QStringList expected{composed, decomposed};
  expected.sort();
  EXPECT_EQ(keys, expected);
}
#endif

// What native_fs_path makes names the file the QString names, and comes back
// as the same text.
TEST(NativePath, FileSystemPathsLeadToTheFileAndBack) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("Cưới An-Bình/ảnh 01.jpg"));
  std::filesystem::create_directories(native_fs_path(path).parent_path());
  std::ofstream(native_fs_path(path), std::ios::binary) << "abc";
  EXPECT_TRUE(QFileInfo(path).isFile());
  EXPECT_EQ(qstring_from_fs_path(native_fs_path(path)), path);
  for (const auto &entry : std::filesystem::directory_iterator(native_fs_path(dir.path()))) {
    EXPECT_EQ(qstring_from_fs_path(entry.path().filename()), QStringLiteral("Cưới An-Bình"));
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
