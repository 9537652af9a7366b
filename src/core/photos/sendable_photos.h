#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>
#include <vector>

// Which photos of an album can be sent to Drive. A photo that is empty or
// cannot be read would reach the client as a broken image, and a link that
// leads out of the album folder would publish whatever it points at (a key,
// another client's photo) to anyone with the album's link.
namespace kestrin {

enum class PhotoProblem {
  None,
  Empty,        // 0 bytes
  Unreadable,   // a FIFO, socket or device, a dangling link, no permission
  OutsideLink,  // a link to something outside the album folder
};

struct UnsendablePhoto {
  QString folder;  // the album folder or the final folder it lies in
  QString name;
  PhotoProblem problem = PhotoProblem::None;
  bool operator==(const UnsendablePhoto &) const = default;
};

// What an upload left on Drive of one local photo (sent, replaced, or found
// there the same), as the local file was when it was read: a later change to
// the file is told by one stat against this record.
struct SentPhoto {
  QString folder;  // the album folder or the final folder it lies in
  QString name;
  std::int64_t size = 0;
  std::int64_t modified_s = 0;  // whole seconds since 1970 UTC
  bool operator==(const SentPhoto &) const = default;
};

// What one photo entry of a folder is.
struct PhotoCheck {
  bool photo = true;  // false for a folder that carries a photo's name: not a photo at all
  PhotoProblem problem = PhotoProblem::None;
};

// Checks `name` inside `folder`: follows a link only to see where it leads
// and what is there, and opens the file without blocking to prove it reads.
PhotoCheck check_photo(const QString &folder, const QString &name);

// The photo entries (PHOTO_EXTS) of one folder, sorted into those that can be
// sent and those that cannot. An empty or missing folder gives nothing.
// Throws FolderListError when the folder exists but cannot be listed.
struct PhotoFolderScan {
  QStringList sendable;  // in the order the file system lists them
  std::vector<UnsendablePhoto> unsendable;
};
PhotoFolderScan scan_photo_folder(const QString &folder);

// What an album's photos look like now, told apart from an earlier look by
// their number and the newest modification time among them: one stat per
// photo, the same on every platform (a folder's own times do not move when a
// file in it is rewritten).
struct PhotoSnapshot {
  qsizetype count = 0;
  std::int64_t newest_modified_ns = 0;
  bool operator==(const PhotoSnapshot &) const = default;
};
// Both folders' photos together; an empty, missing or unlistable folder adds
// nothing.
PhotoSnapshot photo_snapshot(const QString &folder, const QString &final_folder = QString());

// "1 ảnh rỗng, 1 ảnh không đọc được, 1 liên kết ra ngoài album": how many of
// each kind, in that order, kinds without a photo left out; empty for none.
QString describe_unsendable(const std::vector<UnsendablePhoto> &photos);

// The photos of `stored` that still cannot be sent, each checked again: one
// that was fixed, replaced or removed since is left out.
std::vector<UnsendablePhoto> still_unsendable(const std::vector<UnsendablePhoto> &stored);

// The catalog keeps the list as JSON text; an empty or damaged text reads as
// no photo.
QString encode_unsendable(const std::vector<UnsendablePhoto> &photos);
std::vector<UnsendablePhoto> decode_unsendable(const QString &text);

}  // namespace kestrin
