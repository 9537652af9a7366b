/*
 * Tells whether an album's originals or finals changed on disk since their recorded upload.
 * albums_changed_since_upload opens its own read-only catalog connection, reads the album rows,
 * then reads each album's sent_photos rows and passes them to changed_since_upload, which stats
 * each record through check_one and photo_changed. The cancel flag is checked between albums and
 * between records.
 */
#include "core/upload/upload_changes.h"

#include "core/catalog/db_manager.h"
#include "core/catalog/sqlite_statement.h"
#include "core/paths/native_path.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>

#include <sqlite3.h>

namespace kestrin {

namespace {

// Whether the photo is there with another size or time than recorded.
bool photo_changed(const QString &folder, const SentPhoto &photo) {
  const QFileInfo info(QDir(folder).filePath(photo.name));
  // A missing file, or a directory of that name, counts as unchanged.
  if (!info.isFile()) return false;
  if (info.size() != photo.size) return true;
  // Compared in whole seconds, so a difference below a second alone is no change.
  return info.lastModified().toSecsSinceEpoch() != photo.modified_s;
}

bool same_folder(const QString &a, const QString &b) {
  // An empty path never matches, so an album without a final folder passes its final records over;
  // cleanPath lets a trailing slash or a dot segment still match.
  return !a.isEmpty() && !b.isEmpty() && QDir::cleanPath(a) == QDir::cleanPath(b);
}

// Adds one record's verdict to `change`.
void check_one(const SentPhoto &photo, const QString &album_folder, const QString &final_folder, AlbumChange &change) {
  if (same_folder(photo.folder, album_folder)) {
    // Once a side is marked changed, its later records skip the stat.
    if (!change.originals && photo_changed(album_folder, photo)) change.originals = true;
  } else if (same_folder(photo.folder, final_folder)) {
    if (!change.finals && photo_changed(final_folder, photo)) change.finals = true;
  }
}

}  // namespace

AlbumChange changed_since_upload(const std::vector<SentPhoto> &sent, const QString &album_folder,
                                 const QString &final_folder, const std::atomic_bool *cancel) {
  AlbumChange change;
  for (const SentPhoto &photo : sent) {
    if (cancel != nullptr && cancel->load()) break;
    check_one(photo, album_folder, final_folder, change);
    // With both sides changed, no further record can alter the result.
    if (change.originals && change.finals) break;
  }
  return change;
}

QHash<std::int64_t, AlbumChange> albums_changed_since_upload(const QString &catalog_file,
                                                             const std::atomic_bool *cancel,
                                                             const std::function<void(std::int64_t)> &after_album) {
  sqlite3 *db = nullptr;
  const QByteArray native = native_path_bytes(catalog_file);
  const int rc = sqlite3_open_v2(native.constData(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_FULLMUTEX, nullptr);
  const struct Close {
    sqlite3 *&db;
    ~Close() { sqlite3_close(db); }
  } close{db};
  if (rc != SQLITE_OK) {
    // Without a handle, the error text comes from the result code alone.
    const QString cause = QString::fromUtf8(db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
    throw CatalogError(QStringLiteral("%1: %2").arg(catalog_file, cause).toStdString());
  }
  sqlite3_busy_timeout(db, DBManager::BUSY_TIMEOUT_MS);

  // Rows are read and their statement finished before any file is looked
  // at: a stat on a slow disk must never hold the catalog open, or it would
  // keep another connection's commit waiting.
  struct Album {
    std::int64_t id;
    QString folder;
    QString final_folder;
  };
  std::vector<Album> albums;
  {
    Statement st(db,
                 "SELECT a.id, a.path, a.final_path FROM albums a "
                 "WHERE EXISTS (SELECT 1 FROM sent_photos r WHERE r.album_id = a.id) ORDER BY a.id");
    while (st.step())
      albums.push_back({st.int64(0), st.opt_text(1).value_or(QString()), st.opt_text(2).value_or(QString())});
  }

  QHash<std::int64_t, AlbumChange> changed;
  for (const Album &album : albums) {
    if (cancel != nullptr && cancel->load()) break;
    std::vector<SentPhoto> sent;
    {
      Statement st(db, "SELECT folder, name, size, modified_s FROM sent_photos WHERE album_id = ?");
      st.bind(1, album.id);
      while (st.step()) sent.push_back({st.text(0), st.text(1), st.int64(2), st.int64(3)});
    }
    const AlbumChange change = changed_since_upload(sent, album.folder, album.final_folder, cancel);
    if (change.any()) changed.insert(album.id, change);
    // A cancel during this album's records still inserts what was found and calls after_album for
    // it.
    if (after_album) after_album(album.id);
  }
  return changed;
}

}  // namespace kestrin
