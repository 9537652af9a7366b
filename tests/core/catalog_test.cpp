/*
 * Tests the SQLite-backed album catalog, DBManager, in a fresh temporary directory per test.
 * Covered are the migration of an older albums table, public-id backfill, journal mode and schema
 * version, get_all filtering, settings and permission rows, and folder rescans. Also covered are
 * Drive sync order, publication and selection-copy records, and refusal of files it cannot use.
 * RawDb, a bare sqlite3 connection, builds fixtures before DBManager opens the file and afterwards
 * reads what it wrote. Most tests scope connections in braces so each closes before the next
 * opener.
 */
#include "core/catalog/db_manager.h"
#include "core/catalog/public_id.h"
#include "core/catalog/selection_copies.h"
#include "support/temp_home.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>

using namespace kestrin;

namespace {

// A raw connection for building fixtures and reading what the catalog wrote.
class RawDb {
 public:
  // encodeName turns the path into local 8-bit bytes for sqlite3_open, so non-ASCII directories
  // work.
  explicit RawDb(const QString &path) { sqlite3_open(QFile::encodeName(path).constData(), &db_); }
  ~RawDb() { sqlite3_close(db_); }
  void exec(const char *sql) {
    char *err = nullptr;
    // An ASSERT inside this helper ends only the helper; the test is marked failed and the message
    // carries SQLite's error text.
    ASSERT_EQ(sqlite3_exec(db_, sql, nullptr, nullptr, &err), SQLITE_OK) << (err ? err : "");
  }
  // Collects the first column of every row. NULL becomes "<null>", so a missing value differs from
  // an empty string in comparisons.
  QStringList column(const char *sql) {
    QStringList out;
    sqlite3_stmt *st = nullptr;
    sqlite3_prepare_v2(db_, sql, -1, &st, nullptr);
    while (sqlite3_step(st) == SQLITE_ROW) {
      const auto *t = reinterpret_cast<const char *>(sqlite3_column_text(st, 0));
      out << (t ? QString::fromUtf8(t) : QStringLiteral("<null>"));
    }
    sqlite3_finalize(st);
    return out;
  }

 private:
  sqlite3 *db_ = nullptr;
};

class CatalogTest : public ::testing::Test {
 protected:
  // The tests read the catalog under this name inside the directory handed to DBManager.
  QString db_path() const { return dir.filePath(QStringLiteral("studio_pro.db")); }
  QTemporaryDir dir;
};

const QRegularExpression PUBLIC_ID(QStringLiteral("^[0-9a-f]{24}$"));

// The old table has none of the public-id or Drive columns. After opening, get_all lists the
// newest id first, so Minh (id 2) is rows[0]. Each row gets a distinct 24-digit hex public id,
// zeroed upload counters and empty optional fields.
TEST_F(CatalogTest, OlderShapeIsMigratedKeepingEveryRowAndValue) {
  {
    RawDb raw(db_path());
    raw.exec(
        "CREATE TABLE albums (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT, path TEXT, final_path TEXT, "
        "thumb TEXT, count INTEGER, paid INTEGER DEFAULT 0, created_at TEXT)");
    raw.exec(
        "INSERT INTO albums (name, path, final_path, thumb, count, paid, created_at) VALUES "
        "('Lan', '/p/lan', '', '/p/lan/a.jpg', 12, 0, '01/02/2024'),"
        "('Minh', '/p/minh', '/p/minh-final', '/p/minh/b.jpg', 3, 1, '15/06/2025')");
  }
  DBManager db(dir.path());
  const auto rows = db.get_all();
  ASSERT_EQ(rows.size(), 2U);
  EXPECT_EQ(rows[0].name, QStringLiteral("Minh"));
  EXPECT_EQ(rows[0].final_path, QStringLiteral("/p/minh-final"));
  EXPECT_EQ(rows[0].count, 3);
  EXPECT_EQ(rows[0].paid, 1);
  EXPECT_EQ(rows[0].created_at, QStringLiteral("15/06/2025"));
  EXPECT_EQ(rows[1].thumb, QStringLiteral("/p/lan/a.jpg"));
  for (const auto &r : rows) {
    EXPECT_TRUE(PUBLIC_ID.match(r.public_id.value_or(QString())).hasMatch());
    EXPECT_EQ(r.drive_original_uploaded, 0);
    EXPECT_EQ(r.drive_final_uploaded, 0);
    EXPECT_FALSE(r.last_drive_sync.has_value());
    EXPECT_FALSE(r.drive_album_folder_id.has_value());
  }
  EXPECT_NE(rows[0].public_id, rows[1].public_id);

  RawDb raw(db_path());
  // The new columns are appended after the original eight, in exactly this order.
  EXPECT_EQ(raw.column("SELECT name FROM pragma_table_info('albums') ORDER BY cid").join(QLatin1Char(',')),
            QStringLiteral("id,name,path,final_path,thumb,count,paid,created_at,public_id,drive_original_uploaded,"
                           "drive_final_uploaded,last_drive_sync,drive_album_folder_id,drive_original_folder_id,"
                           "drive_final_folder_id"));
  // Migration also creates the other six tables.
  EXPECT_EQ(
      raw.column("SELECT name FROM sqlite_master WHERE type='table' AND name NOT LIKE 'sqlite%' ORDER BY name")
          .join(QLatin1Char(',')),
      QStringLiteral(
          "album_publications,album_settings,album_upload_state,albums,app_settings,selection_copies,sent_photos"));
}

// Covers three ways a public id can start: set at creation (A), given empty (B), or NULL from a
// raw insert (C). Since get_all is newest first, rows[2] is A, which keeps its id, while B and C
// get generated ones.
TEST_F(CatalogTest, EmptyPublicIdsAreBackfilledAndSetOnesNeverChange) {
  QString kept;
  {
    DBManager db(dir.path());
    db.create_album(QStringLiteral("A"), QStringLiteral("/a"), QString(), 0, QStringLiteral("01/01/2025"),
                    QStringLiteral("aaaaaaaaaaaaaaaaaaaaaaaa"));
    db.create_album(QStringLiteral("B"), QStringLiteral("/b"), QString(), 0, QStringLiteral("01/01/2025"), QString());
  }
  {
    RawDb raw(db_path());
    raw.exec("INSERT INTO albums (name, path) VALUES ('C', '/c')");  // public_id null
  }
  DBManager db(dir.path());
  const auto rows = db.get_all();
  ASSERT_EQ(rows.size(), 3U);
  EXPECT_EQ(rows[2].public_id, QStringLiteral("aaaaaaaaaaaaaaaaaaaaaaaa"));
  EXPECT_TRUE(PUBLIC_ID.match(*rows[1].public_id).hasMatch());
  EXPECT_TRUE(PUBLIC_ID.match(*rows[0].public_id).hasMatch());
  kept = *rows[1].public_id;
  // A backfilled id is written once: a second open reads back the same value.
  DBManager again(dir.path());
  EXPECT_EQ(again.get_all()[1].public_id, kept);
}

// Comparing raw bytes shows that opening an up-to-date catalog writes nothing, neither migration
// nor backfill.
TEST_F(CatalogTest, ReopeningACurrentCatalogChangesNothing) {
  { DBManager db(dir.path()); db.set_app_setting(QStringLiteral("k"), QStringLiteral("v")); }
  QFile f(db_path());
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const QByteArray before = f.readAll();
  f.close();
  { DBManager db(dir.path()); }
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_EQ(f.readAll(), before);
}

// The WAL mode is stored in the file, so even a bare connection reads "wal".
TEST_F(CatalogTest, OpensInWriteAheadLogModeWithItsShapeVersion) {
  {
    DBManager db(dir.path());
    EXPECT_EQ(db.journal_mode(), QStringLiteral("wal"));
    EXPECT_EQ(db.schema_version(), DBManager::SCHEMA_VERSION);
    // Kept in the file: every other connection reads in the same mode.
    RawDb raw(db_path());
    EXPECT_EQ(raw.column("PRAGMA journal_mode"), QStringList{QStringLiteral("wal")});
  }
  // A catalog that an older Kestrin made (no number) is numbered; one a newer
  // Kestrin numbered higher keeps its number and opens.
  for (const int stored : {0, DBManager::SCHEMA_VERSION + 5}) {
    { RawDb(db_path()).exec(QByteArray("PRAGMA user_version = " + QByteArray::number(stored)).constData()); }
    // std::max covers both stored values. 0 is raised to SCHEMA_VERSION, while SCHEMA_VERSION+5 is
    // kept and the file still opens.
    DBManager db(dir.path());
    EXPECT_EQ(db.schema_version(), std::max(stored, DBManager::SCHEMA_VERSION)) << stored;
  }
}

// One filter case: an optional paid status, a keyword, and the expected names joined with "|".
struct GetAllCase {
  const char *name;
  std::optional<int> status;
  const char *keyword;
  const char *expected;  // names, newest id first
};
// Names the case in test listings instead of dumping its bytes.
void PrintTo(const GetAllCase &c, std::ostream *os) { *os << c.name; }


class GetAllFilter : public ::testing::TestWithParam<GetAllCase> {};

// create_album takes no paid flag, so paid is set afterwards through set_final_folder with an
// empty folder.
TEST_P(GetAllFilter, MatchesLikeSQLiteDoes) {
  QTemporaryDir dir;
  DBManager db(dir.path());
  struct Row { const char *name; int paid; };
  for (const Row r : {Row{"Anh Tuấn", 0}, Row{"anh tú", 1}, Row{"Ánh Dương", 0}, Row{"50% off", 0}, Row{"Bé_Na", 1},
                      Row{"BéXNa", 0}}) {
    const auto id = db.create_album(QString::fromUtf8(r.name), QStringLiteral("/x"), QString(), 0,
                                    QStringLiteral("01/01/2025"), generate_album_public_id());
    db.set_final_folder(id, QString(), r.paid);
  }
  QStringList names;
  for (const auto &rec : db.get_all(GetParam().status, QString::fromUtf8(GetParam().keyword))) names << *rec.name;
  EXPECT_EQ(names.join(QLatin1Char('|')).toStdString(), GetParam().expected);
}

// The keyword matches anywhere in the name, ignoring case for ASCII letters only. "ANH" finds "anh
// tú" and "Anh Tuấn" but not "Ánh Dương", and "ánh" finds nothing. % and _ in the keyword act as
// wildcards, so "Bé_Na" also matches "BéXNa". Quotes are matched as plain text.
INSTANTIATE_TEST_SUITE_P(
    Cases, GetAllFilter,
    ::testing::Values(
        GetAllCase{"EverythingNewestFirst", std::nullopt, "", "BéXNa|Bé_Na|50% off|Ánh Dương|anh tú|Anh Tuấn"},
        GetAllCase{"StatusOnly", 1, "", "Bé_Na|anh tú"},
        GetAllCase{"AsciiLettersIgnoreCase", std::nullopt, "ANH", "anh tú|Anh Tuấn"},
        GetAllCase{"StatusAndKeyword", 0, "anh", "Anh Tuấn"},
        GetAllCase{"VietnameseLettersKeepTheirCase", std::nullopt, "ánh", ""},
        GetAllCase{"VietnameseLettersExact", std::nullopt, "Ánh", "Ánh Dương"},
        GetAllCase{"PercentIsAWildcard", std::nullopt, "5%f", "50% off"},
        GetAllCase{"UnderscoreIsAWildcard", std::nullopt, "Bé_Na", "BéXNa|Bé_Na"},
        GetAllCase{"QuotesAreJustText", std::nullopt, "' OR 1=1 --", ""}),
    [](const auto &tc) { return std::string(tc.param.name); });

// get_app_setting returns the given default for a missing key, and nullopt when there is no
// default. Setting a key twice leaves one row with the last value.
TEST_F(CatalogTest, SettingsReturnDefaultsAndUpsertToOneRow) {
  DBManager db(dir.path());
  EXPECT_EQ(db.get_app_setting(QStringLiteral("watermark_text"), QStringLiteral("CHƯA THANH TOÁN")),
            QStringLiteral("CHƯA THANH TOÁN"));
  EXPECT_FALSE(db.get_app_setting(QStringLiteral("absent")).has_value());
  db.set_app_setting(QStringLiteral("auto_sync_drive"), QStringLiteral("1"));
  db.set_app_setting(QStringLiteral("auto_sync_drive"), QStringLiteral("0"));
  EXPECT_EQ(db.get_app_setting(QStringLiteral("auto_sync_drive"), QStringLiteral("1")), QStringLiteral("0"));
  RawDb raw(db_path());
  EXPECT_EQ(raw.column("SELECT value FROM app_settings WHERE key = 'auto_sync_drive'"), QStringList{QStringLiteral("0")});
}

// A new album starts with an empty final path, paid 0, and likes and downloads both on (1,1).
TEST_F(CatalogTest, CreationPermissionsAndDeletion) {
  DBManager db(dir.path());
  const auto id = db.create_album(QStringLiteral("Lan"), QStringLiteral("/p"), QStringLiteral("/p/a.jpg"), 4,
                                  QStringLiteral("02/03/2025"), QStringLiteral("0123456789abcdef01234567"));
  const auto rec = db.get_all().at(0);
  EXPECT_EQ(rec.id, id);
  EXPECT_EQ(rec.final_path, QString());
  EXPECT_EQ(rec.paid, 0);
  EXPECT_EQ(db.get_settings(id), std::make_pair(std::int64_t{1}, std::int64_t{1}));
  db.update_download(id, 0);
  db.update_likes(id, 0);
  EXPECT_EQ(db.get_settings(id), std::make_pair(std::int64_t{0}, std::int64_t{0}));
  // get_settings reports (1,1) for an id without a row, and updates to such an id add nothing.
  EXPECT_EQ(db.get_settings(999), std::make_pair(std::int64_t{1}, std::int64_t{1}));
  db.update_download(999, 0);  // no row: changes nothing
  EXPECT_EQ(db.get_settings(999), std::make_pair(std::int64_t{1}, std::int64_t{1}));
  EXPECT_EQ(db.get_public_id(id), QStringLiteral("0123456789abcdef01234567"));

  db.delete_album(id);
  EXPECT_TRUE(db.get_all().empty());
  RawDb raw(db_path());
  // Deleting an album also deletes its album_settings row.
  EXPECT_TRUE(raw.column("SELECT album_id FROM album_settings").isEmpty());
  // Ids are never reused.
  EXPECT_GT(db.create_album(QStringLiteral("N"), QStringLiteral("/n"), QString(), 0, QString(), QString()), id);
}

// Six files are written, but the text file and the .CR2 are not counted, leaving four. The
// thumbnail is the first name in code-point order: "A.TIFF" sorts before "a.png" and "b.jpg"
// because uppercase letters come first.
TEST_F(CatalogTest, RefreshRescansTheFolderInCodePointOrder) {
  DBManager db(dir.path());
  const QString photos = dir.filePath(QStringLiteral("photos"));
  for (const char *name : {"b.jpg", "A.TIFF", "c.webp", "notes.txt", "a.png", "raw.CR2"})
    test::write_file(photos + QLatin1Char('/') + QString::fromLatin1(name));
  const auto id = db.create_album(QStringLiteral("X"), photos, QString(), 0, QString(), QString());
  const auto [ok, msg] = db.refresh_album_local(id);
  EXPECT_TRUE(ok);
  EXPECT_EQ(msg, QStringLiteral("Đã cập nhật 4 ảnh"));
  const auto rec = db.get_all().at(0);
  EXPECT_EQ(rec.thumb, photos + QStringLiteral("/A.TIFF"));
  EXPECT_EQ(rec.count, 4);

  const auto empty_id = db.create_album(QStringLiteral("E"), dir.filePath(QStringLiteral("empty")), QStringLiteral("/old.jpg"), 9, QString(), QString());
  // The folder is created after the album, so the rescan finds it present but empty and resets
  // thumb to empty and count to 0. at(0) is E, the newest album.
  QDir().mkpath(dir.filePath(QStringLiteral("empty")));
  EXPECT_EQ(db.refresh_album_local(empty_id), std::make_pair(true, QStringLiteral("Đã cập nhật 0 ảnh")));
  EXPECT_EQ(db.get_all().at(0).thumb, QString());
  EXPECT_EQ(db.get_all().at(0).count, 0);

  const auto gone = db.create_album(QStringLiteral("G"), dir.filePath(QStringLiteral("gone")), QStringLiteral("/t.jpg"), 7, QString(), QString());
  // A missing folder returns false and leaves the stored count of 7 untouched. An unknown id gets
  // its own message.
  EXPECT_EQ(db.refresh_album_local(gone), std::make_pair(false, QStringLiteral("Thư mục ảnh gốc không tồn tại")));
  EXPECT_EQ(db.get_all().at(0).count, 7);
  EXPECT_EQ(db.refresh_album_local(12345), std::make_pair(false, QStringLiteral("Không tìm thấy album")));
}

TEST_F(CatalogTest, StatementsOfTheOtherAreas) {
  DBManager db(dir.path());
  const auto a = db.create_album(QStringLiteral("A"), QStringLiteral("/a"), QString(), 1, QString(), QStringLiteral("pa"));
  const auto b = db.create_album(QStringLiteral("B"), QStringLiteral("/b"), QString(), 1, QString(), QStringLiteral("pb"));
  const auto c = db.create_album(QStringLiteral("C"), QStringLiteral("/c"), QString(), 1, QString(), QStringLiteral("pc"));
  db.update_likes(b, 0);
  {
    RawDb raw(db_path());
    // Id 3 is c, the third album in this fresh catalog.
    raw.exec("DELETE FROM album_settings WHERE album_id = 3");  // c has no permissions row
  }
  std::vector<std::int64_t> ids;
  for (const auto &s : db.get_selection_albums()) ids.push_back(s.id);
  // b has likes off and c has no permissions row; only a is listed.
  EXPECT_EQ(ids, std::vector<std::int64_t>{a});

  // a is written with 1 in its third field, and get_all(1) then finds it with count 10.
  // read_album_folders still returns all three albums.
  db.write_album_counts({{a, 10, 1}, {b, 20, 0}});
  const auto folders = db.read_album_folders();
  EXPECT_EQ(folders.size(), 3U);
  EXPECT_EQ(db.get_all(1).at(0).count, 10);

  // The newest album that still needs Drive work comes first.
  EXPECT_EQ(db.next_album_to_sync()->id, c);
  db.mark_drive_uploaded(c, 1, 0, QStringLiteral("01/01/2025 10:00"));
  EXPECT_EQ(db.next_album_to_sync()->id, b);
  db.mark_drive_uploaded(b, 1, 0, QStringLiteral("01/01/2025 10:00"));
  db.set_final_folder(b, QStringLiteral("/b-final"), 1);
  EXPECT_EQ(db.next_album_to_sync()->id, b);  // final folder added, not yet uploaded
  db.mark_drive_uploaded(b, 1, 1, QStringLiteral("01/01/2025 10:05"));
  db.mark_drive_uploaded(a, 1, 0, QStringLiteral("01/01/2025 10:05"));
  EXPECT_FALSE(db.next_album_to_sync().has_value());

  db.set_drive_folder_ids(a, {QStringLiteral("fa"), QStringLiteral("fo"), std::nullopt});
  // A triple with an absent member is read back exactly as stored.
  EXPECT_EQ(db.get_drive_folder_ids(a), (DriveFolderIds{QStringLiteral("fa"), QStringLiteral("fo"), std::nullopt}));
  db.update_album_source(a, QStringLiteral("/new"), QStringLiteral("/new/1.jpg"), 5);
  // With keyword "A" only album a matches, so back() is a.
  const auto rec = db.get_all(std::nullopt, QStringLiteral("A")).back();
  EXPECT_EQ(rec.path, QStringLiteral("/new"));
  EXPECT_EQ(rec.thumb, QStringLiteral("/new/1.jpg"));
}

TEST_F(CatalogTest, PublishesAndSelectionCopiesAreRecordedAndGoWithTheAlbum) {
  DBManager db(dir.path());
  const auto fresh =
      db.create_album(QStringLiteral("F"), QStringLiteral("/f"), QString(), 1, QString(), QStringLiteral("pf"));
  const auto old =
      db.create_album(QStringLiteral("O"), QStringLiteral("/o"), QString(), 1, QString(), QStringLiteral("po"));
  const auto published = [&] {
    std::vector<std::int64_t> ids;
    for (const auto &s : db.get_selection_albums()) {
      if (s.published) ids.push_back(s.id);
    }
    return ids;
  };
  EXPECT_TRUE(published().empty());
  db.mark_drive_uploaded(old, 1, 0, QStringLiteral("01/01/2025 10:00"));  // published before publishes were recorded
  db.mark_album_published(fresh, QStringLiteral("2025-01-01T10:00:00Z"));
  // old never got a publication record, yet counts as published because its originals were marked
  // uploaded.
  EXPECT_EQ(published(), (std::vector<std::int64_t>{fresh, old}));

  const SelectionCopy jpg{QStringLiteral("IMG_1.jpg"),           10, 1'700'000'000'123'456'789,
                          QStringLiteral("/f/IMG_1.jpg"),        10, 1'700'000'000'123'456'789,
                          QStringLiteral("2025-01-01T10:00:00Z")};
  // The pass's workers use a connection of their own.
  SelectionCopyStore store(db.file_path());
  SelectionCopy raw = jpg;
  raw.file_name = QStringLiteral("IMG_1.CR2");
  store.update_selection_copies(fresh, {jpg, raw}, {});
  SelectionCopy again = jpg;
  again.size = 11;  // copied anew: the newer record replaces the older
  // Replaces the .jpg record and removes the .CR2 record named in the second list, leaving only
  // again.
  store.update_selection_copies(fresh, {again}, {QStringLiteral("IMG_1.CR2")});
  EXPECT_EQ(store.get_selection_copies(fresh), std::vector<SelectionCopy>{again});
  store.update_selection_copies(999, {jpg}, {});  // no such album: nothing recorded
  EXPECT_TRUE(store.get_selection_copies(999).empty());

  // Deleting the album also removes its selection-copy and publication rows.
  db.delete_album(fresh);
  RawDb raw_db(db_path());
  EXPECT_TRUE(raw_db.column("SELECT album_id FROM selection_copies").isEmpty());
  EXPECT_TRUE(raw_db.column("SELECT album_id FROM album_publications").isEmpty());
}

TEST_F(CatalogTest, AFileThatIsNotACatalogIsRefusedUntouched) {
  // The junk is not an SQLite file, so opening must throw CatalogOpenError with the path and a
  // non-empty cause.
  const QByteArray junk("this is a photo list, not a database\n", 38);
  test::write_file(db_path(), junk.repeated(200));
  try {
    DBManager db(dir.path());
    FAIL() << "expected CatalogOpenError";
  } catch (const CatalogOpenError &e) {
    EXPECT_EQ(e.path(), db_path());
    EXPECT_FALSE(e.cause().isEmpty());
  }
  QFile f(db_path());
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_EQ(f.readAll(), junk.repeated(200));
  // The file stays byte-identical and nothing else is created beside it, such as SQLite's -wal or
  // -shm files.
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("studio_pro.db")});
}

TEST_F(CatalogTest, AReadOnlyCatalogIsRefused) {
  { DBManager db(dir.path()); db.create_album(QStringLiteral("A"), QStringLiteral("/a"), QString(), 0, QString(), QString()); }
  // Both the file and the directory are made unwritable, so SQLite can neither write the catalog
  // nor create files beside it.
  QFile::setPermissions(db_path(), QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther);
  QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther |
                                        QFile::ExeOther | QFile::ReadGroup | QFile::ExeGroup);
  // Root writes read-only files, so the check runs as an unprivileged user in a child.
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // Exit codes: 3 means dropping root failed, 1 means the catalog opened, 2 means another
    // exception was thrown, 4 means the cause was wrong and 0 means success.
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(3);
    try {
      DBManager db(dir.path());
      _exit(1);
    } catch (const CatalogOpenError &e) {
      // The dialog shows the cause: it must name the real one.
      const QString cause = e.cause();
      // "not an error" is SQLite's text for a success code, so the cause must not carry it.
      _exit(cause.contains(QStringLiteral("readonly")) && !cause.contains(QStringLiteral("not an error")) ? 0 : 4);
    } catch (...) {
      _exit(2);
    }
  }
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "4: the cause does not say the file is read-only";
  // Write permission is restored, and the catalog opens again with its one album intact.
  QFile::setPermissions(db_path(), QFile::ReadOwner | QFile::WriteOwner);
  DBManager writable(dir.path());
  EXPECT_EQ(writable.get_all().size(), 1U);
}

// 200 generated ids all match the pattern and no two are equal.
TEST(PublicId, IsTwentyFourLowercaseHexDigitsAndFresh) {
  QSet<QString> seen;
  for (int i = 0; i < 200; ++i) {
    const QString id = generate_album_public_id();
    EXPECT_TRUE(PUBLIC_ID.match(id).hasMatch()) << id.toStdString();
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 200);
}

}  // namespace
