/*
 * Republishes an album from what its Drive folders hold. The lambda lists one folder's
 * name-to-link map, orders the names, and returns their links. As it goes, it also appends one
 * file row per photo to the shared `rows`. Originals are listed before finals, so rows keep that
 * order. The backend then receives both link lists and, after them, every row.
 */
#include "core/upload/web_resync.h"

#include "core/cloud/backend_client.h"
#include "core/cloud/drive_service.h"
#include "core/photos/folder_listing.h"
#include "core/upload/uploader_thread.h"

#include <vector>

namespace kestrin {

WebResyncResult resync_album_web(DriveClient &drive, BackendClient &backend, const QString &public_id,
                                 const QString &original_folder_id, const QString &final_folder_id) {
  std::vector<AlbumFileRow> rows;
  const auto links_of = [&](const QString &folder_id, const QString &kind) {
    QStringList links;
    if (folder_id.isEmpty()) return links;
    const QHash<QString, QString> by_name = list_folder_photo_links(drive, folder_id);
    QStringList names = by_name.keys();
    // Sorted by code point first so that names with equal natural keys
    // (img01 and img1) come out the same at every re-sync.
    sort_by_code_point(names);
    sort_natural(names);
    for (const QString &name : names) {
      links << by_name.value(name);
      rows.push_back({public_id, name, links.back(), kind});
    }
    return links;
  };
  const QStringList originals = links_of(original_folder_id, QStringLiteral("original"));
  const QStringList finals = links_of(final_folder_id, QStringLiteral("final"));
  // Links are sent before the file rows; a failure in either call throws out of this function.
  backend.update_album_images(public_id, originals, finals);
  backend.replace_album_files(public_id, rows);
  return {static_cast<int>(originals.size()), static_cast<int>(finals.size())};
}

}  // namespace kestrin
