#include "core/paths/regular_file.h"

#include "core/paths/native_path.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
#include <cstring>

#if defined(Q_OS_WIN)
#include <io.h>
#else
#include <unistd.h>
#endif

namespace kestrin {

namespace {

QString system_reason(int code) {
  return QString::fromLocal8Bit(std::strerror(code));
}

// The few system calls that differ by platform; everything else below is
// one code path for all of them.
#if defined(Q_OS_WIN)
using FileStatus = struct _stat64;

int open_for_reading(const QString &path) {
  // Windows has no FIFOs in folders, and a folder cannot be opened as a file.
  const std::u16string wide = native_wide_path(path);
  return ::_wopen(reinterpret_cast<const wchar_t *>(wide.c_str()), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
}
int status_of(int fd, FileStatus *status) {
  return ::_fstat64(fd, status);
}
bool is_regular(const FileStatus &status) {
  return (status.st_mode & _S_IFMT) == _S_IFREG;
}
void close_fd(int fd) {
  ::_close(fd);
}
void make_blocking(int) {}
#else
using FileStatus = struct stat;

int open_for_reading(const QString &path) {
  // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
  return ::open(native_path_bytes(path).constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
}
int status_of(int fd, FileStatus *status) {
  return ::fstat(fd, status);
}
bool is_regular(const FileStatus &status) {
  return S_ISREG(status.st_mode);
}
void close_fd(int fd) {
  ::close(fd);
}
// Back to ordinary blocking reads (regular files ignore the flag anyway).
void make_blocking(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
}
#endif

}  // namespace

RegularFile RegularFile::open(const QString &path, QString *error) {
  const auto fail = [&](const QString &reason) {
    if (error) *error = QStringLiteral("%1: %2").arg(path, reason);
    return RegularFile();
  };
  if (path.isEmpty()) return fail(QStringLiteral("no path"));
  const int fd = open_for_reading(path);
  if (fd < 0) return fail(system_reason(errno));
  // The kind is checked on what was opened, so nothing can be swapped in
  // between a check and the open.
  FileStatus status{};
  if (status_of(fd, &status) != 0 || !is_regular(status)) {
    close_fd(fd);
    return fail(QStringLiteral("not a regular file"));
  }
  make_blocking(fd);
  return RegularFile(fd);
}

RegularFile &RegularFile::operator=(RegularFile &&other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) close_fd(fd_);
    fd_ = other.release();
  }
  return *this;
}

RegularFile::~RegularFile() {
  if (fd_ >= 0) close_fd(fd_);
}

int RegularFile::release() {
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

}  // namespace kestrin
