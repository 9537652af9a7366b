#include "core/selection/selection_files.h"

#include <QDir>
#include <QHash>
#include <QSet>

#include <filesystem>
#include <system_error>
#include <utility>

#if !defined(Q_OS_UNIX)
#error "the selection engine needs POSIX file calls (openat, futimens, O_NOFOLLOW)"
#endif

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

namespace kestrin::selection {

namespace {

QString error_text(int err) {
  return QString::fromLocal8Bit(std::strerror(err));
}

QByteArray join(const QByteArray &folder, const QByteArray &name) {
  return folder.endsWith('/') ? folder + name : folder + '/' + name;
}

bool is_dot_entry(const char *n) {
  return n[0] == '.' && (n[1] == '\0' || (n[1] == '.' && n[2] == '\0'));
}

// The entry's type without following a link; DT_UNKNOWN from file systems
// that do not fill d_type is resolved with one lstat.
unsigned char entry_type(DIR *dir, const dirent *entry) {
  if (entry->d_type != DT_UNKNOWN) return entry->d_type;
  struct stat st {};
  if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) return DT_UNKNOWN;
  if (S_ISDIR(st.st_mode)) return DT_DIR;
  if (S_ISREG(st.st_mode)) return DT_REG;
  return DT_UNKNOWN;
}

// Retries a call interrupted by a signal.
template <typename F>
auto no_eintr(F f) {
  decltype(f()) r;
  do r = f();
  while (r < 0 && errno == EINTR);
  return r;
}

class Fd {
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

// Writes all of `source` into `target`.
bool copy_bytes(int source, int target) {
  std::array<char, 256 * 1024> buffer{};
  for (;;) {
    const ssize_t got = no_eintr([&] { return ::read(source, buffer.data(), buffer.size()); });
    if (got < 0) return false;
    if (got == 0) return true;
    for (ssize_t done = 0; done < got;) {
      const ssize_t put =
          no_eintr([&] { return ::write(target, buffer.data() + done, static_cast<size_t>(got - done)); });
      if (put < 0) return false;
      done += put;
    }
  }
}

#if defined(__APPLE__)
const timespec &atime(const struct stat &st) {
  return st.st_atimespec;
}
const timespec &mtime(const struct stat &st) {
  return st.st_mtimespec;
}
#else
const timespec &atime(const struct stat &st) {
  return st.st_atim;
}
const timespec &mtime(const struct stat &st) {
  return st.st_mtim;
}
#endif

}  // namespace

void walk_files(const QString &root,
                const std::function<void(const QByteArray &folder, const QByteArray &name)> &on_file) {
  const QByteArray skip = QFile::encodeName(SELECTION_FOLDER_NAME);
  std::vector<QByteArray> pending{QFile::encodeName(root)};
  bool top = true;
  while (!pending.empty()) {
    const QByteArray folder = std::move(pending.back());
    pending.pop_back();
    // The root is opened as given (it may sit behind a link); every folder
    // below it only when it is itself no link.
    const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (top ? 0 : O_NOFOLLOW);
    top = false;
    // A selection folder is never searched, nor anything below it.
    if (folder.contains(skip)) continue;
    const int fd = no_eintr([&] { return ::open(folder.constData(), flags); });
    if (fd < 0) continue;
    DIR *dir = ::fdopendir(fd);
    if (dir == nullptr) {
      ::close(fd);
      continue;
    }
    std::vector<QByteArray> sub_folders;
    while (const dirent *entry = ::readdir(dir)) {
      if (is_dot_entry(entry->d_name)) continue;
      const unsigned char type = entry_type(dir, entry);
      if (type == DT_DIR) {
        sub_folders.push_back(join(folder, QByteArray(entry->d_name)));
      } else if (type == DT_REG) {
        on_file(folder, QByteArray(entry->d_name));
      }
    }
    ::closedir(dir);
    // Depth first, sub-folders in listing order.
    for (auto it = sub_folders.rbegin(); it != sub_folders.rend(); ++it) pending.push_back(std::move(*it));
  }
}

std::vector<CopyMatch> find_copy_matches(const QString &album_folder, const QStringList &links, const NameMap &names) {
  // Base name -> the positions of the links looking for it. Several links may
  // share a base name; each gets its own matches, as separate searches would.
  QHash<QString, std::vector<qsizetype>> wanted;
  for (qsizetype i = 0; i < links.size(); ++i) {
    const auto name = names.constFind(links[i]);
    if (name == names.constEnd()) continue;
    wanted[base_name(*name)].push_back(i);
  }
  if (wanted.isEmpty()) return {};

  std::vector<std::vector<CopyMatch>> per_link(static_cast<std::size_t>(links.size()));
  walk_files(search_root(album_folder), [&](const QByteArray &folder, const QByteArray &name) {
    const auto hit = wanted.constFind(base_name(QFile::decodeName(name)));
    if (hit == wanted.constEnd()) return;
    const CopyMatch match{join(folder, name), name};
    for (const qsizetype i : *hit) per_link[static_cast<std::size_t>(i)].push_back(match);
  });

  std::vector<CopyMatch> matches;
  for (auto &found : per_link) {
    for (auto &m : found) matches.push_back(std::move(m));
  }
  return matches;
}

RemoveResult remove_unselected(const QString &album_folder, const QStringList &removed_links, const NameMap &names) {
  QSet<QString> removed_bases;
  for (const QString &link : removed_links) {
    const auto name = names.constFind(link);
    if (name != names.constEnd()) removed_bases.insert(base_name(*name));
  }
  if (removed_bases.isEmpty()) return {};

  const QByteArray folder = QFile::encodeName(selection_folder(album_folder));
  // Opened without following a link: a selection folder that points
  // elsewhere is left alone, like a missing one.
  Fd fd(no_eintr([&] { return ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC); }));
  if (fd.get() < 0) {
    if (errno == ENOENT || errno == ENOTDIR || errno == ELOOP) return {};
    throw SelectionFsError(QStringLiteral("%1: %2").arg(QFile::decodeName(folder), error_text(errno)).toStdString());
  }
  // A second descriptor for the listing, so unlinkat keeps its own.
  const int list_fd = ::dup(fd.get());
  DIR *dir = list_fd < 0 ? nullptr : ::fdopendir(list_fd);
  if (dir == nullptr) {
    const int err = errno;
    if (list_fd >= 0) ::close(list_fd);
    throw SelectionFsError(QStringLiteral("%1: %2").arg(QFile::decodeName(folder), error_text(err)).toStdString());
  }
  std::vector<QByteArray> doomed;
  while (const dirent *entry = ::readdir(dir)) {
    if (is_dot_entry(entry->d_name) || entry_type(dir, entry) != DT_REG) continue;
    if (removed_bases.contains(base_name(QFile::decodeName(entry->d_name)))) doomed.emplace_back(entry->d_name);
  }
  ::closedir(dir);

  RemoveResult result;
  for (const QByteArray &name : doomed) {
    if (::unlinkat(fd.get(), name.constData(), 0) == 0) {
      ++result.deleted;
    } else {
      result.failures.push_back({QFile::decodeName(join(folder, name)), error_text(errno)});
    }
  }
  return result;
}

SelectionCopier::SelectionCopier(const QString &album_folder)
    : folder_(QFile::encodeName(selection_folder(album_folder))) {
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(folder_.toStdString()), ec);
  if (ec) {
    throw SelectionFsError(QStringLiteral("%1: %2")
                               .arg(QFile::decodeName(folder_), QString::fromLocal8Bit(ec.message().c_str()))
                               .toStdString());
  }
  // Held open for the whole step: every copy is made inside this very folder,
  // and a folder that is a link is not written through.
  fd_ = no_eintr([&] { return ::open(folder_.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC); });
  if (fd_ < 0) open_error_ = errno;
}

SelectionCopier::~SelectionCopier() {
  if (fd_ >= 0) ::close(fd_);
}

std::optional<QString> SelectionCopier::copy(const CopyMatch &match) {
  if (fd_ < 0) return QStringLiteral("%1: %2").arg(QFile::decodeName(folder_), error_text(open_error_));
  const char *name = match.name.constData();
  struct stat existing {};
  if (::fstatat(fd_, name, &existing, AT_SYMLINK_NOFOLLOW) == 0) return std::nullopt;

  // O_NONBLOCK: should the source have become a pipe since the walk, opening
  // it must not hang; it is refused below.
  Fd source(no_eintr([&] { return ::open(match.source.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC); }));
  if (source.get() < 0) return error_text(errno);
  struct stat st {};
  if (::fstat(source.get(), &st) != 0) return error_text(errno);
  if (!S_ISREG(st.st_mode)) return QStringLiteral("not a regular file");

  // O_EXCL: never overwrite, also when a file appeared since the check.
  Fd target(no_eintr(
      [&] { return ::openat(fd_, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR); }));
  if (target.get() < 0) {
    if (errno == EEXIST) return std::nullopt;
    return error_text(errno);
  }
  const std::array<timespec, 2> times{atime(st), mtime(st)};
  const bool ok = copy_bytes(source.get(), target.get()) && ::fchmod(target.get(), st.st_mode & 07777) == 0 &&
                  ::futimens(target.get(), times.data()) == 0;
  int err = errno;
  if (ok) {
    if (::close(target.release()) == 0) return std::nullopt;
    err = errno;
  }
  // No half-written copy stays behind: it would count as copied from now on.
  ::unlinkat(fd_, name, 0);
  return error_text(err);
}

}  // namespace kestrin::selection
