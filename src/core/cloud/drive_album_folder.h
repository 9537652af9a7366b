#pragma once

#include "core/cloud/drive_service.h"

#include <QString>

#include <optional>
#include <vector>

// Drive folders that belong to an album. Two clients may share a name, so an
// album's folder is made with a private mark naming the album's public_id
// (an appProperty) and found again by that mark, never by its name.
namespace kestrin {

inline const QString ALBUM_FOLDER_PROPERTY = QStringLiteral("kestrin_album");

// The folder marked as the album's, not in the trash; none when there is
// none (of several, the first Drive lists).
std::optional<QString> find_album_folder(DriveClient &client, const QString &public_id);

// A new folder named `name` (cleaned) under `parent_id`, marked as the
// album's and made public. Safe to repeat: it names a pre-generated id.
QString create_album_folder(DriveClient &client, const QString &name, const QString &parent_id,
                            const QString &public_id);

// What Drive says of a folder id a catalog holds.
struct DriveFolderState {
  bool usable = false;  // exists, is a folder, is not in the trash
  QString album_mark;   // the public_id it is marked for; empty when unmarked
};
// A folder that Drive does not know (404) is not usable; other failures throw.
DriveFolderState drive_folder_state(DriveClient &client, const QString &folder_id);

// One file of a folder, as a listing gives it.
struct DriveFileEntry {
  QString id;
  QString name;
  qint64 size = -1;  // -1 when Drive gave none
  QString md5;       // md5Checksum, lower-case hex; empty when Drive gave none
};
// Every child of the folder that is neither a folder nor in the trash, page
// after page to the end.
std::vector<DriveFileEntry> list_folder_files(DriveClient &client, const QString &folder_id);

}  // namespace kestrin
