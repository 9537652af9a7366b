// What the catalog keeps of each upload, and the one stat per photo that
// tells an album changed since.
#include "core/upload/upload_changes.h"
#include "core/catalog/db_manager.h"
#include "support/temp_home.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <sqlite3.h>

#include <gtest/gtest.h>

#include <cstdint>

using namespace kestrin;

namespace {

// Every record below stores T as modified_s, and the cases set file times in milliseconds as T *
// 1000 plus an offset, so the whole-second comparison can be tested at its edges.
constexpr std::int64_t T = 1'700'000'000;  // a whole second

// The file is opened read-write because setFileTime needs an open file; an ASSERT failure here
// returns only from this helper, so the calling test keeps running.
void set_mtime_ms(const QString &path, std::int64_t ms) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::ReadWrite));
  ASSERT_TRUE(f.setFileTime(QDateTime::fromMSecsSinceEpoch(ms), QFileDevice::FileModificationTime));
}

TEST(SentPhotos, EachUploadReplacesItsPhotosRowsKeepsTheOthersAndTheyGoWithTheAlbum) {
  QTemporaryDir dir;
  DBManager db(dir.path());
  const auto a =
      db.create_album(QStringLiteral("A"), QStringLiteral("/a"), QString(), 2, QString(), QStringLiteral("pa"));
  const auto b =
      db.create_album(QStringLiteral("B"), QStringLiteral("/b"), QString(), 1, QString(), QStringLiteral("pb"));
  const SentPhoto one{QStringLiteral("/a"), QStringLiteral("1.jpg"), 10, T};
  const SentPhoto two{QStringLiteral("/a"), QStringLiteral("2.jpg"), 20, T};
  // The final folder may hold a photo of the same name: its own row.
  const SentPhoto final_one{QStringLiteral("/a/final"), QStringLiteral("1.jpg"), 30, T};
  db.record_sent_photos(a, {one, two, final_one});
  db.record_sent_photos(b, {SentPhoto{QStringLiteral("/b"), QStringLiteral("1.jpg"), 5, T}});

  // Only this one photo goes in the next batch for album a, so the expectation shows that a batch
  // replaces the row of the same folder and name and leaves two and final_one in place.
  SentPhoto one_again = one;  // replaced on Drive by the next upload
  one_again.size = 11;
  one_again.modified_s = T + 60;
  db.record_sent_photos(a, {one_again});
  EXPECT_EQ(db.sent_photos(a), (std::vector<SentPhoto>{one_again, two, final_one}));

  // Album id 999 was never created, and the test expects no rows kept for it.
  db.record_sent_photos(999, {one});  // no such album: nothing kept
  EXPECT_TRUE(db.sent_photos(999).empty());

  // Deleting album a must take its rows with it while album b's single row survives, both now and
  // after the file is reopened.
  db.delete_album(a);
  EXPECT_TRUE(db.sent_photos(a).empty());
  EXPECT_EQ(db.sent_photos(b).size(), 1U);
  // Kept across a reopening of the file.
  DBManager reopened(dir.path());
  EXPECT_EQ(reopened.sent_photos(b).size(), 1U);
}

// One case per instantiation; changed is the expected flag for whichever folder the records name,
// and the other flag must stay false.
struct ChangeCase {
  const char *what;
  std::int64_t size;         // of the local file now (recorded: 4)
  std::int64_t modified_ms;  // of the local file now (recorded: T seconds)
  bool deleted;
  bool changed;
};

// Lets gtest print each parameter by its what text in test names and failure output.
void PrintTo(const ChangeCase &c, std::ostream *os) {
  *os << c.what;
}

class ChangedSinceUpload : public ::testing::TestWithParam<ChangeCase> {};

TEST_P(ChangedSinceUpload, ComparesSizeAndWholeSecondsOfTheRecordedPhotos) {
  const ChangeCase c = GetParam();
  QTemporaryDir dir;
  const QString album = dir.filePath(QStringLiteral("album"));
  const QString final_folder = dir.filePath(QStringLiteral("album/Final"));
  for (const QString &folder : {album, final_folder}) {
    // The file holds exactly c.size bytes, e.g. 5 for "size differs" against the recorded 4.
    const QString photo = test::write_file(folder + QStringLiteral("/IMG_1.jpg"), QByteArray(int(c.size), 'x'));
    set_mtime_ms(photo, c.modified_ms);
    // The time is set before removal; a deleted photo is expected not to count as changed.
    if (c.deleted) QFile::remove(photo);
  }
  const std::vector<SentPhoto> originals{{album, QStringLiteral("IMG_1.jpg"), 4, T}};
  const std::vector<SentPhoto> finals{{final_folder, QStringLiteral("IMG_1.jpg"), 4, T}};
  // AlbumChange holds the originals flag first and the finals flag second, so a record of a folder
  // sets only its own flag.
  EXPECT_EQ(changed_since_upload(originals, album, final_folder), (AlbumChange{c.changed, false}));
  EXPECT_EQ(changed_since_upload(finals, album, final_folder), (AlbumChange{false, c.changed}));
  // A record of a folder the album no longer uses is not looked at.
  EXPECT_EQ(changed_since_upload(finals, album, QString()), AlbumChange{});
}

// Traced: T * 1000 + 999 ms truncates to T s, equal to the record, so unchanged; (T + 1) * 1000
// gives T + 1, changed; (T - 2) * 1000 is also changed, so an earlier time counts too.
INSTANTIATE_TEST_SUITE_P(Cases, ChangedSinceUpload,
                         ::testing::Values(ChangeCase{"same", 4, T * 1000, false, false},
                                           ChangeCase{"size differs", 5, T * 1000, false, true},
                                           ChangeCase{"a second later", 4, (T + 1) * 1000, false, true},
                                           ChangeCase{"two seconds earlier", 4, (T - 2) * 1000, false, true},
                                           ChangeCase{"within the same second", 4, T * 1000 + 999, false, false},
                                           ChangeCase{"deleted", 4, T * 1000, true, false}));

TEST(ChangedSinceUpload, TheCatalogWideLookFindsOnlyAlbumsWithAChangedRecordedPhoto) {
  QTemporaryDir dir;
  const QString data = dir.filePath(QStringLiteral("data"));
  QDir().mkpath(data);
  DBManager db(data);
  // Each album's photo is 4 bytes ("abcd") at T * 1000 ms, matching a record of size 4 and time T.
  const auto album_with = [&](const char *name) {
    const QString folder = dir.filePath(QString::fromLatin1(name));
    const QString photo = test::write_file(folder + QStringLiteral("/IMG_1.jpg"), "abcd");
    set_mtime_ms(photo, T * 1000);
    const auto id =
        db.create_album(QString::fromLatin1(name), folder, QString(), 1, QString(), QString::fromLatin1(name));
    return std::pair{id, folder};
  };
  const auto [same, same_folder] = album_with("same");
  const auto [edited, edited_folder] = album_with("edited");
  // This album has no records, so its later file time must not make it appear in the result.
  const auto [unrecorded, unrecorded_folder] = album_with("unrecorded");  // uploaded before records were kept
  db.record_sent_photos(same, {{same_folder, QStringLiteral("IMG_1.jpg"), 4, T}});
  db.record_sent_photos(edited, {{edited_folder, QStringLiteral("IMG_1.jpg"), 4, T}});
  // Exported again over itself: same name, same size, a later time.
  set_mtime_ms(edited_folder + QStringLiteral("/IMG_1.jpg"), (T + 30) * 1000);
  set_mtime_ms(unrecorded_folder + QStringLiteral("/IMG_1.jpg"), (T + 30) * 1000);

  // The look opens the catalog by its file path, not through db, and returns a map keyed by album
  // id.
  const auto changed = albums_changed_since_upload(db.file_path());
  EXPECT_EQ(changed.size(), 1);
  EXPECT_EQ(changed.value(edited), (AlbumChange{true, false}));
}

TEST(ChangedSinceUpload, AnotherConnectionCommitsWhileTheLookIsAmongTheFiles) {
  QTemporaryDir dir;
  const QString data = dir.filePath(QStringLiteral("data"));
  QDir().mkpath(data);
  DBManager db(data);
  for (const char *name : {"first", "second"}) {
    const QString folder = dir.filePath(QString::fromLatin1(name));
    test::write_file(folder + QStringLiteral("/IMG_1.jpg"), "abcd");
    const auto id =
        db.create_album(QString::fromLatin1(name), folder, QString(), 1, QString(), QString::fromLatin1(name));
    db.record_sent_photos(id, {{folder, QStringLiteral("IMG_1.jpg"), 4, T}});
  }

  // Held after the first album's files, with more to look at: a writer that
  // will not wait at all must still commit.
  int writes = 0;
  // The callback is called once per album with its id, so two albums give writes == 2; the insert
  // runs on the first call, while the second album is still to be looked at.
  albums_changed_since_upload(db.file_path(), nullptr, [&](std::int64_t) {
    if (writes++ > 0) return;
    sqlite3 *other = nullptr;
    ASSERT_EQ(sqlite3_open(QFile::encodeName(db.file_path()).constData(), &other), SQLITE_OK);
    // A zero busy timeout makes a locked database fail at once with SQLITE_BUSY instead of
    // waiting, so the insert succeeds only if nothing blocks writers at that moment.
    sqlite3_busy_timeout(other, 0);
    char *err = nullptr;
    EXPECT_EQ(sqlite3_exec(other, "INSERT INTO app_settings (key, value) VALUES ('k', 'v')", nullptr, nullptr, &err),
              SQLITE_OK)
        << (err != nullptr ? err : "");
    sqlite3_free(err);
    sqlite3_close(other);
  });
  EXPECT_EQ(writes, 2);
  // The original DBManager must see the value the other connection committed.
  EXPECT_EQ(db.get_app_setting(QStringLiteral("k")), QStringLiteral("v"));
}

}  // namespace
