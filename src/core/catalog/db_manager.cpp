/*
 * Owns the single SQLite connection to the album catalog and is the only place here that turns
 * catalog rows into the record types the rest of the program uses. The constructor resolves the
 * data folder, opens the file, switches it to the write-ahead log and then brings the tables up to
 * date through create_base_shape and the numbered migration steps; any failure on that path is
 * rethrown as a CatalogOpenError carrying the catalog path and a readable cause. After that, each
 * method is a short query or update on the `albums` table or on one of the tables keyed by album
 * id (settings, upload state, publications, selection copies, sent photos). delete_album removes
 * an album from all of them in one transaction.
 */
#include "core/catalog/db_manager.h"

#include "core/catalog/public_id.h"
#include "core/catalog/sqlite_statement.h"
#include "core/paths/app_paths.h"
#include "core/paths/native_path.h"
#include "core/photos/folder_listing.h"

#include <QDir>
#include <QFileInfo>

#include <sqlite3.h>

#include <cstdio>

namespace kestrin {

namespace {

// The column list in the exact order read_record reads by index, so the two must change together.
constexpr const char *ALBUM_COLUMNS =
    "id, name, path, final_path, thumb, count, paid, created_at, public_id, drive_original_uploaded, "
    "drive_final_uploaded, last_drive_sync, drive_album_folder_id, drive_original_folder_id, drive_final_folder_id";

// Maps a row selected with ALBUM_COLUMNS by position: index 0 is `id`, read as a plain integer,
// and indexes 1 to 14 are read as optionals, so SQL NULL becomes an empty optional.
AlbumRecord read_record(const Statement &st) {
  AlbumRecord r;
  r.id = st.int64(0);
  r.name = st.opt_text(1);
  r.path = st.opt_text(2);
  r.final_path = st.opt_text(3);
  r.thumb = st.opt_text(4);
  r.count = st.opt_int64(5);
  r.paid = st.opt_int64(6);
  r.created_at = st.opt_text(7);
  r.public_id = st.opt_text(8);
  r.drive_original_uploaded = st.opt_int64(9);
  r.drive_final_uploaded = st.opt_int64(10);
  r.last_drive_sync = st.opt_text(11);
  r.drive_album_folder_id = st.opt_text(12);
  r.drive_original_folder_id = st.opt_text(13);
  r.drive_final_folder_id = st.opt_text(14);
  return r;
}

// The cause in the user's words, with SQLite's own text kept for support.
QString open_cause(sqlite3 *db, int rc) {
  // A check that found a fault without a failing call leaves SQLite's own
  // message at "not an error"; the code's text is the cause then.
  const bool db_has_error = db != nullptr && sqlite3_errcode(db) != SQLITE_OK;
  // The connection's message is used only when it holds a real error; otherwise the code's generic
  // text from sqlite3_errstr is used.
  const QString detail = db_has_error ? QString::fromUtf8(sqlite3_errmsg(db)) : QString::fromUtf8(sqlite3_errstr(rc));
  QString plain;
  // Masking with 0xff reduces an extended result code to its primary code, so for example
  // SQLITE_CANTOPEN_ISDIR (14 | 2<<8 = 526) lands on the SQLITE_CANTOPEN case (526 & 0xff = 14).
  switch (rc & 0xff) {
    case SQLITE_NOTADB:
    case SQLITE_CORRUPT:
      plain = QStringLiteral("tệp không phải là danh mục hợp lệ hoặc đã bị hỏng");
      break;
    case SQLITE_CANTOPEN:
      plain = QStringLiteral("không mở hoặc tạo được tệp");
      break;
    case SQLITE_READONLY:
    case SQLITE_PERM:
      plain = QStringLiteral("không có quyền ghi vào tệp");
      break;
    case SQLITE_FULL:
      plain = QStringLiteral("ổ đĩa đã đầy");
      break;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      plain = QStringLiteral("tệp đang bị chương trình khác khóa");
      break;
    default:
      plain = QStringLiteral("lỗi khi đọc danh mục");
  }
  // The result has the form "plain cause (SQLite detail)".
  return QStringLiteral("%1 (%2)").arg(plain, detail);
}

}  // namespace

// The exception's what() text joins the native-separator path and the cause, while path() and
// cause() keep the two parts apart for the start-up dialog.
CatalogOpenError::CatalogOpenError(const QString &path, const QString &cause)
    : std::runtime_error(QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(path), cause).toStdString()),
      path_(path),
      cause_(cause) {}

// Throws CatalogOpenError on every failure, so callers that catch only that type also see a
// wrapped std::exception from open or migrate.
DBManager::DBManager(const QString &folder) {
  QString dir = folder;
  // An empty folder means the default data folder. If that cannot be resolved, the error names the
  // folder app_dir_for computes for this platform, because no catalog path exists yet.
  if (dir.isEmpty()) {
    try {
      dir = get_app_dir();
    } catch (const std::exception &e) {
      throw CatalogOpenError(app_dir_for(current_platform_name(), QProcessEnvironment::systemEnvironment(),
                                         QDir::homePath()),
                             QString::fromUtf8(e.what()));
    }
  }
  // path_ is set before opening so every error thrown from open and migrate already carries the
  // full catalog file path.
  path_ = QDir(dir).filePath(QString::fromLatin1(CATALOG_FILE_NAME));
  try {
    open(dir);
    migrate();
  } catch (const CatalogOpenError &) {
    // sqlite3_open_v2 can return a handle even when it fails, so the handle is closed on every
    // failure (closing a null handle does nothing) and db_ is cleared so the destructor does not
    // close it a second time.
    sqlite3_close(db_);
    db_ = nullptr;
    throw;
  } catch (const std::exception &e) {
    sqlite3_close(db_);
    db_ = nullptr;
    throw CatalogOpenError(path_, QString::fromUtf8(e.what()));
  }
}

// close() leaves db_ null, so the later destructor call closes nothing.
DBManager::~DBManager() { sqlite3_close(db_); }

// After this call db_ is null, and write_album_counts answers with CatalogClosedError rather than
// reaching SQLite.
void DBManager::close() {
  sqlite3_close(db_);
  db_ = nullptr;
}

void DBManager::open(const QString &folder) {
  // Without this check SQLITE_OPEN_CREATE would be tried against a missing directory and fail with
  // a less specific cause.
  if (!QFileInfo(folder).isDir()) throw CatalogOpenError(path_, QStringLiteral("thư mục dữ liệu không tồn tại"));
  const QByteArray native = native_path_bytes(path_);
  // FULLMUTEX opens the connection in serialized mode, so calls from several threads on this one
  // handle are serialized by SQLite itself.
  const int rc = sqlite3_open_v2(native.constData(), &db_,
                                 SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
  // sqlite3_open_v2 does not read the file, so a file that is not a database usually passes this
  // step and is caught by the read below.
  if (rc != SQLITE_OK) throw CatalogOpenError(path_, open_cause(db_, rc));
  sqlite3_busy_timeout(db_, BUSY_TIMEOUT_MS);
  // Read before writing anything, so a file that is not a catalog is refused untouched.
  if (!try_exec_sql(db_, "SELECT count(*) FROM sqlite_master"))
    throw CatalogOpenError(path_, open_cause(db_, sqlite3_extended_errcode(db_)));
  // sqlite3_db_readonly returns 1 when the main database opened read-only, for example on a
  // write-protected file; such a catalog is refused now instead of failing at its first write.
  if (sqlite3_db_readonly(db_, "main") == 1)
    throw CatalogOpenError(path_, open_cause(db_, SQLITE_READONLY));
  // The journal mode is chosen last, after the file has proved readable and writable.
  use_write_ahead_log();
}

void DBManager::use_write_ahead_log() {
  // In the rollback journal an open read blocks every commit of the other
  // connections (the picks workers, the change look); with the write-ahead
  // log readers and one writer go on together. The mode is kept in the file.
  // It needs shared memory beside the file, which a network share may not
  // give: SQLite then answers with the mode it kept, and the catalog works
  // as before, only with more waiting.
  // The switch needs the file to itself: while another program holds it
  // (a second copy of an older Kestrin), this start keeps the file's mode.
  const auto ask = [this](const char *sql) {
    Statement st(db_, sql);
    return st.step() ? st.text(0).toLower() : QString();
  };
  QString mode;
  // A CatalogError from the switch, such as a busy file, falls back to asking the current mode
  // without changing it, so start-up goes on in that mode.
  try {
    mode = ask("PRAGMA journal_mode=WAL");
  } catch (const CatalogError &) {
    mode = ask("PRAGMA journal_mode");
  }
  // Keeps the mode actually in force, which may be "delete" or another non-WAL mode when the
  // switch was refused.
  journal_mode_ = mode;
  // Only a warning on stdout: a catalog outside WAL mode stays usable.
  if (mode != QLatin1String("wal")) {
    std::printf("%s\n", QStringLiteral("Danh mục không dùng được chế độ WAL (đang ở chế độ \"%1\"): %2")
                            .arg(mode, QDir::toNativeSeparators(path_))
                            .toUtf8()
                            .constData());
    std::fflush(stdout);
  }
}

void DBManager::migrate() {
  create_base_shape();
  // Later changes of shape are numbered steps, each run once in its own
  // commit together with the version it brings the file to. A catalog from a
  // newer Kestrin (a rolled-back update) keeps its number: every step only
  // adds, so this version reads it as far as it knows it.
  const int version = schema_version();
  // Steps run in vector order, so they must be listed by ascending version. Example: a file at
  // user_version 0 runs step 1 and ends at 1; at the next start step 1 is skipped.
  for (const MigrationStep &step : migration_steps()) {
    // A file already at or beyond a step's version skips it, so a file at version 5 runs none of
    // the steps listed here.
    if (step.version <= version) continue;
    Transaction tx(db_);
    step.apply(db_);
    // The version is written inside the same transaction as the step, so a crash leaves either
    // both the change and the number or neither.
    exec_sql(db_, QByteArray("PRAGMA user_version = " + QByteArray::number(step.version)).constData());
    tx.commit();
  }
}

// A new file reports user_version 0, and so does a file that never had the number set; a missing
// row is treated the same way.
int DBManager::schema_version() {
  Statement st(db_, "PRAGMA user_version");
  return st.step() ? static_cast<int>(st.int64(0)) : 0;
}

// Built once on first use. A new step is appended with the next version number and a function that
// only adds to the shape.
const std::vector<DBManager::MigrationStep> &DBManager::migration_steps() {
  // Version 1 is the shape the catalog had before it carried a number: the
  // base shape above makes it, so its step has nothing left to do.
  static const std::vector<MigrationStep> steps{
      {1, [](sqlite3 *) {}},
  };
  return steps;
}

// Every statement here is idempotent (IF NOT EXISTS, ignored duplicate columns, backfill only of
// empty ids), so the whole function runs on every start.
void DBManager::create_base_shape() {
  exec_sql(db_,
           "CREATE TABLE IF NOT EXISTS albums (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT, path TEXT, "
           "final_path TEXT, thumb TEXT, count INTEGER, paid INTEGER DEFAULT 0, created_at TEXT)");
  // No schema version: every column is tried at every start and "already there" is ignored.
  for (const char *sql : {
           "ALTER TABLE albums ADD COLUMN public_id TEXT",
           "ALTER TABLE albums ADD COLUMN drive_original_uploaded INTEGER DEFAULT 0",
           "ALTER TABLE albums ADD COLUMN drive_final_uploaded INTEGER DEFAULT 0",
           "ALTER TABLE albums ADD COLUMN last_drive_sync TEXT",
           "ALTER TABLE albums ADD COLUMN drive_album_folder_id TEXT",
           "ALTER TABLE albums ADD COLUMN drive_original_folder_id TEXT",
           "ALTER TABLE albums ADD COLUMN drive_final_folder_id TEXT",
       }) {
    // try_exec_sql swallows the failure, which is how a column that already exists is skipped.
    try_exec_sql(db_, sql);
  }

  // The ids are collected first and updated afterwards, so the SELECT has finished before the rows
  // it reads are changed.
  std::vector<std::int64_t> missing;
  {
    Statement st(db_, "SELECT id FROM albums WHERE public_id IS NULL OR public_id = ''");
    while (st.step()) missing.push_back(st.int64(0));
  }
  // Every album gets a public id: rows made before the column existed, or left with an empty one,
  // receive a newly generated id in a single transaction.
  if (!missing.empty()) {
    Transaction tx(db_);
    Statement st(db_, "UPDATE albums SET public_id = ? WHERE id = ?");
    for (const std::int64_t id : missing) {
      st.bind(1, generate_album_public_id()).bind(2, id).run();
    }
    tx.commit();
  }

  // The remaining tables are keyed by album id and have no foreign keys, which is why delete_album
  // clears each one by hand.
  exec_sql(db_,
           "CREATE TABLE IF NOT EXISTS album_settings (album_id INTEGER PRIMARY KEY, "
           "allow_download INTEGER DEFAULT 1, allow_likes INTEGER DEFAULT 1)");
  exec_sql(db_, "CREATE TABLE IF NOT EXISTS app_settings (key TEXT PRIMARY KEY, value TEXT)");
  exec_sql(db_,
           "CREATE TABLE IF NOT EXISTS album_upload_state (album_id INTEGER PRIMARY KEY, "
           "upload_unfinished INTEGER DEFAULT 0, unsendable TEXT)");
  // The client-selection sync's memory across starts: which albums were
  // published, and which files in their selection folders it made.
  exec_sql(db_, "CREATE TABLE IF NOT EXISTS album_publications (album_id INTEGER PRIMARY KEY, published_at TEXT)");
  exec_sql(db_,
           "CREATE TABLE IF NOT EXISTS selection_copies (album_id INTEGER NOT NULL, file_name TEXT NOT NULL, "
           "size INTEGER NOT NULL, mtime_ns INTEGER NOT NULL, source_path TEXT, source_size INTEGER, "
           "source_mtime_ns INTEGER, copied_at TEXT, PRIMARY KEY (album_id, file_name))");
  // What each upload left on Drive as it was locally: a photo re-exported
  // over itself moves neither its folder's times nor the photo count, only
  // its own size or time.
  exec_sql(db_,
           "CREATE TABLE IF NOT EXISTS sent_photos (album_id INTEGER NOT NULL, folder TEXT NOT NULL, "
           "name TEXT NOT NULL, size INTEGER NOT NULL, modified_s INTEGER NOT NULL, "
           "PRIMARY KEY (album_id, folder, name))");
}

// Returns albums newest first. A null status and an empty keyword each drop their condition.
std::vector<AlbumRecord> DBManager::get_all(std::optional<int> status, const QString &keyword) {
  QByteArray sql = QByteArray("SELECT ") + ALBUM_COLUMNS + " FROM albums";
  QList<QByteArray> conditions;
  if (status) conditions << "paid = ?";
  if (!keyword.isEmpty()) conditions << "name LIKE ?";
  // Example: status 1 with keyword "Hà" gives "WHERE paid = ? AND name LIKE ?", with the values 1
  // and "%Hà%" bound in that order.
  if (!conditions.isEmpty()) sql += " WHERE " + conditions.join(" AND ");
  sql += " ORDER BY id DESC";

  Statement st(db_, sql.constData());
  // Placeholders are numbered in the order the conditions were added, so a keyword alone binds to
  // position 1.
  int index = 1;
  if (status) st.bind(index++, *status);
  // The keyword keeps LIKE's own meaning: "%" and "_" typed by the user are wildcards.
  if (!keyword.isEmpty()) st.bind(index++, QStringLiteral("%") + keyword + QStringLiteral("%"));
  std::vector<AlbumRecord> rows;
  while (st.step()) rows.push_back(read_record(st));
  return rows;
}

// Only updates an existing album_settings row. An album without one stays unchanged and
// get_settings keeps reporting the default 1.
void DBManager::update_download(std::int64_t album_id, int value) {
  Statement(db_, "UPDATE album_settings SET allow_download = ? WHERE album_id = ?").bind(1, value).bind(2, album_id).run();
}

// Returns success with a message giving the photo count, or failure with a reason; the album row
// is changed only on success.
std::pair<bool, QString> DBManager::refresh_album_local(std::int64_t album_id) {
  std::optional<QString> path;
  {
    Statement st(db_, "SELECT path FROM albums WHERE id = ?");
    st.bind(1, album_id);
    if (!st.step()) return {false, QStringLiteral("Không tìm thấy album")};
    path = st.opt_text(0);
  }
  // A null, empty or vanished source folder leaves the stored thumb and count as they were.
  if (!path || path->isEmpty() || !QFileInfo(*path).isDir())
    return {false, QStringLiteral("Thư mục ảnh gốc không tồn tại")};

  const QStringList photos = list_valid_photo_paths(*path);
  // The thumbnail is the first path list_valid_photo_paths returns. An empty folder stores an
  // empty thumb and a count of 0.
  const QString thumb = photos.isEmpty() ? QString() : photos.first();
  Statement(db_, "UPDATE albums SET thumb = ?, count = ? WHERE id = ?")
      .bind(1, thumb)
      .bind(2, static_cast<std::int64_t>(photos.size()))
      .bind(3, album_id)
      .run();
  return {true, QStringLiteral("Đã cập nhật %1 ảnh").arg(photos.size())};
}

// Returns the pair (allow_download, allow_likes).
std::pair<std::int64_t, std::int64_t> DBManager::get_settings(std::int64_t album_id) {
  Statement st(db_, "SELECT allow_download, allow_likes FROM album_settings WHERE album_id = ?");
  st.bind(1, album_id);
  // With no settings row both permissions count as allowed, the same as the column defaults.
  if (!st.step()) return {1, 1};
  return {st.int64(0), st.int64(1)};
}

// The dependent rows go before the album row, all in one transaction, so a failure part way leaves
// every table as it was.
void DBManager::delete_album(std::int64_t album_id) {
  Transaction tx(db_);
  Statement(db_, "DELETE FROM album_settings WHERE album_id = ?").bind(1, album_id).run();
  Statement(db_, "DELETE FROM album_upload_state WHERE album_id = ?").bind(1, album_id).run();
  Statement(db_, "DELETE FROM album_publications WHERE album_id = ?").bind(1, album_id).run();
  Statement(db_, "DELETE FROM selection_copies WHERE album_id = ?").bind(1, album_id).run();
  Statement(db_, "DELETE FROM sent_photos WHERE album_id = ?").bind(1, album_id).run();
  Statement(db_, "DELETE FROM albums WHERE id = ?").bind(1, album_id).run();
  tx.commit();
}

// A missing key returns default_value, but a key stored as NULL returns an empty optional whatever
// the default is.
std::optional<QString> DBManager::get_app_setting(const QString &key, const std::optional<QString> &default_value) {
  Statement st(db_, "SELECT value FROM app_settings WHERE key = ?");
  st.bind(1, key);
  if (!st.step()) return default_value;
  return st.opt_text(0);
}

// Upsert: the first write inserts the key and later writes replace only its value.
void DBManager::set_app_setting(const QString &key, const QString &value) {
  Statement(db_,
            "INSERT INTO app_settings (key, value) VALUES (?, ?) "
            "ON CONFLICT(key) DO UPDATE SET value = excluded.value")
      .bind(1, key)
      .bind(2, value)
      .run();
}

// Reads every album's source and final folders with its stored count and status;
// write_album_counts stores what is computed from them.
std::vector<AlbumFolders> DBManager::read_album_folders() {
  Statement st(db_, "SELECT id, path, final_path, count, paid FROM albums");
  std::vector<AlbumFolders> rows;
  while (st.step()) rows.push_back({st.int64(0), st.opt_text(1), st.opt_text(2), st.opt_int64(3), st.opt_int64(4)});
  return rows;
}

// Each AlbumCount overwrites both the count and the paid status of its album id, and ids with no
// row are skipped silently by the UPDATE.
void DBManager::write_album_counts(const std::vector<AlbumCount> &counts) {
  // No transaction, and so no sync of the file, when there is nothing to write.
  if (counts.empty()) return;
  // Unlike the other methods this one checks for a closed catalog, because it changes the
  // connection's busy timeout first.
  if (db_ == nullptr) throw CatalogClosedError();
  // The recount runs before every grid load: while another program holds the
  // write lock it gives up quickly instead of freezing each load, and the
  // counts are written at a later load.
  sqlite3_busy_timeout(db_, RECOUNT_BUSY_TIMEOUT_MS);
  // The guard is declared before the transaction, so it is destroyed after it; the normal timeout
  // returns on every exit, including an exception from the transaction or an update.
  const struct RestoreBusyTimeout {
    sqlite3 *db;
    ~RestoreBusyTimeout() { sqlite3_busy_timeout(db, BUSY_TIMEOUT_MS); }
  } restore{db_};
  // One transaction for all rows, so the file is synced once rather than once per album.
  Transaction tx(db_);
  Statement st(db_, "UPDATE albums SET count = ?, paid = ? WHERE id = ?");
  for (const AlbumCount &c : counts) st.bind(1, c.count).bind(2, c.paid).bind(3, c.id).run();
  tx.commit();
}

void DBManager::update_album_source(std::int64_t album_id, const QString &path, const QString &thumb,
                                    std::int64_t count) {
  Statement(db_, "UPDATE albums SET path = ?, thumb = ?, count = ? WHERE id = ?")
      .bind(1, path)
      .bind(2, thumb)
      .bind(3, count)
      .bind(4, album_id)
      .run();
}

// An empty optional means either no such album or an album whose public id is NULL.
std::optional<QString> DBManager::get_public_id(std::int64_t album_id) {
  Statement st(db_, "SELECT public_id FROM albums WHERE id = ?");
  st.bind(1, album_id);
  if (!st.step()) return std::nullopt;
  return st.opt_text(0);
}

// Returns the new album id. final_path starts as an empty string, not NULL, and the queries treat
// both the same as "no final folder".
std::int64_t DBManager::create_album(const QString &name, const QString &path, const QString &thumb,
                                     std::int64_t count, const QString &created_at, const QString &public_id) {
  Statement(db_,
            "INSERT INTO albums (name, path, final_path, thumb, count, created_at, public_id) "
            "VALUES (?, ?, '', ?, ?, ?, ?)")
      .bind(1, name)
      .bind(2, path)
      .bind(3, thumb)
      .bind(4, count)
      .bind(5, created_at)
      .bind(6, public_id)
      .run();
  // The rowid of the insert just run on this connection, read before the settings insert below
  // changes it.
  const std::int64_t id = sqlite3_last_insert_rowid(db_);
  // Every new album gets a settings row allowing both downloads and likes, so update_download and
  // update_likes find a row to change.
  Statement(db_, "INSERT INTO album_settings (album_id, allow_download, allow_likes) VALUES (?, 1, 1)")
      .bind(1, id)
      .run();
  return id;
}

void DBManager::update_likes(std::int64_t album_id, int value) {
  Statement(db_, "UPDATE album_settings SET allow_likes = ? WHERE album_id = ?").bind(1, value).bind(2, album_id).run();
}

// The final folder and the status are set together, so a caller passes the status that goes with
// the new folder.
void DBManager::set_final_folder(std::int64_t album_id, const QString &final_path, int paid) {
  Statement(db_, "UPDATE albums SET final_path = ?, paid = ? WHERE id = ?")
      .bind(1, final_path)
      .bind(2, paid)
      .bind(3, album_id)
      .run();
}

// Lists the albums that take part in the client-selection sync, each with its published flag.
std::vector<SelectionAlbum> DBManager::get_selection_albums() {
  Statement st(db_,
               "SELECT a.id, a.name, a.path, a.public_id, s.allow_likes, "
               "(p.album_id IS NOT NULL OR a.drive_original_uploaded = 1 OR a.drive_final_uploaded = 1) "
               "FROM albums a LEFT JOIN album_settings s ON a.id = s.album_id "
               "LEFT JOIN album_publications p ON a.id = p.album_id");
  std::vector<SelectionAlbum> rows;
  while (st.step()) {
    // Only albums with likes allowed are kept. A missing settings row gives NULL from the LEFT
    // JOIN and is skipped as well.
    if (st.opt_int64(4) != std::optional<std::int64_t>(1)) continue;
    // An album counts as published if it has a publications row or either of its Drive upload
    // flags is 1.
    rows.push_back({st.int64(0), st.opt_text(1), st.opt_text(2), st.opt_text(3), st.int64(5) == 1});
  }
  return rows;
}

// Republishing replaces the stored time rather than adding a row.
void DBManager::mark_album_published(std::int64_t album_id, const QString &when) {
  Statement(db_,
            "INSERT INTO album_publications (album_id, published_at) VALUES (?, ?) "
            "ON CONFLICT(album_id) DO UPDATE SET published_at = excluded.published_at")
      .bind(1, album_id)
      .bind(2, when)
      .run();
}

// All three folder ids are written at once, so a field left empty in ids clears what was stored.
void DBManager::set_drive_folder_ids(std::int64_t album_id, const DriveFolderIds &ids) {
  Statement(db_,
            "UPDATE albums SET drive_album_folder_id = ?, drive_original_folder_id = ?, drive_final_folder_id = ? "
            "WHERE id = ?")
      .bind(1, ids.album_folder_id)
      .bind(2, ids.original_folder_id)
      .bind(3, ids.final_folder_id)
      .bind(4, album_id)
      .run();
}

// An unknown album gives all three ids empty, the same as an album whose ids were never set.
DriveFolderIds DBManager::get_drive_folder_ids(std::int64_t album_id) {
  Statement st(db_,
               "SELECT drive_album_folder_id, drive_original_folder_id, drive_final_folder_id FROM albums WHERE id = ?");
  st.bind(1, album_id);
  // No row means no such album; the default-built value is returned.
  if (!st.step()) return {};
  return {st.opt_text(0), st.opt_text(1), st.opt_text(2)};
}

// Tells whether some other album uses the same Drive album folder id. The album's own row is
// excluded, so one album alone gives false.
bool DBManager::drive_album_folder_shared(std::int64_t album_id, const QString &folder_id) {
  // An empty id is never considered shared, and no query runs for it.
  if (folder_id.isEmpty()) return false;
  Statement st(db_, "SELECT 1 FROM albums WHERE drive_album_folder_id = ? AND id != ? LIMIT 1");
  st.bind(1, folder_id);
  st.bind(2, album_id);
  return st.step();
}

// Picks the single newest album that has a public id and still needs its originals uploaded, or
// has a final folder whose files are not yet uploaded. A NULL upload flag matches neither "= 0"
// test, so that album is not picked.
std::optional<DriveSyncCandidate> DBManager::next_album_to_sync() {
  Statement st(db_,
               "SELECT id, name, path, final_path, public_id, drive_album_folder_id, drive_original_folder_id, "
               "drive_final_folder_id FROM albums "
               "WHERE public_id IS NOT NULL AND public_id != '' AND (drive_original_uploaded = 0 OR "
               "(final_path IS NOT NULL AND final_path != '' AND drive_final_uploaded = 0)) "
               "ORDER BY id DESC LIMIT 1");
  if (!st.step()) return std::nullopt;
  DriveSyncCandidate c;
  c.id = st.int64(0);
  c.name = st.opt_text(1);
  c.path = st.opt_text(2);
  c.final_path = st.opt_text(3);
  c.public_id = st.opt_text(4);
  c.folders = {st.opt_text(5), st.opt_text(6), st.opt_text(7)};
  return c;
}

void DBManager::mark_drive_uploaded(std::int64_t album_id, int original_uploaded, int final_uploaded,
                                    const QString &last_sync) {
  Statement(db_,
            "UPDATE albums SET drive_original_uploaded = ?, drive_final_uploaded = ?, last_drive_sync = ? WHERE id = ?")
      .bind(1, original_uploaded)
      .bind(2, final_uploaded)
      .bind(3, last_sync)
      .bind(4, album_id)
      .run();
}

namespace {

// The shared select for both candidate queries; it ends in a space so a WHERE clause can be
// appended. Column positions must match read_candidate.
constexpr const char *CANDIDATE_SELECT =
    "SELECT a.id, a.name, a.path, a.final_path, a.public_id, a.drive_album_folder_id, "
    "a.drive_original_folder_id, a.drive_final_folder_id, "
    "(a.drive_original_uploaded = 0 OR (a.final_path IS NOT NULL AND a.final_path != '' AND "
    "a.drive_final_uploaded = 0)) AS pending, a.drive_original_uploaded, "
    "COALESCE(s.upload_unfinished, 0) AS unfinished, s.unsendable FROM albums a "
    "LEFT JOIN album_upload_state s ON s.album_id = a.id ";

// Reads CANDIDATE_SELECT rows into the shared candidate type, so albums_to_sync and
// drive_sync_candidate fill it the same way.
DriveSyncCandidate read_candidate(const Statement &st) {
  DriveSyncCandidate c;
  c.id = st.int64(0);
  c.name = st.opt_text(1);
  c.path = st.opt_text(2);
  c.final_path = st.opt_text(3);
  c.public_id = st.opt_text(4);
  c.folders = {st.opt_text(5), st.opt_text(6), st.opt_text(7)};
  // A null flag matches neither test of "pending".
  c.pending = st.opt_int64(8).value_or(0) != 0;
  c.originals_uploaded = st.opt_int64(9).value_or(0) != 0;
  // Read without an optional because COALESCE turns a missing upload-state row into 0.
  c.upload_unfinished = st.int64(10) != 0;
  c.unsendable = st.opt_text(11).value_or(QString());
  return c;
}

}  // namespace

// Albums needing any upload work: pending uploads, an interrupted upload, or photos recorded as
// unsendable. Interrupted uploads come first and then the newest albums, and every album must have
// a public id.
std::vector<DriveSyncCandidate> DBManager::albums_to_sync() {
  Statement st(db_, (QByteArray(CANDIDATE_SELECT) +
                     "WHERE a.public_id IS NOT NULL AND a.public_id != '' AND (pending OR unfinished = 1 OR "
                     "(s.unsendable IS NOT NULL AND s.unsendable != '')) "
                     "ORDER BY unfinished DESC, a.id DESC")
                        .constData());
  std::vector<DriveSyncCandidate> rows;
  while (st.step()) rows.push_back(read_candidate(st));
  return rows;
}

// Unlike albums_to_sync, this applies no filter: any existing album is returned with its flags,
// pending or not.
std::optional<DriveSyncCandidate> DBManager::drive_sync_candidate(std::int64_t album_id) {
  Statement st(db_, (QByteArray(CANDIDATE_SELECT) + "WHERE a.id = ?").constData());
  st.bind(1, album_id);
  if (!st.step()) return std::nullopt;
  return read_candidate(st);
}

// The upsert touches only upload_unfinished. A new row starts with unsendable NULL, and an
// existing row keeps its unsendable list.
void DBManager::set_upload_unfinished(std::int64_t album_id, bool unfinished) {
  Statement(db_,
            "INSERT INTO album_upload_state (album_id, upload_unfinished) VALUES (?, ?) "
            "ON CONFLICT(album_id) DO UPDATE SET upload_unfinished = excluded.upload_unfinished")
      .bind(1, album_id)
      .bind(2, unfinished ? 1 : 0)
      .run();
}

// The mirror of set_upload_unfinished: only unsendable is written, and a new row starts with
// upload_unfinished at its default 0.
void DBManager::set_unsendable_photos(std::int64_t album_id, const QString &unsendable) {
  Statement(db_,
            "INSERT INTO album_upload_state (album_id, unsendable) VALUES (?, ?) "
            "ON CONFLICT(album_id) DO UPDATE SET unsendable = excluded.unsendable")
      .bind(1, album_id)
      .bind(2, unsendable)
      .run();
}

// Only rows with something to show are returned, so an album absent from the hash has no
// unfinished upload and no unsendable photos.
QHash<std::int64_t, AlbumUploadState> DBManager::album_upload_states() {
  Statement st(db_,
               "SELECT album_id, upload_unfinished, unsendable FROM album_upload_state "
               "WHERE upload_unfinished = 1 OR (unsendable IS NOT NULL AND unsendable != '')");
  QHash<std::int64_t, AlbumUploadState> states;
  while (st.step()) {
    states.insert(st.int64(0), AlbumUploadState{st.opt_int64(1).value_or(0) != 0, st.opt_text(2).value_or(QString())});
  }
  return states;
}

// An empty list returns before opening a transaction, so nothing is written.
void DBManager::record_sent_photos(std::int64_t album_id, const std::vector<SentPhoto> &photos) {
  if (photos.empty()) return;
  Transaction tx(db_);
  {
    // INSERT OR REPLACE on the (album_id, folder, name) key, so a resent photo overwrites its old
    // size and time. The EXISTS test inserts nothing once the album row is gone, so no sent_photos
    // rows are written for an album delete_album has already removed.
    Statement add(db_,
                  "INSERT OR REPLACE INTO sent_photos (album_id, folder, name, size, modified_s) "
                  "SELECT ?, ?, ?, ?, ? WHERE EXISTS (SELECT 1 FROM albums WHERE id = ?)");
    for (const SentPhoto &p : photos) {
      add.bind(1, album_id).bind(2, p.folder).bind(3, p.name).bind(4, p.size).bind(5, p.modified_s).bind(6, album_id);
      add.run();
    }
  }
  tx.commit();
}

// Rows come sorted by folder, then name. The text columns are NOT NULL, so they are read as plain
// strings.
std::vector<SentPhoto> DBManager::sent_photos(std::int64_t album_id) {
  Statement st(db_, "SELECT folder, name, size, modified_s FROM sent_photos WHERE album_id = ? ORDER BY folder, name");
  st.bind(1, album_id);
  std::vector<SentPhoto> rows;
  while (st.step()) rows.push_back({st.text(0), st.text(1), st.int64(2), st.int64(3)});
  return rows;
}

}  // namespace kestrin
