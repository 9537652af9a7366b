#include "core/upload/upload_changes.h"

#include "core/catalog/db_manager.h"
#include "core/catalog/sqlite_statement.h"
#include "core/paths/native_path.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>

#include <sqlite3.h>

#include <optional>

namespace kestrin {

namespace {

// Whether the photo is there with another size or time than recorded.
bool photo_changed(const QString &folder, const SentPhoto &photo) {
  const QFileInfo info(QDir(folder).filePath(photo.name));
  if (!info.isFile()) return false;
  if (info.size() != photo.size) return true;
  return info.lastModified().toSecsSinceEpoch() != photo.modified_s;
}

bool same_folder(const QString &a, const QString &b) {
  return !a.isEmpty() && !b.isEmpty() && QDir::cleanPath(a) == QDir::cleanPath(b);
}

// Adds one record's verdict to `change`.
void check_one(const SentPhoto &photo, const QString &album_folder, const QString &final_folder, AlbumChange &change) {
  if (same_folder(photo.folder, album_folder)) {
    if (!change.originals && photo_changed(album_folder, photo)) change.originals = true;
  } else if (same_folder(photo.folder, final_folder)) {
    if (!change.finals && photo_changed(final_folder, photo)) change.finals = true;
  }
}

}  // namespace

AlbumChange changed_since_upload(const std::vector<SentPhoto> &sent, const QString &album_folder,
                                 const QString &final_folder) {
  AlbumChange change;
  for (const SentPhoto &photo : sent) {
    check_one(photo, album_folder, final_folder, change);
    if (change.originals && change.finals) break;
  }
  return change;
}

QHash<std::int64_t, AlbumChange> albums_changed_since_upload(const QString &catalog_file,
                                                             const std::atomic_bool *cancel) {
  sqlite3 *db = nullptr;
  const QByteArray native = native_path_bytes(catalog_file);
  const int rc = sqlite3_open_v2(native.constData(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_FULLMUTEX, nullptr);
  const struct Close {
    sqlite3 *&db;
    ~Close() { sqlite3_close(db); }
  } close{db};
  if (rc != SQLITE_OK) {
    const QString cause = QString::fromUtf8(db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
    throw CatalogError(QStringLiteral("%1: %2").arg(catalog_file, cause).toStdString());
  }
  sqlite3_busy_timeout(db, DBManager::BUSY_TIMEOUT_MS);

  QHash<std::int64_t, AlbumChange> changed;
  // One pass over the records, album by album; an album is done with as soon
  // as both its folders are known to have changed.
  Statement st(db,
               "SELECT a.id, a.path, a.final_path, r.folder, r.name, r.size, r.modified_s "
               "FROM sent_photos r JOIN albums a ON a.id = r.album_id ORDER BY a.id");
  std::optional<std::int64_t> album;
  AlbumChange change;
  const auto close_album = [&] {
    if (album && change.any()) changed.insert(*album, change);
  };
  while (st.step()) {
    if (cancel != nullptr && cancel->load()) break;
    const std::int64_t id = st.int64(0);
    if (album != id) {
      close_album();
      album = id;
      change = {};
    }
    if (change.originals && change.finals) continue;
    const SentPhoto photo{st.text(3), st.text(4), st.int64(5), st.int64(6)};
    check_one(photo, st.opt_text(1).value_or(QString()), st.opt_text(2).value_or(QString()), change);
  }
  close_album();
  return changed;
}

}  // namespace kestrin
