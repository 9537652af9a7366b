#pragma once

#include "core/catalog/db_manager.h"
#include "core/selection/selection_fs.h"
#include "core/selection/selection_names.h"

#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <stdexcept>
#include <vector>

namespace kestrin::selection {

// A file-system failure that stops an album's selection work as a whole (a
// selection folder that exists but cannot be listed), as opposed to one file
// that cannot be copied or removed.
class SelectionFsError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One file to copy into the selection folder. Paths stay in the file
// system's own form, so a name that is not valid UTF-8 is still copied.
struct CopyMatch {
  NativePath source;  // the found file
  NativePath name;    // its own name, also its name in the selection folder
  QString source_path() const { return display_path(source); }
  QString file_name() const { return display_path(name); }
  bool operator==(const CopyMatch &) const = default;
};

// Walks the tree under `root` from the top down, a folder's files before its
// sub-folders, in the order the file system lists them, and calls `on_file`
// with the folder and the name of every regular file. Folders whose path
// contains SELECTION_FOLDER_NAME are left out with everything below them;
// links (to folders or files) are never followed; folders that cannot be read
// are passed over.
void walk_files(const QString &root,
                const std::function<void(const NativePath &folder, const NativePath &name)> &on_file,
                NameForm form = NATIVE_NAME_FORM);

// The copy step's search. For each link in `links`, in that order, every
// regular file under the album's search root whose base name is that of the
// link's mapped file name, in walk order; links without a mapped name find
// nothing. The tree is walked once for all links. Names from `names` are only
// compared, never made into paths.
std::vector<CopyMatch> find_copy_matches(const QString &album_folder, const QStringList &links, const NameMap &names,
                                         NameForm form = NATIVE_NAME_FORM);

// Copies matches into one album's selection folder, never overwriting and
// never writing through a selection folder that is a link.
class SelectionCopier final {
 public:
  // Makes the selection folder unless it exists. When that fails, or the
  // folder is a link, every copy fails with that error.
  explicit SelectionCopier(const QString &album_folder, CopyFault fault = {});

  // Copied (with its times and permission bits), Existed (the destination
  // was there: counts as copied, left as it is) or Failed (nothing is left at
  // the destination).
  CopyOutcome copy(const CopyMatch &match) const;
  QString folder() const { return folder_path_; }

 private:
  QString folder_path_;
  std::optional<OpenFolder> folder_;
  FsError open_error_;
  CopyFault fault_;
};

// What the remove step uses of the world: the system's trash (a seam for
// tests; returns false where there is none) and how names compare.
struct RemoveTools {
  std::function<bool(const QString &path)> move_to_trash;  // empty: QFile::moveToTrash
  NameForm form = NATIVE_NAME_FORM;
};

struct RemoveFailure {
  QString path;
  QString error;
};

struct RemoveOutcome {
  int removed = 0;   // files taken out of the selection folder
  int to_trash = 0;  // of those, into the system's trash; the rest into REMOVED_FOLDER_NAME
  QStringList kept;  // files of a removed base name left alone: changed since copied, or not copied by us
  std::vector<RemoveFailure> failures;
  QStringList forget;  // names whose copy record describes no file any more
  QStringList taken_out;  // the names taken out, as given
};

// The remove step's file work. Takes out of the album's selection folder
// every regular file directly inside it whose base name is one of `bases`
// and that is still the copy `records` says was made (same size and
// modification time): into the system's trash, or where there is none into
// the sub-folder REMOVED_FOLDER_NAME, never replacing anything there.
// Nothing happens when the folder is missing or is a link. Throws
// SelectionFsError when the folder exists but cannot be listed.
RemoveOutcome remove_unselected(const QString &album_folder, const QSet<QString> &bases,
                                const std::vector<SelectionCopy> &records, const RemoveTools &tools = {});

// The stamp of the regular file at `path` (itself no link); none when it is
// missing, is something else, or cannot be read.
std::optional<FileStamp> file_stamp_at(const QString &path);

// The replace step's file work, for copies whose source has changed since
// they were made: each of `copies` whose file in the album's selection folder
// is still as recorded is taken out as the remove step takes files out (the
// trash, or REMOVED_FOLDER_NAME); one that changed since is left and listed
// in `kept`. `forget` names the copies taken out and those whose file is
// gone. Throws SelectionFsError when the folder exists but cannot be opened.
RemoveOutcome take_out_copies(const QString &album_folder, const std::vector<SelectionCopy> &copies,
                              const RemoveTools &tools = {});

}  // namespace kestrin::selection
