#include "core/photos/album_scan.h"

#include "core/photos/folder_listing.h"
#include "core/photos/thumbnail.h"

#include <QDateTime>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <chrono>
#include <vector>

namespace kestrin {

QStringList list_photo_names(const QString &folder) {
  QStringList photos;
  for (const QString &name : list_entry_names(folder)) {
    if (has_ext(name, PHOTO_EXTS())) photos << name;
  }
  return photos;
}

namespace {

bool folder_missing(const std::optional<QString> &path) { return !path || path->isEmpty() || !QFileInfo::exists(*path); }

qsizetype count_photos(const QString &folder) {
  const QStringList names = list_entry_names(folder);
  return std::count_if(names.begin(), names.end(), [](const QString &n) { return has_ext(n, PHOTO_EXTS()); });
}

std::int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

qsizetype RecountCache::count_photos(const QString &folder) {
  ++listings_;
  return kestrin::count_photos(folder);
}

qsizetype RecountCache::photo_count(const QString &folder) {
  // Stamped before the listing: a change during the listing moves the
  // folder's times past the stamp kept, so the next recount lists it again.
  const std::optional<FolderStamp> stamp = folder_stamp(folder);
  if (!stamp) {
    entries_.remove(folder);
    return QFileInfo::exists(folder) ? count_photos(folder) : 0;
  }
  if (const auto it = entries_.constFind(folder); it != entries_.constEnd() && it->stamp == *stamp) return it->count;
  const std::int64_t listed_at = now_ns();
  const qsizetype count = count_photos(folder);
  // Times in the future count as racy as well.
  if (std::max(stamp->modified_ns, stamp->changed_ns) < listed_at - racy_window_ns_) {
    entries_.insert(folder, {*stamp, count});
  } else {
    entries_.remove(folder);
  }
  return count;
}

std::optional<AlbumCount> recount_album(const AlbumFolders &folders, RecountCache *cache) {
  AlbumCount result{folders.id, 0, 0};
  // The cache tells a missing folder by its one stat.
  const auto photos = [cache](const std::optional<QString> &folder) -> qsizetype {
    if (cache) return folder && !folder->isEmpty() ? cache->photo_count(*folder) : 0;
    return folder_missing(folder) ? 0 : count_photos(*folder);
  };
  try {
    result.count = photos(folders.path);
    result.paid = photos(folders.final_path) > 0 ? 1 : 0;
  } catch (const FolderListError &) {
    return std::nullopt;
  }
  return result;
}

void refresh_final_status(DBManager &db, RecountCache *cache) {
  std::vector<AlbumCount> changed;
  for (const AlbumFolders &folders : db.read_album_folders()) {
    const std::optional<AlbumCount> count = recount_album(folders, cache);
    if (count && (folders.count != count->count || folders.paid != count->paid)) changed.push_back(*count);
  }
  db.write_album_counts(changed);
}

std::optional<QString> get_exif_date(const QString &path) { return read_exif_date_text(path); }

QString album_date_text(const std::optional<QString> &exif_date, const QDate &today, const QDate &file_modified) {
  static const QString format = QStringLiteral("dd/MM/yyyy");
  if (!exif_date || exif_date->isEmpty()) return file_modified.toString(format);
  // "%Y:%m:%d": four-digit year, one- or two-digit month and day, nothing else.
  static const QRegularExpression pattern(QStringLiteral("^([0-9]{4}):([0-9]{1,2}):([0-9]{1,2})$"));
  const QString day_part = exif_date->section(QLatin1Char(' '), 0, 0);
  const QRegularExpressionMatch m = pattern.match(day_part);
  if (m.hasMatch()) {
    const QDate date(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    // QDate has no year 0, so 0000:00:00 is refused here as well.
    if (date.isValid() && m.captured(1).toInt() > 0) return date.toString(format);
  }
  return today.toString(format);
}

QString album_date_for_cover(const QString &cover) {
  const QDate today = QDate::currentDate();
  const QDate modified = QFileInfo(cover).lastModified().toLocalTime().date();
  // A file whose time cannot be read (gone since the listing) dates the
  // album today rather than leaving it without a date.
  return album_date_text(get_exif_date(cover), today, modified.isValid() ? modified : today);
}

}  // namespace kestrin
