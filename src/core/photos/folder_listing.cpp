#include "core/photos/folder_listing.h"

#include "core/paths/native_path.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>

#include <algorithm>
#include <utility>
#include <vector>

#if defined(Q_OS_UNIX)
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

QStringList list_entry_names(const QString &folder) {
  QStringList names;
#if defined(Q_OS_UNIX)
  // readdir gives names without a stat per entry and, unlike QDir, tells an
  // unreadable folder apart from an empty one.
  const QByteArray native = native_path_bytes(folder);
  DIR *dir = ::opendir(native.constData());
  if (dir == nullptr) {
    throw FolderListError(QStringLiteral("không đọc được thư mục %1: %2")
                              .arg(folder, QString::fromLocal8Bit(std::strerror(errno)))
                              .toStdString());
  }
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
  const QFileInfo info(folder);
  if (!info.isDir() || !info.isReadable())
    throw FolderListError(QStringLiteral("không đọc được thư mục %1").arg(folder).toStdString());
  QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
  while (it.hasNext()) {
    it.next();
    names << it.fileName();
  }
#endif
  return names;
}

std::optional<FolderStamp> folder_stamp(const QString &folder) {
#if defined(Q_OS_LINUX)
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
