#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <stdexcept>

namespace kestrin {

// A folder that exists but cannot be listed.
class FolderListError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Photo endings, matched against the lower-cased entry name.
const QStringList &PHOTO_EXTS();  // .jpg .jpeg .png
const QStringList &VALID_EXTS();  // .jpg .jpeg .png .webp .bmp .tif .tiff

bool has_ext(const QString &name, const QStringList &exts);

// Names of every entry of a folder (files and folders, hidden ones too), in
// the order the file system gives them. Names only: no per-entry metadata,
// so it stays cheap on folders of thousands of photos. Names that would not
// lead back to their file (not valid UTF-8 on Linux) are left out, so every
// name listed opens the entry it came from. Throws FolderListError
// when the folder cannot be opened for listing.
QStringList list_entry_names(const QString &folder);

// What identifies one state of a folder's entry list: any entry added,
// removed or renamed moves its modification time, and replacing or re-mounting
// the folder changes its identity. Times in nanoseconds since the epoch.
struct FolderStamp {
  std::int64_t modified_ns = 0;
  std::int64_t changed_ns = 0;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  bool operator==(const FolderStamp &) const = default;
};

// The stamp of an existing folder (one stat, following links), or nothing
// when the path is missing, is no folder, cannot be stat'ed, or the platform
// gives no such stamp.
std::optional<FolderStamp> folder_stamp(const QString &folder);

// Sorts texts by Unicode code point (upper case before lower case).
void sort_by_code_point(QStringList &texts);

// Full paths of the entries of `folder` whose name ends with one of
// VALID_EXTS, sorted by code point: what a rescan or a change of source takes
// as the album's photos. Throws FolderListError.
QStringList list_valid_photo_paths(const QString &folder);

}  // namespace kestrin
