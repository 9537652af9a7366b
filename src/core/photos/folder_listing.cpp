#include "core/photos/folder_listing.h"

#include "core/paths/fs_calls.h"
#include "core/paths/native_path.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <utility>
#include <vector>

#if KESTRIN_POSIX_LISTING || KESTRIN_FOLDER_STAMPS
#include <dirent.h>
#include <sys/stat.h>
#include <cerrno>
#include <cstring>
#endif

namespace kestrin {

const QStringList &PHOTO_EXTS() {
  static const QStringList exts = {QStringLiteral(".jpg"), QStringLiteral(".jpeg"), QStringLiteral(".png")};
  return exts;
}

const QStringList &VALID_EXTS() {
  static const QStringList exts = {QStringLiteral(".jpg"),  QStringLiteral(".jpeg"), QStringLiteral(".png"),
                                   QStringLiteral(".webp"), QStringLiteral(".bmp"),  QStringLiteral(".tif"),
                                   QStringLiteral(".tiff")};
  return exts;
}

bool has_ext(const QString &name, const QStringList &exts) {
  // Same answer as lower-casing the name first (the endings are ASCII and no
  // other character lower-cases to one of their letters), without building a
  // lower-cased copy of every name: the grid's recount calls this for every
  // entry of every album folder on each keystroke.
  return std::any_of(exts.begin(), exts.end(), [&](const QString &e) { return name.endsWith(e, Qt::CaseInsensitive); });
}

namespace {

[[noreturn]] void throw_unreadable(const QString &folder, const QString &reason) {
  throw FolderListError(QStringLiteral("không đọc được thư mục %1: %2").arg(folder, reason).toStdString());
}

}  // namespace

QStringList list_entry_names(const QString &folder) {
  QStringList names;
#if KESTRIN_POSIX_LISTING
  // readdir gives names without a stat per entry and, unlike QDir, tells an
  // unreadable folder apart from an empty one.
  const QByteArray native = native_path_bytes(folder);
  DIR *dir = ::opendir(native.constData());
  if (dir == nullptr) throw_unreadable(folder, QString::fromLocal8Bit(std::strerror(errno)));
  while (const dirent *entry = ::readdir(dir)) {
    const char *n = entry->d_name;
    if (n[0] == '.' && (n[1] == '\0' || (n[1] == '.' && n[2] == '\0'))) continue;
    // A name that is not valid in the file system's encoding (Latin-1 names
    // from an old camera card) would come back as another name that no file
    // carries: it is left out, and the file is never touched.
    const QByteArray bytes = QByteArray::fromRawData(n, static_cast<qsizetype>(std::strlen(n)));
    if (!round_trips(bytes)) continue;
    names << QFile::decodeName(bytes);
  }
  ::closedir(dir);
#else
  // Not QDir nor QFileInfo::isReadable: on Windows both take a folder whose
  // access is denied for an empty one. The directory iterator reports the
  // failure to open the folder, and any failure part-way through.
  std::error_code error;
  std::filesystem::directory_iterator it(native_fs_path(folder), error);
  const std::filesystem::directory_iterator end;
  for (; !error && it != end; it.increment(error)) {
    const std::filesystem::path name = it->path().filename();
    const QString text = qstring_from_fs_path(name);
    // Left out as above when the name would not lead back to its entry.
    if (native_fs_path(text).native() != name.native()) continue;
    names << text;
  }
  if (error) throw_unreadable(folder, QString::fromLocal8Bit(error.message().c_str()));
#endif
  return names;
}

std::optional<FolderStamp> folder_stamp(const QString &folder) {
#if KESTRIN_FOLDER_STAMPS
  struct stat st {};
  if (::stat(native_path_bytes(folder).constData(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
  const auto ns = [](const timespec &t) { return std::int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec; };
  return FolderStamp{ns(st.st_mtim), ns(st.st_ctim), static_cast<std::uint64_t>(st.st_dev),
                     static_cast<std::uint64_t>(st.st_ino)};
#else
  Q_UNUSED(folder);
  return std::nullopt;
#endif
}

void sort_by_code_point(QStringList &texts) {
  // UTF-16 order differs from code point order above U+D800; compare as UCS-4,
  // converting each text once.
  std::vector<std::pair<QList<uint>, QString>> keyed;
  keyed.reserve(static_cast<std::size_t>(texts.size()));
  for (const QString &t : texts) keyed.emplace_back(t.toUcs4(), t);
  std::sort(keyed.begin(), keyed.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
  for (qsizetype i = 0; i < texts.size(); ++i) texts[i] = keyed[static_cast<std::size_t>(i)].second;
}

QStringList list_valid_photo_paths(const QString &folder) {
  const QDir dir(folder);
  QStringList paths;
  for (const QString &name : list_entry_names(folder)) {
    if (has_ext(name, VALID_EXTS())) paths << dir.filePath(name);
  }
  sort_by_code_point(paths);
  return paths;
}

}  // namespace kestrin
