/*
 * Chooses the Drive folder for an album and the originals and finals folders inside it. The order
 * is: a stored id that is not shared, then the folder marked with the album's public_id, then a
 * shared stored folder whose contents prove it is this album's, and finally a new marked folder.
 * adoptable and holds_only give that proof by listing the Drive files and matching them against
 * the local photos by name, size and MD5. Stored child ids are reused only when the chosen album
 * folder is the stored one.
 */
#include "core/upload/album_folder_chain.h"

#include "core/cloud/drive_album_folder.h"
#include "core/photos/file_stamp.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <optional>

namespace kestrin {

namespace {

// An empty stored id counts as none.
bool stored(const std::optional<QString> &id) {
  return id && !id->isEmpty();
}

// True when every file of the Drive folder is one of `names` in `local_folder`
// with the same bytes (size first, then MD5).
bool holds_only(DriveClient &drive, const QString &drive_folder, const QString &local_folder,
                const QStringList &names) {
  const QDir dir(local_folder);
  // An empty Drive folder passes. A file of unknown (negative) size or with no MD5 fails instead
  // of being trusted, and the local MD5 is computed only when the sizes agree, after Drive's value
  // is lower-cased.
  for (const DriveFileEntry &entry : list_folder_files(drive, drive_folder)) {
    if (!names.contains(entry.name)) return false;
    const QString path = dir.filePath(entry.name);
    if (entry.size < 0 || QFileInfo(path).size() != entry.size) return false;
    if (entry.md5.isEmpty() || local_md5(path) != entry.md5.toLower()) return false;
  }
  return true;
}

// Whether the stored album folder, which another album also holds, may be
// taken as this album's (see album_folder_chain, step 3).
bool adoptable(DriveClient &drive, const UploadJobInput &input, const AlbumLocalPhotos &local) {
  const QString folder = *input.drive_album_folder_id;
  const DriveFolderState state = drive_folder_state(drive, folder);
  // A folder that is not usable is never adopted.
  if (!state.usable) return false;
  // Marked: it is whose mark it carries, and never another album's.
  if (!state.album_mark.isEmpty()) return state.album_mark == input.public_id;
  // A child is the stored id when there is one, else the folder of that name inside, if any. A
  // child found neither way is not checked.
  const auto child = [&](const std::optional<QString> &stored_id, const QString &name) -> std::optional<QString> {
    if (stored(stored_id)) return *stored_id;
    return find_folder(drive, name, folder);
  };
  if (const auto originals = child(input.drive_original_folder_id, input.original_folder_name)) {
    if (!holds_only(drive, *originals, input.folder_path, local.originals)) return false;
  }
  if (const auto finals = child(input.drive_final_folder_id, input.edited_folder_name)) {
    if (!holds_only(drive, *finals, input.final_folder_path, local.finals)) return false;
  }
  return true;
}

}  // namespace

AlbumFolderIds album_folder_chain(DriveClient &drive, const UploadJobInput &input, const QString &month_id,
                                  const AlbumLocalPhotos &local) {
  AlbumFolderIds ids;
  bool stored_album = false;
  // Step 1: a stored id that is not shared is used without any Drive lookup.
  if (stored(input.drive_album_folder_id) && !input.drive_album_folder_shared) {
    ids.album = *input.drive_album_folder_id;
    stored_album = true;
  } else if (const auto marked = find_album_folder(drive, input.public_id)) {
    ids.album = *marked;
    stored_album = stored(input.drive_album_folder_id) && *marked == *input.drive_album_folder_id;
  } else if (stored(input.drive_album_folder_id) && adoptable(drive, input, local)) {
    ids.album = *input.drive_album_folder_id;
    stored_album = true;
  } else {
    // Reached when nothing fits, including when no id is stored at all.
    ids.album = create_album_folder(drive, input.album_name, month_id, input.public_id);
  }
  // When the album folder is not the stored one, stored child ids are ignored, and the children
  // are looked up or made by name inside ids.album.
  ids.originals = stored_album && stored(input.drive_original_folder_id)
                      ? *input.drive_original_folder_id
                      : get_or_create_folder(drive, input.original_folder_name, ids.album);
  ids.finals = stored_album && stored(input.drive_final_folder_id)
                   ? *input.drive_final_folder_id
                   : get_or_create_folder(drive, input.edited_folder_name, ids.album);
  return ids;
}

}  // namespace kestrin
