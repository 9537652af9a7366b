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

void close_fd(int fd) {
#if defined(Q_OS_WIN)
  ::_close(fd);
#else
  ::close(fd);
#endif
}

}  // namespace

RegularFile RegularFile::open(const QString &path, QString *error) {
  const auto fail = [&](const QString &reason) {
    if (error) *error = QStringLiteral("%1: %2").arg(path, reason);
    return RegularFile();
  };
  if (path.isEmpty()) return fail(QStringLiteral("no path"));
#if defined(Q_OS_WIN)
  // Windows has no FIFOs in folders; a folder cannot be opened as a file.
  const int fd = ::_wopen(reinterpret_cast<const wchar_t *>(path.utf16()), _O_RDONLY | _O_BINARY);
  if (fd < 0) return fail(system_reason(errno));
  struct _stat64 st {};
  if (::_fstat64(fd, &st) != 0 || (st.st_mode & _S_IFMT) != _S_IFREG) {
    close_fd(fd);
    return fail(QStringLiteral("not a regular file"));
  }
  return RegularFile(fd);
#else
  // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
  // The kind is checked on what was opened, so nothing can be swapped in
  // between a check and the open.
  const int fd = ::open(native_path_bytes(path).constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return fail(system_reason(errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close_fd(fd);
    return fail(QStringLiteral("not a regular file"));
  }
  // Back to ordinary blocking reads (regular files ignore the flag anyway).
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return RegularFile(fd);
#endif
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
