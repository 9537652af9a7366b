#pragma once

#include "core/cloud/drive_service.h"
#include "core/upload/uploader_thread.h"

#include <QString>
#include <QStringList>

namespace kestrin {

// The Drive folders of one album: its own folder and the two inside it.
struct AlbumFolderIds {
  QString album;
  QString originals;
  QString finals;
};

// The photos the run will send, by folder.
struct AlbumLocalPhotos {
  QStringList originals;  // in input.folder_path
  QStringList finals;     // in input.final_folder_path
};

// Finds or makes the album's folders under the month folder. The album
// folder belongs to the album, not to its name:
// 1. a stored id that no other album holds is used as it is;
// 2. otherwise the folder marked with the album's public_id;
// 3. otherwise a stored id that another album also holds, only when that
//    folder carries no mark and holds nothing but this album's photos (same
//    name, size and MD5): the folders an earlier version found by name;
// 4. otherwise a new folder, marked as the album's. An unmarked folder is
//    never taken by its name.
// The two folders inside are the stored ones when the album folder is the
// stored one, else found or made by name inside it.
AlbumFolderIds album_folder_chain(DriveClient &drive, const UploadJobInput &input, const QString &month_id,
                                  const AlbumLocalPhotos &local);

}  // namespace kestrin
