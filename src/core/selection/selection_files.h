#pragma once

#include "core/selection/selection_names.h"

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <stdexcept>
#include <vector>

namespace kestrin::selection {

// A file-system failure that stops an album's selection work as a whole (a
// selection folder that cannot be made or listed), as opposed to one file
// that cannot be copied or deleted.
class SelectionFsError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One file to copy into the selection folder. Paths stay in the file
// system's own bytes, so a name that is not valid UTF-8 is still copied.
struct CopyMatch {
  QByteArray source;  // the found file
  QByteArray name;    // its own name, also its name in the selection folder
  QString source_path() const { return QFile::decodeName(source); }
  bool operator==(const CopyMatch &) const = default;
};

// Walks the tree under `root` from the top down, a folder's files before its
// sub-folders, in the order the file system lists them, and calls `on_file`
// with the folder and the name of every regular file. Folders whose path
// contains SELECTION_FOLDER_NAME are left out with everything below them;
// links (to folders or files) are never followed; folders that cannot be read
// are passed over.
void walk_files(const QString &root,
                const std::function<void(const QByteArray &folder, const QByteArray &name)> &on_file);

// The copy step's search. For each link in `links`, in that order, every
// regular file under the album's search root whose base name is that of the
// link's mapped file name, in walk order; links without a mapped name find
// nothing. The tree is walked once for all links. Names from `names` are only
// compared, never made into paths.
std::vector<CopyMatch> find_copy_matches(const QString &album_folder, const QStringList &links, const NameMap &names);

struct RemoveFailure {
  QString path;
  QString error;
};

struct RemoveResult {
  int deleted = 0;
  std::vector<RemoveFailure> failures;
};

// The remove step: deletes every regular file directly inside the album's
// selection folder whose base name is that of a removed link's mapped file
// name. Nothing happens when the folder is missing or is a link, or when no
// removed link has a mapped name. Throws SelectionFsError when the folder
// exists but cannot be listed.
RemoveResult remove_unselected(const QString &album_folder, const QStringList &removed_links, const NameMap &names);

// Copies matches into one album's selection folder, never overwriting and
// never writing through a selection folder that is a link.
class SelectionCopier final {
 public:
  // Makes the selection folder, with missing parents, unless it exists.
  // Throws SelectionFsError when that fails.
  explicit SelectionCopier(const QString &album_folder);
  ~SelectionCopier();
  SelectionCopier(const SelectionCopier &) = delete;
  SelectionCopier &operator=(const SelectionCopier &) = delete;

  // Empty when the match counts as copied: copied now with its times and
  // permission bits, or its destination was already there. Otherwise the
  // error, and nothing is left at the destination.
  std::optional<QString> copy(const CopyMatch &match);
  QString folder() const { return QFile::decodeName(folder_); }

 private:
  QByteArray folder_;
  int fd_ = -1;
  int open_error_ = 0;
};

}  // namespace kestrin::selection
