#pragma once

// The few file-system calls the selection engine needs, each made so that no
// link is followed or written through: POSIX calls relative to an open
// folder (openat and friends) on Linux and macOS, handle-based calls on
// Windows. Everything above this header is the same on every platform.

#include <QString>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

namespace kestrin::selection {

// A path or a name in the file system's own form: bytes on Linux and macOS,
// UTF-16 on Windows. Made from a QString only through native_fs_path.
using NativePath = std::filesystem::path;

// The path as text, for messages and for comparing names.
QString display_path(const NativePath &path);
// Whether a name read from a folder is given back unchanged by
// native_fs_path(display_path(name)). On Linux a name that is not valid UTF-8
// is not.
bool name_round_trips(const NativePath &name);

enum class FsErrorKind { NoSpace, Denied, ReadOnly, Missing, NotRegular, Link, Exists, Other };

struct FsError {
  FsErrorKind kind = FsErrorKind::Other;
  QString text;  // the system's own words
};

// What tells a copy as made from the file it may have become.
struct FileStamp {
  std::int64_t size = 0;
  std::int64_t mtime_ns = 0;  // modification time, nanoseconds since 1970 UTC
  bool operator==(const FileStamp &) const = default;
};

enum class EntryKind { File, Folder, Other };  // a link is Other, whatever it points to

struct FolderEntry {
  NativePath name;
  EntryKind kind = EntryKind::Other;
};

struct CopyOutcome {
  enum class Result { Copied, Existed, Failed };
  Result result = Result::Failed;
  FsError error;     // Failed
  FileStamp copy;    // Copied: the copy as it stands once closed
  FileStamp source;  // Copied: the source as it was read
};

// A test seam: asked once the target exists and before its bytes are
// written; an error fails the copy right there, as a full disk would.
using CopyFault = std::function<std::optional<FsError>(const NativePath &source, const NativePath &name)>;

// A folder held open, so that every name below is looked up inside this very
// folder even when a link is swapped in for it meanwhile (on Windows the
// folder cannot be renamed or deleted while it is held).
class OpenFolder final {
 public:
  // Opens a folder. With `follow_link` false, a path that is itself a link
  // fails with FsErrorKind::Link.
  static std::optional<OpenFolder> open(const NativePath &path, bool follow_link, FsError *error);

  OpenFolder(OpenFolder &&other) noexcept;
  OpenFolder &operator=(OpenFolder &&other) noexcept;
  ~OpenFolder();
  OpenFolder(const OpenFolder &) = delete;
  OpenFolder &operator=(const OpenFolder &) = delete;

  const NativePath &path() const { return path_; }

  // The sub-folder `name`, made first when `create` is set and it is
  // missing; never a link.
  std::optional<OpenFolder> sub_folder(const NativePath &name, bool create, FsError *error) const;
  // The folder's entries in the order the file system lists them, without
  // "." and "..", each one's kind read without following a link.
  bool list(std::vector<FolderEntry> &entries, FsError *error) const;
  // The stamp of the regular file `name`; none for anything else, a link
  // included, or when it cannot be read.
  std::optional<FileStamp> file_stamp(const NativePath &name) const;
  // Whether anything is there under `name` (a dangling link included).
  bool has_entry(const NativePath &name) const;
  // Copies the regular file at `source` (itself no link, checked on what was
  // opened) to a new entry `name` here, with its access and modification
  // times and its permission bits. Never replaces an entry: an existing one
  // gives Existed. A copy that fails leaves nothing behind.
  CopyOutcome copy_in(const NativePath &source, const NativePath &name, const CopyFault &fault = {}) const;
  // Moves the entry `name` into `to` as `new_name`, never replacing an entry
  // there (FsErrorKind::Exists).
  bool move_entry(const NativePath &name, const OpenFolder &to, const NativePath &new_name, FsError *error) const;

 private:
  OpenFolder(NativePath path, std::intptr_t handle) : path_(std::move(path)), handle_(handle) {}
  void close();

  NativePath path_;
  std::intptr_t handle_ = -1;
};

}  // namespace kestrin::selection
