/*
 * Gives the selection sync's worker threads their own SQLite connection to an existing catalog
 * file: one call reads an album's copy records, the other applies removals and additions in a
 * single transaction, with failures surfacing as CatalogError.
 */
#include "core/catalog/selection_copies.h"

#include "core/catalog/sqlite_statement.h"
#include "core/paths/native_path.h"

#include <sqlite3.h>

namespace kestrin {

SelectionCopyStore::SelectionCopyStore(const QString &catalog_file) {
  const QByteArray native = native_path_bytes(catalog_file);
  // The file is opened read-write without a create flag, so a missing file fails here instead of
  // being made empty; FULLMUTEX serializes calls made on this connection from several threads.
  const int rc = sqlite3_open_v2(native.constData(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    // When a handle was allocated, its message is used, otherwise the generic text for the code;
    // either way the handle is closed before throwing.
    const QString cause = QString::fromUtf8(db_ != nullptr ? sqlite3_errmsg(db_) : sqlite3_errstr(rc));
    sqlite3_close(db_);
    db_ = nullptr;
    throw CatalogError(QStringLiteral("%1: %2").arg(catalog_file, cause).toStdString());
  }
  sqlite3_busy_timeout(db_, DBManager::BUSY_TIMEOUT_MS);
}

SelectionCopyStore::~SelectionCopyStore() {
  sqlite3_close(db_);
}

std::vector<SelectionCopy> SelectionCopyStore::get_selection_copies(std::int64_t album_id) {
  Statement st(db_,
               "SELECT file_name, size, mtime_ns, source_path, source_size, source_mtime_ns, copied_at "
               "FROM selection_copies WHERE album_id = ?");
  st.bind(1, album_id);
  std::vector<SelectionCopy> rows;
  while (st.step()) {
    // A NULL text column reads as an empty string and a NULL number as 0.
    rows.push_back({st.opt_text(0).value_or(QString()), st.int64(1), st.int64(2), st.opt_text(3).value_or(QString()),
                    st.opt_int64(4).value_or(0), st.opt_int64(5).value_or(0), st.opt_text(6).value_or(QString())});
  }
  return rows;
}

void SelectionCopyStore::update_selection_copies(std::int64_t album_id, const std::vector<SelectionCopy> &made,
                                                 const QStringList &forget) {
  // Nothing to change, so no write lock is taken.
  if (made.empty() && forget.isEmpty()) return;
  Transaction tx(db_);
  {
    Statement drop(db_, "DELETE FROM selection_copies WHERE album_id = ? AND file_name = ?");
    // Removals run before additions, so a name in both lists ends up recorded.
    for (const QString &name : forget) drop.bind(1, album_id).bind(2, name).run();
  }
  {
    // The SELECT … WHERE EXISTS form makes the insert a no-op once the album row is gone;
    // parameter 9 repeats the album id for that check.
    Statement add(db_,
                  "INSERT OR REPLACE INTO selection_copies (album_id, file_name, size, mtime_ns, source_path, "
                  "source_size, source_mtime_ns, copied_at) SELECT ?, ?, ?, ?, ?, ?, ?, ? "
                  "WHERE EXISTS (SELECT 1 FROM albums WHERE id = ?)");
    for (const SelectionCopy &c : made) {
      add.bind(1, album_id)
          .bind(2, c.file_name)
          .bind(3, c.size)
          .bind(4, c.mtime_ns)
          .bind(5, c.source_path)
          .bind(6, c.source_size)
          .bind(7, c.source_mtime_ns)
          .bind(8, c.copied_at)
          .bind(9, album_id)
          .run();
    }
  }
  tx.commit();
}

}  // namespace kestrin
