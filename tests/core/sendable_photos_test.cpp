// Which photos of an album can go to Drive, and how long the automatic sync
// leaves a failing album alone.
#include "core/photos/sendable_photos.h"
#include "core/paths/native_path.h"
#include "core/upload/album_retry_backoff.h"
#include "support/temp_home.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#if defined(Q_OS_UNIX)
#include <sys/stat.h>
#include <unistd.h>
#endif

using namespace kestrin;
using namespace std::chrono_literals;

namespace {

// An album folder "album" with a sibling folder "elsewhere" holding a secret.
class SendablePhotosTest : public ::testing::Test {
 protected:
  // The secret's path is kept so that cases can link to it from inside the album; "elsewhere" sits
  // beside the album, never inside it.
  void SetUp() override {
    album = dir.filePath(QStringLiteral("album"));
    QDir().mkpath(album);
    secret = test::write_file(dir.filePath(QStringLiteral("elsewhere/id_rsa")), "-----BEGIN KEY-----");
  }
  // Joins with '/', so the paths the cases build match the album path that check_photo and
  // scan_photo_folder receive.
  QString in_album(const QString &name) const { return album + QLatin1Char('/') + name; }

  // Each test gets a fresh temporary directory, removed with the fixture, so entries from one test
  // never reach another.
  QTemporaryDir dir;
  QString album;
  QString secret;
};

// Each case makes one entry in the album and checks it alone; the entries stay, so the scan after
// the loop sees every case at once.
TEST_F(SendablePhotosTest, EachKindOfEntryIsSortedOut) {
  struct Case {
    const char *name;
    std::function<void(const QString &path)> make;
    // Whether the entry counts as a photo at all; the folder is the only case where it does not.
    bool photo;
    PhotoProblem problem;
  };
  // dangling.jpg points at gone.jpg, which is never created; parent.jpg points at the temporary
  // root, which holds the album, so it still leaves the album; inside.jpg points at a file under
  // the album and must be accepted.
  const Case cases[] = {
    {"photo.jpg", [](const QString &p) { test::write_file(p, "jpeg bytes"); }, true, PhotoProblem::None},
    {"empty.jpg", [](const QString &p) { test::write_file(p, QByteArray()); }, true, PhotoProblem::Empty},
    {"dangling.jpg", [this](const QString &p) { QFile::link(dir.filePath(QStringLiteral("gone.jpg")), p); }, true,
     PhotoProblem::Unreadable},
    {"secret.jpg", [this](const QString &p) { QFile::link(secret, p); }, true, PhotoProblem::OutsideLink},
    {"parent.jpg", [this](const QString &p) { QFile::link(dir.path(), p); }, true, PhotoProblem::OutsideLink},
    {"inside.jpg", [this](const QString &p) { QFile::link(in_album(QStringLiteral("sub/real.jpg")), p); }, true,
     PhotoProblem::None},
    {"folder.jpg", [](const QString &p) { QDir().mkpath(p); }, false, PhotoProblem::None},
#if defined(Q_OS_UNIX)
    {"fifo.jpg", [](const QString &p) { ASSERT_EQ(::mkfifo(native_path_bytes(p).constData(), 0600), 0); }, true,
     PhotoProblem::Unreadable},
#endif
  };
  // Written before the loop, so inside.jpg resolves to a readable file when it is checked; the
  // scan below lists neither sub nor its file.
  test::write_file(in_album(QStringLiteral("sub/real.jpg")), "real");
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const QString name = QString::fromLatin1(c.name);
    // Every entry is created inside the album under the case's name, and check_photo receives that
    // bare name together with the album path.
    c.make(in_album(name));
    const PhotoCheck check = check_photo(album, name);
    EXPECT_EQ(check.photo, c.photo);
    EXPECT_EQ(check.problem, c.problem);
  }

  const PhotoFolderScan scan = scan_photo_folder(album);
  QStringList sendable = scan.sendable;
  // Sorted first, because the test fixes which names are sendable but not the order the scan
  // returns them in.
  sendable.sort();
  EXPECT_EQ(sendable, (QStringList{QStringLiteral("inside.jpg"), QStringLiteral("photo.jpg")}));
#if defined(Q_OS_UNIX)
  // Traced from the cases: empty.jpg is empty; dangling.jpg and fifo.jpg are unreadable;
  // secret.jpg and parent.jpg link out. Without the fifo, only one entry is unreadable.
  const QString expected = QStringLiteral("1 ảnh rỗng, 2 ảnh không đọc được, 2 liên kết ra ngoài album");
#else
  const QString expected = QStringLiteral("1 ảnh rỗng, 1 ảnh không đọc được, 2 liên kết ra ngoài album");
#endif
  EXPECT_EQ(describe_unsendable(scan.unsendable), expected);
  // A folder that does not exist yields no unsendable entries rather than an error.
  EXPECT_TRUE(scan_photo_folder(dir.filePath(QStringLiteral("missing"))).unsendable.empty());
}

TEST_F(SendablePhotosTest, APhotoWithoutReadPermissionCannotBeSent) {
#if defined(Q_OS_UNIX)
  // The superuser reads every file whatever its mode: nothing to see there.
  if (::geteuid() == 0) GTEST_SKIP() << "running as root";
  const QString path = test::write_file(in_album(QStringLiteral("locked.jpg")), "bytes");
  // Mode 0 removes every permission bit, so the owner can no longer read the file.
  ASSERT_EQ(::chmod(native_path_bytes(path).constData(), 0), 0);
  EXPECT_EQ(check_photo(album, QStringLiteral("locked.jpg")).problem, PhotoProblem::Unreadable);
#else
  GTEST_SKIP() << "permission bits are POSIX";
#endif
}

TEST_F(SendablePhotosTest, StoredProblemsAreDroppedOnceFixedAndSurviveTheCatalog) {
  test::write_file(in_album(QStringLiteral("a.jpg")), QByteArray());
  test::write_file(in_album(QStringLiteral("b.jpg")), QByteArray());
  QFile::link(secret, in_album(QStringLiteral("c.jpg")));
  // Two empty photos and one link out give exactly three stored problems.
  const std::vector<UnsendablePhoto> stored = scan_photo_folder(album).unsendable;
  ASSERT_EQ(stored.size(), 3u);
  // The encoded text must decode back to an equal list; text that is not JSON decodes to an empty
  // list, and an empty list encodes to empty text.
  EXPECT_EQ(decode_unsendable(encode_unsendable(stored)), stored);
  EXPECT_TRUE(decode_unsendable(QStringLiteral("not json")).empty());
  EXPECT_TRUE(encode_unsendable({}).isEmpty());
  // Nothing has changed yet, so re-checking the stored list keeps all three entries.
  EXPECT_EQ(still_unsendable(stored), stored);

  // Filled, removed: only the link stays.
  test::write_file(in_album(QStringLiteral("a.jpg")), "now a photo");
  // A removed file is no longer a problem, just as a file that has since been filled is not.
  QFile::remove(in_album(QStringLiteral("b.jpg")));
  const std::vector<UnsendablePhoto> left = still_unsendable(stored);
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left.front().name, QStringLiteral("c.jpg"));
  EXPECT_EQ(describe_unsendable(left), QStringLiteral("1 liên kết ra ngoài album"));
}

TEST_F(SendablePhotosTest, TheSnapshotMovesWithAPhotoAddedOrRewritten) {
  const QString final_folder = dir.filePath(QStringLiteral("final"));
  test::write_file(in_album(QStringLiteral("a.jpg")), "a");
  test::write_file(final_folder + QStringLiteral("/f.jpg"), "f");
  test::write_file(in_album(QStringLiteral("notes.txt")), "not a photo");
  // a.jpg and f.jpg give a count of 2: the snapshot covers the album and the final folder together
  // and leaves out notes.txt.
  const PhotoSnapshot first = photo_snapshot(album, final_folder);
  EXPECT_EQ(first.count, 2);
  // Taking the snapshot twice with nothing changed must give an equal value.
  EXPECT_EQ(photo_snapshot(album, final_folder), first);

  // A rewrite leaves the folder's own times alone; the photo's time moves.
  QFile f(in_album(QStringLiteral("a.jpg")));
  ASSERT_TRUE(f.open(QIODevice::ReadWrite));
  // Moving the modification time 120 s ahead ensures it differs from the first time, whatever the
  // file system's time resolution.
  ASSERT_TRUE(f.setFileTime(QDateTime::currentDateTimeUtc().addSecs(120), QFileDevice::FileModificationTime));
  f.close();
  const PhotoSnapshot rewritten = photo_snapshot(album, final_folder);
  EXPECT_EQ(rewritten.count, 2);
  EXPECT_NE(rewritten, first);

  // A photo new in the final folder raises the count to 3.
  test::write_file(final_folder + QStringLiteral("/g.jpg"), "g");
  EXPECT_EQ(photo_snapshot(album, final_folder).count, 3);
  // A missing album with no final folder gives the default snapshot.
  EXPECT_EQ(photo_snapshot(dir.filePath(QStringLiteral("missing"))), PhotoSnapshot{});
}

TEST(AlbumRetryBackoff, WaitsDoubleUpToAnHourAndEndOnAChangeOrAReset) {
  ManualClock clock;
  AlbumRetryBackoff backoff(clock);
  const PhotoSnapshot same{10, 1000};
  const auto unchanged = [&] { return same; };
  // An album that has never failed is ready at once.
  EXPECT_TRUE(backoff.ready(7, unchanged));

  std::vector<std::chrono::seconds> waits;
  for (int failure = 0; failure < 10; ++failure) {
    backoff.failed(7, same);
    const std::chrono::seconds wait = *backoff.wait_of(7);
    waits.push_back(wait);
    // One second before the wait ends the album must still wait; exactly at the end it is ready.
    clock.advance(wait - 1s);
    EXPECT_FALSE(backoff.ready(7, unchanged)) << "failure " << failure;
    clock.advance(1s);
    EXPECT_TRUE(backoff.ready(7, unchanged)) << "failure " << failure;
  }
  // Each wait doubles from 30 s: 30·2⁷ would be 3840 s, so from the eighth failure on the wait
  // stays at the 3600 s ceiling.
  EXPECT_EQ(waits, (std::vector<std::chrono::seconds>{30s, 60s, 120s, 240s, 480s, 960s, 1920s, 3600s, 3600s, 3600s}));
  // Another album is not held up by this one.
  EXPECT_TRUE(backoff.ready(8, unchanged));

  // A photo added or rewritten ends the wait and starts the waits again.
  backoff.failed(7, same);
  EXPECT_FALSE(backoff.ready(7, unchanged));
  // A changed snapshot ends the wait at once, and the next failure starts again at 30 s instead of
  // 3600 s.
  EXPECT_TRUE(backoff.ready(7, [] { return PhotoSnapshot{11, 1000}; }));
  backoff.failed(7, same);
  EXPECT_EQ(*backoff.wait_of(7), 30s);

  // The user's own start forgets the wait.
  backoff.reset(7);
  // After a reset the album is ready and has no stored wait at all.
  EXPECT_TRUE(backoff.ready(7, unchanged));
  EXPECT_FALSE(backoff.wait_of(7).has_value());
}

}  // namespace
