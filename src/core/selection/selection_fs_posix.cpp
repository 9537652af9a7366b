// The selection engine's file calls on Linux and macOS: every name is looked
// up relative to an open folder and never through a link, so nothing swapped
// in between a check and an open is followed.
#include "core/selection/selection_fs.h"

#if !defined(_WIN32)

#include "core/paths/native_path.h"

#include <QFile>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>

namespace kestrin::selection {

namespace {

FsError error_of(int err) {
  FsErrorKind kind = FsErrorKind::Other;
  switch (err) {
    case ENOSPC:
    case EDQUOT:
      kind = FsErrorKind::NoSpace;
      break;
    case EACCES:
    case EPERM:
      kind = FsErrorKind::Denied;
      break;
    case EROFS:
      kind = FsErrorKind::ReadOnly;
      break;
    case ENOENT:
    case ENOTDIR:
      kind = FsErrorKind::Missing;
      break;
    case ELOOP:
      kind = FsErrorKind::Link;
      break;
    case EEXIST:
      kind = FsErrorKind::Exists;
      break;
    default:
      break;
  }
  return {kind, QString::fromLocal8Bit(std::strerror(err))};
}

void set(FsError *out, FsError error) {
  if (out != nullptr) *out = std::move(error);
}

// Opening a link with O_NOFOLLOW | O_DIRECTORY fails with ENOTDIR on Linux
// and ELOOP elsewhere: say which it was.
FsError folder_error(int err, int dir, const char *name) {
  struct stat st {};
  if ((err == ENOTDIR || err == ELOOP) && ::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
    return {FsErrorKind::Link, QString::fromLocal8Bit(std::strerror(ELOOP))};
  }
  return error_of(err);
}

// Retries a call interrupted by a signal.
template <typename F>
auto no_eintr(F f) {
  decltype(f()) r;
  do r = f();
  while (r < 0 && errno == EINTR);
  return r;
}

class Fd final {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd &) = delete;
  Fd &operator=(const Fd &) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

#if defined(__APPLE__)
const timespec &atime_of(const struct stat &st) {
  return st.st_atimespec;
}
const timespec &mtime_of(const struct stat &st) {
  return st.st_mtimespec;
}
#else
const timespec &atime_of(const struct stat &st) {
  return st.st_atim;
}
const timespec &mtime_of(const struct stat &st) {
  return st.st_mtim;
}
#endif

FileStamp stamp_of(const struct stat &st) {
  const timespec &m = mtime_of(st);
  return {static_cast<std::int64_t>(st.st_size),
          static_cast<std::int64_t>(m.tv_sec) * 1'000'000'000 + static_cast<std::int64_t>(m.tv_nsec)};
}

bool is_dot_entry(const char *n) {
  return n[0] == '.' && (n[1] == '\0' || (n[1] == '.' && n[2] == '\0'));
}

// Writes all of `source` into `target`.
bool copy_bytes(int source, int target) {
  constexpr std::size_t SIZE = std::size_t{256} * 1024;
  const auto buffer = std::make_unique<char[]>(SIZE);
  for (;;) {
    const ssize_t got = no_eintr([&] { return ::read(source, buffer.get(), SIZE); });
    if (got < 0) return false;
    if (got == 0) return true;
    for (ssize_t done = 0; done < got;) {
      const ssize_t put =
          no_eintr([&] { return ::write(target, buffer.get() + done, static_cast<std::size_t>(got - done)); });
      if (put < 0) return false;
      done += put;
    }
  }
}

// renameat that never replaces what is at the target.
int rename_no_replace(int from_dir, const char *from, int to_dir, const char *to) {
#if defined(__linux__) && defined(RENAME_NOREPLACE)
  if (::renameat2(from_dir, from, to_dir, to, RENAME_NOREPLACE) == 0) return 0;
  // File systems without the flag fall through to the check below.
  if (errno != EINVAL && errno != ENOSYS) return -1;
#elif defined(__APPLE__)
  if (::renameatx_np(from_dir, from, to_dir, to, RENAME_EXCL) == 0) return 0;
  if (errno != ENOTSUP) return -1;
#endif
  struct stat st {};
  if (::fstatat(to_dir, to, &st, AT_SYMLINK_NOFOLLOW) == 0) {
    errno = EEXIST;
    return -1;
  }
  return ::renameat(from_dir, from, to_dir, to);
}

}  // namespace

QString display_path(const NativePath &path) {
  return QFile::decodeName(QByteArray::fromStdString(path.native()));
}

bool name_round_trips(const NativePath &name) {
  return round_trips(QByteArray::fromStdString(name.native()));
}

OpenFolder::OpenFolder(OpenFolder &&other) noexcept
    : path_(std::move(other.path_)), handle_(std::exchange(other.handle_, -1)) {}

OpenFolder &OpenFolder::operator=(OpenFolder &&other) noexcept {
  if (this != &other) {
    close();
    path_ = std::move(other.path_);
    handle_ = std::exchange(other.handle_, -1);
  }
  return *this;
}

OpenFolder::~OpenFolder() {
  close();
}

void OpenFolder::close() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
  handle_ = -1;
}

std::optional<OpenFolder> OpenFolder::open(const NativePath &path, bool follow_link, FsError *error) {
  const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (follow_link ? 0 : O_NOFOLLOW);
  const int fd = no_eintr([&] { return ::open(path.c_str(), flags); });
  if (fd < 0) {
    set(error, folder_error(errno, AT_FDCWD, path.c_str()));
    return std::nullopt;
  }
  return OpenFolder(path, fd);
}

std::optional<OpenFolder> OpenFolder::sub_folder(const NativePath &name, bool create, FsError *error) const {
  const int dir = static_cast<int>(handle_);
  if (create && ::mkdirat(dir, name.c_str(), 0777) != 0 && errno != EEXIST) {
    set(error, error_of(errno));
    return std::nullopt;
  }
  const int fd = no_eintr([&] { return ::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC); });
  if (fd < 0) {
    set(error, folder_error(errno, dir, name.c_str()));
    return std::nullopt;
  }
  return OpenFolder(path_ / name, fd);
}

bool OpenFolder::list(std::vector<FolderEntry> &entries, FsError *error) const {
  // A descriptor of its own: a listing reads from its own position.
  const int fd = no_eintr(
      [&] { return ::openat(static_cast<int>(handle_), ".", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC); });
  DIR *dir = fd < 0 ? nullptr : ::fdopendir(fd);
  if (dir == nullptr) {
    const int err = errno;
    if (fd >= 0) ::close(fd);
    set(error, error_of(err));
    return false;
  }
  errno = 0;
  while (const dirent *entry = ::readdir(dir)) {
    if (is_dot_entry(entry->d_name)) continue;
    unsigned char type = entry->d_type;
    // File systems that leave d_type unfilled: one lstat relative to the folder.
    if (type == DT_UNKNOWN) {
      struct stat st {};
      if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
        type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_UNKNOWN;
      }
    }
    const EntryKind kind = type == DT_DIR ? EntryKind::Folder : type == DT_REG ? EntryKind::File : EntryKind::Other;
    entries.push_back({NativePath(entry->d_name), kind});
  }
  const int err = errno;
  ::closedir(dir);
  if (err != 0) {
    set(error, error_of(err));
    return false;
  }
  return true;
}

std::optional<FileStamp> OpenFolder::file_stamp(const NativePath &name) const {
  struct stat st {};
  if (::fstatat(static_cast<int>(handle_), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) {
    return std::nullopt;
  }
  return stamp_of(st);
}

bool OpenFolder::has_entry(const NativePath &name) const {
  struct stat st {};
  // Anything but "not there" counts as there: never write over what cannot be seen.
  return ::fstatat(static_cast<int>(handle_), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT;
}

CopyOutcome OpenFolder::copy_in(const NativePath &source, const NativePath &name, const CopyFault &fault) const {
  CopyOutcome out;
  const auto fail = [&](FsError error) {
    out.result = CopyOutcome::Result::Failed;
    out.error = std::move(error);
    return out;
  };
  const int dir = static_cast<int>(handle_);
  struct stat existing {};
  if (::fstatat(dir, name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0) {
    out.result = CopyOutcome::Result::Existed;
    return out;
  }
  if (errno != ENOENT) return fail(error_of(errno));
  // O_NONBLOCK: should the source have become a pipe since the walk, opening
  // it must not hang; it is refused below, on what was opened.
  Fd src(no_eintr([&] { return ::open(source.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC); }));
  if (src.get() < 0) return fail(error_of(errno));
  struct stat st {};
  if (::fstat(src.get(), &st) != 0) return fail(error_of(errno));
  if (!S_ISREG(st.st_mode)) return fail({FsErrorKind::NotRegular, QStringLiteral("not a regular file")});

  // O_EXCL: never overwrite, also when a file appeared since the check.
  Fd target(no_eintr([&] {
    return ::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR);
  }));
  if (target.get() < 0) {
    if (errno == EEXIST) {
      out.result = CopyOutcome::Result::Existed;
      return out;
    }
    return fail(error_of(errno));
  }
  std::optional<FsError> error;
  if (fault) error = fault(source, name);
  if (!error) {
    const std::array<timespec, 2> times{atime_of(st), mtime_of(st)};
    const bool ok = copy_bytes(src.get(), target.get()) && ::fchmod(target.get(), st.st_mode & 07777) == 0 &&
                    ::futimens(target.get(), times.data()) == 0;
    if (!ok) error = error_of(errno);
    // Delayed write errors (a full disk on a network share) show at close.
    if (!error && ::close(target.release()) != 0) error = error_of(errno);
  }
  if (error) {
    // No half-written copy stays behind: it would count as copied from now on.
    ::unlinkat(dir, name.c_str(), 0);
    return fail(*error);
  }
  const std::optional<FileStamp> made = file_stamp(name);
  if (!made) return fail(error_of(errno));
  out.result = CopyOutcome::Result::Copied;
  out.copy = *made;
  out.source = stamp_of(st);
  return out;
}

bool OpenFolder::move_entry(const NativePath &name, const OpenFolder &to, const NativePath &new_name,
                            FsError *error) const {
  if (rename_no_replace(static_cast<int>(handle_), name.c_str(), static_cast<int>(to.handle_), new_name.c_str()) != 0) {
    set(error, error_of(errno));
    return false;
  }
  return true;
}

}  // namespace kestrin::selection

#endif
