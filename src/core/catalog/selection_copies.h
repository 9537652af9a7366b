#pragma once

#include "core/catalog/db_manager.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <vector>

struct sqlite3;

namespace kestrin {

// The records of the client-selection sync's copies, read and written by the
// pass's worker threads through a connection of their own to the catalog
// file, so that a commit's wait for the disk never holds the window. The
// table itself is made by DBManager, which also drops an album's records
// with the album.
class SelectionCopyStore final {
 public:
  // Opens the existing catalog file; throws CatalogError when it cannot.
  explicit SelectionCopyStore(const QString &catalog_file);
  ~SelectionCopyStore();
  SelectionCopyStore(const SelectionCopyStore &) = delete;
  SelectionCopyStore &operator=(const SelectionCopyStore &) = delete;

  // The album's recorded copies.
  std::vector<SelectionCopy> get_selection_copies(std::int64_t album_id);
  // In one commit: records `made` (replacing a record of the same name) and
  // drops the records named in `forget`. Nothing is recorded for an album
  // that is no longer in the catalog.
  void update_selection_copies(std::int64_t album_id, const std::vector<SelectionCopy> &made,
                               const QStringList &forget);

 private:
  sqlite3 *db_ = nullptr;
};

}  // namespace kestrin
