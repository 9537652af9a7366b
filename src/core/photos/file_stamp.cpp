/*
 * Reads a regular file's size and last-write time through std::filesystem into a FileStamp in
 * milliseconds since 1970, rounds those times down to whole seconds, and hashes a file's bytes
 * with MD5 through QCryptographicHash.
 */
#include "core/photos/file_stamp.h"

#include "core/paths/native_path.h"

#include <QCryptographicHash>
#include <QFile>

#include <chrono>
#include <filesystem>
#include <system_error>

namespace kestrin {

// Rounds toward minus infinity, not toward zero: 1999 gives 1, -1 gives -((1 + 999) / 1000) = -1,
// and -1001 gives -2.
std::int64_t whole_seconds(std::int64_t ms) {
  return ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000);
}

std::int64_t FileStamp::modified_s() const {
  return whole_seconds(modified_ms);
}

std::optional<FileStamp> file_stamp(const QString &path) {
  namespace fs = std::filesystem;
  const fs::path native = native_fs_path(path);
  std::error_code ec;
  if (!fs::is_regular_file(native, ec) || ec) return std::nullopt;
  const auto size = fs::file_size(native, ec);
  if (ec) return std::nullopt;
  const fs::file_time_type written = fs::last_write_time(native, ec);
  if (ec) return std::nullopt;
  // The file clock's epoch differs between platforms; the system clock's is 1970.
  const auto since_1970 = std::chrono::file_clock::to_sys(written).time_since_epoch();
  FileStamp stamp;
  stamp.size = static_cast<std::int64_t>(size);
  // Floored, not truncated, so a time before 1970 also rounds to the earlier millisecond.
  stamp.modified_ms = std::chrono::floor<std::chrono::milliseconds>(since_1970).count();
  return stamp;
}

QString local_md5(const QString &path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  QCryptographicHash hash(QCryptographicHash::Md5);
  if (!hash.addData(&file)) return {};
  return QString::fromLatin1(hash.result().toHex());
}

}  // namespace kestrin
