#pragma once

#include <QString>

#include <cstdint>
#include <optional>

namespace kestrin {

// A local file's size and modification time, read with one stat, the same on
// every platform: what tells a re-exported photo from the copy sent before.
struct FileStamp {
  std::int64_t size = 0;
  std::int64_t modified_ms = 0;  // since 1970 UTC

  // Whole seconds, rounded down: times are compared to the second, since
  // some file systems keep no finer time (camera cards keep 2 s).
  std::int64_t modified_s() const;
  bool operator==(const FileStamp &) const = default;
};

// The stamp of a regular file (a link is followed); none when it cannot be
// read as one.
std::optional<FileStamp> file_stamp(const QString &path);

// The MD5 of a local file's bytes, lower-case hex (as Drive's md5Checksum);
// empty when it cannot be read.
QString local_md5(const QString &path);

// Whole seconds, rounded down, of milliseconds since 1970 (before 1970 too).
std::int64_t whole_seconds(std::int64_t ms);

}  // namespace kestrin
