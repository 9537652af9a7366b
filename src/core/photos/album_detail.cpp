/*
 * Turns an album's name, folders and photo names into what the detail view shows, with no widgets
 * involved. build_detail_items puts the final-folder tile first only when that folder exists.
 * get_final_files lists the final folder's photos through list_photo_names, and
 * final_folder_status maps that list to a status.
 */
#include "core/photos/album_detail.h"

#include "core/catalog/album_record.h"
#include "core/photos/album_scan.h"

#include <QDir>
#include <QFileInfo>

namespace kestrin {

QString detail_title(const QString &name, std::int64_t count) {
  // QString::toUpper applies the special casings too, so one letter may grow
  // into several.
  return QStringLiteral("%1  \u2014  %2 ảnh").arg(name.toUpper()).arg(count);
}

std::vector<DetailItem> build_detail_items(const QString &album_folder, const QString &final_path,
                                           const QStringList &photo_names) {
  std::vector<DetailItem> items;
  // The extra slot is for the final-folder tile, which may or may not be added.
  items.reserve(static_cast<std::size_t>(photo_names.size()) + 1);
  if (!final_path.isEmpty() && QFileInfo::exists(final_path)) items.push_back({DetailItem::FINAL_FOLDER, final_path});
  const QDir dir(album_folder);
  for (const QString &name : photo_names) items.push_back({DetailItem::NORMAL_IMAGE, dir.filePath(name)});
  return items;
}

QStringList get_final_files(const QString &folder) {
  if (folder.isEmpty() || !QFileInfo::exists(folder)) return {};
  QStringList paths = list_photo_names(folder);
  const QDir dir(folder);
  // Each name is replaced in place by its path joined to the folder.
  for (QString &name : paths) name = dir.filePath(name);
  return paths;
}

int final_folder_status(const QStringList &final_files) {
  return final_files.isEmpty() ? STATUS_IN_PROGRESS : STATUS_FINISHED;
}

}  // namespace kestrin
