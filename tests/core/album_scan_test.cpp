/*
 * Tests album scanning. It covers the album date taken from EXIF text, else today, else the file
 * date; the listing and recount of an album's folder and final folder; refresh_final_status
 * writing counts into the catalog; and RecountCache, which may skip listing a folder again when
 * its stamp shows no change. Some tests exist only with folder stamps or only on Linux.
 * AlbumWrites counts album row updates through an SQLite trigger, so a test can check that a
 * refresh writes only the rows whose values changed.
 */
#include "core/photos/album_scan.h"
#include "core/catalog/db_manager.h"
#include "core/paths/fs_calls.h"
#include "core/photos/folder_listing.h"
#include "support/temp_home.h"

#include <QDate>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <sqlite3.h>

#include <cstdio>
#include <filesystem>
#include <map>

#include <gtest/gtest.h>

using namespace kestrin;

namespace {

// EXIF text is read as year:month:day with an optional time, so "2021:3:7 01:02:03" gives
// 07/03/2021. Text that is set but not a real date (zero date, 30 February, dashes, two-digit
// year, only spaces) falls back to today, 09/06/2024. Empty or absent text falls back to the
// file's date, 01/12/2019.
TEST(AlbumDate, FollowsTheExifTextThenTodayThenTheFileDate) {
  const QDate today(2024, 6, 9);
  const QDate modified(2019, 12, 1);
  struct Case {
    const char *name;
    std::optional<QString> exif;
    const char *expected;
  };
  const Case cases[] = {
      {"exif date with time", QStringLiteral("2000:01:31 10:00:00"), "31/01/2000"},
      {"exif date without time", QStringLiteral("2021:11:05"), "05/11/2021"},
      {"one-digit month and day", QStringLiteral("2021:3:7 01:02:03"), "07/03/2021"},
      {"all zero date", QStringLiteral("0000:00:00 00:00:00"), "09/06/2024"},
      {"impossible day", QStringLiteral("2023:02:30 00:00:00"), "09/06/2024"},
      {"dashes instead of colons", QStringLiteral("2023-02-03 00:00:00"), "09/06/2024"},
      {"two-digit year", QStringLiteral("23:02:03"), "09/06/2024"},
      {"blank text of spaces", QStringLiteral("    "), "09/06/2024"},
      {"empty exif text", QString(), "01/12/2019"},
      {"no exif date", std::nullopt, "01/12/2019"},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(album_date_text(c.exif, today, modified), QString::fromLatin1(c.expected)) << c.name;
  }
}

// Photo folders built for one test.
class AlbumFolderTest : public ::testing::Test {
 protected:
  // mkpath after the writes makes the folder even when `entries` is empty.
  QString folder(const QString &name, const QStringList &entries) {
    const QString path = dir_.filePath(name);
    for (const QString &entry : entries) test::write_file(path + QLatin1Char('/') + entry);
    QDir().mkpath(path);
    return path;
  }
  QString file(const QString &name) { return test::write_file(dir_.filePath(name)); }
  QTemporaryDir dir_;
};

TEST_F(AlbumFolderTest, PhotoNamesKeepTheListingAndIgnoreOtherEndings) {
  const QString f = folder(QStringLiteral("a"), {QStringLiteral("IMG_0001.JPG"), QStringLiteral("b.jpeg"),
                                                 QStringLiteral("c.png"), QStringLiteral("d.webp"),
                                                 QStringLiteral("e.tif"), QStringLiteral("notes.txt")});
  // Expected names are the raw listing filtered by PHOTO_EXTS, so the listing order is kept. Here
  // IMG_0001.JPG, b.jpeg and c.png remain, while d.webp, e.tif and notes.txt do not.
  QStringList expected = list_entry_names(f);
  expected.removeIf([](const QString &n) { return !has_ext(n, PHOTO_EXTS()); });
  EXPECT_EQ(list_photo_names(f), expected);
  EXPECT_EQ(expected.size(), 3);
  // A missing folder throws instead of reading as empty.
  EXPECT_THROW(list_photo_names(dir_.filePath(QStringLiteral("missing"))), FolderListError);
}

TEST_F(AlbumFolderTest, RecountsFoldersAndFinalFolders) {
  const QString photos = folder(QStringLiteral("photos"), {QStringLiteral("1.jpg"), QStringLiteral("2.PNG"),
                                                           QStringLiteral("3.webp")});
  const QString final_with_photo = folder(QStringLiteral("final"), {QStringLiteral("x.JPEG")});
  const QString final_webp_only = folder(QStringLiteral("final_webp"), {QStringLiteral("x.webp")});
  const QString empty = folder(QStringLiteral("empty"), {});
  const QString missing = dir_.filePath(QStringLiteral("gone"));
  const QString plain_file = file(QStringLiteral("file.jpg"));
  struct Case {
    const char *name;
    std::optional<QString> path, final_path;
    std::optional<AlbumCount> expected;
  };
  // For the first case the album id 7 gets count 2, since 1.jpg and 2.PNG count but 3.webp does
  // not, and paid 1 because the final folder holds a photo. Missing, empty or null paths give
  // zeros. A path that is a file cannot be listed, so the recount gives no value.
  const Case cases[] = {
      {"photos and a final photo", photos, final_with_photo, AlbumCount{7, 2, 1}},
      {"final folder with other endings only", photos, final_webp_only, AlbumCount{7, 2, 0}},
      {"empty final folder", photos, empty, AlbumCount{7, 2, 0}},
      {"missing folders", missing, missing, AlbumCount{7, 0, 0}},
      {"empty and null paths", QString(), std::nullopt, AlbumCount{7, 0, 0}},
      {"folder path is a file", plain_file, final_with_photo, std::nullopt},
      {"final path is a file", photos, plain_file, std::nullopt},
  };
  for (const Case &c : cases) {
    const auto got = recount_album({7, c.path, c.final_path});
    ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.name;
    if (got) {
      EXPECT_EQ(got->count, c.expected->count) << c.name;
      EXPECT_EQ(got->paid, c.expected->paid) << c.name;
    }
  }
}

// A is recounted to count 2 and paid 1, where the catalog held 9 and 0. B's folder is a file, so
// its stored 5 and 1 stay.
TEST_F(AlbumFolderTest, RefreshWritesEveryReadableAlbumAndKeepsUnreadableOnes) {
  DBManager db(dir_.path());
  const QString photos = folder(QStringLiteral("p"), {QStringLiteral("1.jpg"), QStringLiteral("2.jpg")});
  const QString final_folder = folder(QStringLiteral("f"), {QStringLiteral("done.png")});
  // A path that exists but is no folder cannot be listed, for root as well.
  const QString unreadable = file(QStringLiteral("not_a_folder"));
  const auto a = db.create_album(QStringLiteral("A"), photos, QString(), 9, QStringLiteral("01/01/2024"),
                                 QStringLiteral("a"));
  db.set_final_folder(a, final_folder, 0);
  const auto b = db.create_album(QStringLiteral("B"), unreadable, QString(), 5, QStringLiteral("01/01/2024"),
                                 QStringLiteral("b"));
  db.set_final_folder(b, final_folder, 1);

  refresh_final_status(db);

  std::map<std::int64_t, AlbumRecord> by_id;
  for (const AlbumRecord &r : db.get_all()) by_id[r.id] = r;
  EXPECT_EQ(by_id[a].count, 2);
  EXPECT_EQ(by_id[a].paid, 1);
  // The unreadable album keeps what the catalog had.
  EXPECT_EQ(by_id[b].count, 5);
  EXPECT_EQ(by_id[b].paid, 1);
}

// Every change to a folder's entries is seen at the next count, whether the
// count came from the cache (no racy window) or the folder was too recently
// changed to be trusted (the real window: everything here is seconds old).
TEST_F(AlbumFolderTest, StampCacheSeesEveryChangeToAFolder) {
  // Runs twice. With window 0 an unchanged stamp is trusted and the cache is used. With
  // RACY_WINDOW_NS every folder here is too recent to trust, so it is listed again.
  for (const std::int64_t window : {std::int64_t{0}, RecountCache::RACY_WINDOW_NS}) {
    SCOPED_TRACE(window == 0 ? "cached" : "racy window");
    QTemporaryDir dir;
    const QString f = dir.filePath(QStringLiteral("album"));
    RecountCache cache(window);
    EXPECT_EQ(cache.photo_count(f), 0) << "missing";
    QDir().mkpath(f);
    test::write_file(f + QStringLiteral("/1.jpg"));
    EXPECT_EQ(cache.photo_count(f), 1) << "created";
    test::write_file(f + QStringLiteral("/2.PNG"));
    EXPECT_EQ(cache.photo_count(f), 2) << "photo added";
    // Renaming to .txt removes a photo without removing an entry, and the count still drops to 1.
    QFile::rename(f + QStringLiteral("/2.PNG"), f + QStringLiteral("/2.txt"));
    EXPECT_EQ(cache.photo_count(f), 1) << "photo renamed";
    QFile::remove(f + QStringLiteral("/1.jpg"));
    EXPECT_EQ(cache.photo_count(f), 0) << "photo removed";
    // Put back with an old time: the folder's change time still moves.
    const auto stamp = std::filesystem::last_write_time(f.toStdString());
    test::write_file(f + QStringLiteral("/3.jpg"));
    std::filesystem::last_write_time(f.toStdString(), stamp);
    EXPECT_EQ(cache.photo_count(f), 1) << "modification time set back";
    // The folder is deleted and made again at the same path with two new photos.
    QDir(f).removeRecursively();
    QDir().mkpath(f);
    test::write_file(f + QStringLiteral("/a.jpg"));
    test::write_file(f + QStringLiteral("/b.jpg"));
    EXPECT_EQ(cache.photo_count(f), 2) << "folder replaced";
    QFile::remove(f + QStringLiteral("/a.jpg"));
    QFile::remove(f + QStringLiteral("/b.jpg"));
    // The folder is swapped for a plain file of the same name, which must throw rather than return
    // a cached count.
    QDir().rmdir(f);
    test::write_file(f);
    EXPECT_THROW(cache.photo_count(f), FolderListError) << "replaced by a file";
  }
}

#if KESTRIN_FOLDER_STAMPS
TEST_F(AlbumFolderTest, StampCacheListsOnlyChangedOrRecentlyChangedFolders) {
  const QString f = folder(QStringLiteral("a"), {QStringLiteral("1.jpg")});
  // With window 0 a settled folder is listed once. Adding 2.jpg changes its stamp, so the third
  // call lists it again.
  RecountCache settled(0);
  settled.photo_count(f);
  settled.photo_count(f);
  EXPECT_EQ(settled.listings(), 1) << "an unchanged folder is listed once";
  test::write_file(f + QStringLiteral("/2.jpg"));
  EXPECT_EQ(settled.photo_count(f), 2);
  EXPECT_EQ(settled.listings(), 2);

  // The default window treats the seconds-old folder as recent, so each call lists it.
  RecountCache racy;
  racy.photo_count(f);
  racy.photo_count(f);
  EXPECT_EQ(racy.listings(), 2) << "a folder changed within the racy window is listed every time";
}
#else
// Without folder stamps nothing can tell an unchanged folder: every recount
// lists it again, so no count is ever stale.
TEST_F(AlbumFolderTest, WithoutStampsEveryRecountListsAgain) {
  const QString f = folder(QStringLiteral("a"), {QStringLiteral("1.jpg")});
  // With no stamp available, the same folder is listed on each call. A missing folder counts 0 and
  // adds no listing.
  EXPECT_EQ(folder_stamp(f), std::nullopt);
  RecountCache settled(0);
  EXPECT_EQ(settled.photo_count(f), 1);
  EXPECT_EQ(settled.photo_count(f), 1);
  EXPECT_EQ(settled.listings(), 2);
  EXPECT_EQ(settled.photo_count(dir_.filePath(QStringLiteral("missing"))), 0);
  EXPECT_EQ(settled.listings(), 2) << "a missing folder is not listed";
}
#endif

#if defined(Q_OS_LINUX)
// Names from an old camera card that are not UTF-8 cannot be named back by
// the program: they are left out, and what is listed opens its own file.
TEST_F(AlbumFolderTest, NamesThatAreNotUtf8AreLeftOutAndTheDateStillComes) {
  // The files are made through native byte paths with fopen, because their names are not valid
  // UTF-8 and cannot pass through a QString path. Only ok_3.jpg is listed.
  const QString f = folder(QStringLiteral("the"), {});
  for (const char *name : {"\xe9t\xe9_1.jpg", "\xe9t\xe9_2.jpg", "ok_3.jpg"}) {
    const QByteArray native = QFile::encodeName(f) + '/' + name;
    std::FILE *out = std::fopen(native.constData(), "wb");
    ASSERT_NE(out, nullptr) << name;
    std::fclose(out);
  }
  const QStringList photos = list_photo_names(f);
  ASSERT_EQ(photos, QStringList{QStringLiteral("ok_3.jpg")});
  const QString cover = QDir(f).filePath(photos.first());
  EXPECT_TRUE(QFileInfo(cover).isFile());
  // The file is empty and has no EXIF date, so the album date is its modification day in local
  // time.
  EXPECT_EQ(album_date_for_cover(cover),
            QFileInfo(cover).lastModified().toLocalTime().date().toString(QStringLiteral("dd/MM/yyyy")));

  RecountCache cache;
  EXPECT_EQ(cache.photo_count(f), 1);
}
#endif

// When the cover file cannot be read, the date is today.
TEST(AlbumDateForCover, IsTodayWhenTheFileIsGone) {
  EXPECT_EQ(album_date_for_cover(QStringLiteral("/nonexistent/kestrin/IMG_1.jpg")),
            QDate::currentDate().toString(QStringLiteral("dd/MM/yyyy")));
}

// Counts every UPDATE of an album row through a trigger on the catalog file.
class AlbumWrites {
 public:
  // Opens the catalog file through a second connection, next to DBManager's own. The trigger logs
  // new.id into album_writes after every UPDATE on albums.
  explicit AlbumWrites(const QString &catalog) {
    sqlite3_open(QFile::encodeName(catalog).constData(), &db_);
    sqlite3_exec(db_,
                 "CREATE TABLE album_writes (id INTEGER);"
                 "CREATE TRIGGER log_album_write AFTER UPDATE ON albums "
                 "BEGIN INSERT INTO album_writes VALUES (new.id); END;",
                 nullptr, nullptr, nullptr);
  }
  ~AlbumWrites() { sqlite3_close(db_); }
  // Returns the logged ids in ascending order, then clears the log so each call sees only the
  // writes since the last one.
  std::vector<std::int64_t> take() {
    std::vector<std::int64_t> ids;
    sqlite3_stmt *st = nullptr;
    sqlite3_prepare_v2(db_, "SELECT id FROM album_writes ORDER BY id", -1, &st, nullptr);
    while (sqlite3_step(st) == SQLITE_ROW) ids.push_back(sqlite3_column_int64(st, 0));
    sqlite3_finalize(st);
    sqlite3_exec(db_, "DELETE FROM album_writes", nullptr, nullptr, nullptr);
    return ids;
  }

 private:
  sqlite3 *db_ = nullptr;
};

// `same` already stores count 2, so it is not written. `recount` stores 9 and is rewritten to 2.
// `finished` stores paid 0 while its final folder holds a photo, so it is written. A second
// refresh writes nothing. Removing done.png turns `finished` back to 0 and writes only that row.
TEST_F(AlbumFolderTest, RefreshWritesOnlyAlbumsWhoseCountOrStatusChanged) {
  DBManager db(dir_.path());
  const QString photos = folder(QStringLiteral("p"), {QStringLiteral("1.jpg"), QStringLiteral("2.jpg")});
  const QString final_folder = folder(QStringLiteral("f"), {QStringLiteral("done.png")});
  const auto same = db.create_album(QStringLiteral("A"), photos, QString(), 2, QStringLiteral("01/01/2024"),
                                    QStringLiteral("a"));
  const auto recount = db.create_album(QStringLiteral("B"), photos, QString(), 9, QStringLiteral("01/01/2024"),
                                       QStringLiteral("b"));
  const auto finished = db.create_album(QStringLiteral("C"), photos, QString(), 2, QStringLiteral("01/01/2024"),
                                        QStringLiteral("c"));
  db.set_final_folder(finished, final_folder, 0);
  AlbumWrites writes(db.file_path());
  RecountCache cache;

  refresh_final_status(db, &cache);
  EXPECT_EQ(writes.take(), (std::vector<std::int64_t>{recount, finished}));
  refresh_final_status(db, &cache);
  EXPECT_TRUE(writes.take().empty()) << "nothing changed since";
  QFile::remove(final_folder + QStringLiteral("/done.png"));
  refresh_final_status(db, &cache);
  EXPECT_EQ(writes.take(), (std::vector<std::int64_t>{finished}));

  std::map<std::int64_t, AlbumRecord> by_id;
  for (const AlbumRecord &r : db.get_all()) by_id[r.id] = r;
  for (const auto id : {same, recount, finished}) {
    EXPECT_EQ(by_id[id].count, 2) << id;
    EXPECT_EQ(by_id[id].paid, 0) << id;
  }
}

}  // namespace
