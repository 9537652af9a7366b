#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>
#include <vector>

// What the album detail view shows, without widgets: its title, its tiles and
// the final folder's status rule.
namespace kestrin {

// One tile of the detail grid, as stored on its list item.
struct DetailItem {
  static inline const QString FINAL_FOLDER = QStringLiteral("final_folder");
  static inline const QString NORMAL_IMAGE = QStringLiteral("normal_image");

  QString type;
  QString path;  // the final folder, or the photo's absolute path

  bool operator==(const DetailItem &) const = default;
};

// "{NAME}  —  {count} ảnh": the name in upper case with full Unicode case
// mapping (ả → Ả, ß → SS), two spaces either side of an em dash.
QString detail_title(const QString &name, std::int64_t count);

// The tiles in display order: the final folder first when its path is set and
// exists, then one per photo name, each joined to the album folder.
std::vector<DetailItem> build_detail_items(const QString &album_folder, const QString &final_path,
                                           const QStringList &photo_names);

// Full paths of the PHOTO_EXTS entries of a final folder, in listing order;
// empty when the path is empty or does not exist. Throws FolderListError when
// the folder exists but cannot be listed.
QStringList get_final_files(const QString &folder);

// An album is finished (1) once its final folder holds a photo, else in
// post-production (0).
int final_folder_status(const QStringList &final_files);

}  // namespace kestrin
