#include "core/photos/album_scan.h"

#include "core/photos/folder_listing.h"
#include "core/photos/thumbnail.h"

#include <QDateTime>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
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

}  // namespace

std::optional<AlbumCount> recount_album(const AlbumFolders &folders) {
  AlbumCount result{folders.id, 0, 0};
  try {
    if (!folder_missing(folders.path)) result.count = list_photo_names(*folders.path).size();
    if (!folder_missing(folders.final_path)) {
      const QStringList names = list_entry_names(*folders.final_path);
      const bool has_photo =
          std::any_of(names.begin(), names.end(), [](const QString &n) { return has_ext(n, PHOTO_EXTS()); });
      result.paid = has_photo ? 1 : 0;
    }
  } catch (const FolderListError &) {
    return std::nullopt;
  }
  return result;
}

void refresh_final_status(DBManager &db) {
  std::vector<AlbumCount> counts;
  for (const AlbumFolders &folders : db.read_album_folders()) {
    if (auto count = recount_album(folders)) counts.push_back(*count);
  }
  db.write_album_counts(counts);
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
  const QDate modified = QFileInfo(cover).lastModified().toLocalTime().date();
  return album_date_text(get_exif_date(cover), QDate::currentDate(), modified);
}

}  // namespace kestrin
