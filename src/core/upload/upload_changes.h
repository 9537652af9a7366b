#pragma once

#include "core/photos/sendable_photos.h"

#include <QHash>
#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

// Whether an album changed since its upload. A photo exported again over
// itself keeps its name and leaves its folder's times and the photo count as
// they were; only its own size or modification time tells. The catalog keeps
// both as each upload left them (SentPhoto), and one stat per recorded photo
// compares them, with no Drive request.
namespace kestrin {

// Which of an album's folders hold a photo changed since its upload.
struct AlbumChange {
  bool originals = false;
  bool finals = false;
  bool any() const { return originals || finals; }
  bool operator==(const AlbumChange &) const = default;
};

// One stat per record lying in `album_folder` or `final_folder`; records of
// any other folder (a final folder chosen since) are passed over. A photo
// differs when it exists with another size or another modification time in
// whole seconds (camera cards keep 2 s, Drive keeps what we sent); a photo
// deleted since is no change: the upload leaves it on Drive.
AlbumChange changed_since_upload(const std::vector<SentPhoto> &sent, const QString &album_folder,
                                 const QString &final_folder, const std::atomic_bool *cancel = nullptr);

// Every album of the catalog file with a change, read through a connection
// of its own so a worker thread can run it; albums without a record (never
// uploaded since the record was kept) are never changed. Stops early, with
// what it found so far, when `cancel` is set. No catalog statement is open
// while it looks at files; `after_album`, when given, is called after each
// album's files were looked at. Throws CatalogError.
QHash<std::int64_t, AlbumChange> albums_changed_since_upload(
    const QString &catalog_file, const std::atomic_bool *cancel = nullptr,
    const std::function<void(std::int64_t album_id)> &after_album = {});

}  // namespace kestrin
