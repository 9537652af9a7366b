/*
 * Decides which photo-named entries of an album folder can be sent. check_photo looks at the entry
 * without following a link, resolves any link target against the canonical album folder, then
 * stats, opens and sizes the file. scan_photo_folder sorts a folder's names into sendable and
 * unsendable with it, and photo_snapshot counts photos and keeps their newest write time. The
 * unsendable list is stored as JSON through encode_unsendable and decode_unsendable, and
 * still_unsendable checks each stored entry again.
 */
#include "core/photos/sendable_photos.h"

#include "core/paths/native_path.h"
#include "core/paths/regular_file.h"
#include "core/photos/folder_listing.h"

#include <QDir>
#include <QFileInfo>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <system_error>

namespace kestrin {

namespace {

namespace fs = std::filesystem;

// Whether `target` lies below `base` (both canonical); the folder itself is
// not below itself.
bool inside(const fs::path &target, const fs::path &base) {
  // Example: target /a/b/c.jpg with base /a/b gives "c.jpg", which is inside; /a/x.jpg gives
  // "../x.jpg", which is not. The result is empty when no relative path can be formed.
  const fs::path rel = target.lexically_relative(base);
  if (rel.empty() || rel == fs::path(".")) return false;
  return *rel.begin() != fs::path("..");
}

// These keys are what the stored JSON holds; problem_of_key must map each one back to the same
// problem.
const char *problem_key(PhotoProblem problem) {
  switch (problem) {
    case PhotoProblem::Empty:
      return "empty";
    case PhotoProblem::Unreadable:
      return "unreadable";
    case PhotoProblem::OutsideLink:
      return "outside_link";
    case PhotoProblem::None:
      break;
  }
  return "none";
}

// An unknown or missing key gives None, which decode_unsendable drops.
PhotoProblem problem_of_key(const std::string &key) {
  if (key == "empty") return PhotoProblem::Empty;
  if (key == "unreadable") return PhotoProblem::Unreadable;
  if (key == "outside_link") return PhotoProblem::OutsideLink;
  return PhotoProblem::None;
}

}  // namespace

PhotoCheck check_photo(const QString &folder, const QString &name) {
  const QString path = QDir(folder).filePath(name);
  const fs::path native = native_fs_path(path);
  std::error_code ec;
  // symlink_status looks at the link itself, so a link is caught before anything follows it.
  const fs::file_status own = fs::symlink_status(native, ec);
  // Gone between the listing and the check: nothing there can be sent.
  if (ec || !fs::exists(own)) return {true, PhotoProblem::Unreadable};
  if (fs::is_symlink(own)) {
    const fs::path target = fs::canonical(native, ec);
    if (ec) return {true, PhotoProblem::Unreadable};  // dangling, or a loop
    // The folder is made canonical too, so an album reached through a link of its own still
    // compares against the resolved target. A link to the album folder itself gives "." and counts
    // as outside.
    const fs::path base = fs::canonical(native_fs_path(folder), ec);
    if (ec || !inside(target, base)) return {true, PhotoProblem::OutsideLink};
  }
  const fs::file_status status = fs::status(native, ec);
  if (ec) return {true, PhotoProblem::Unreadable};
  // A folder, or a link to one inside the album, is not a photo at all; callers skip it.
  if (fs::is_directory(status)) return {false, PhotoProblem::None};
  if (!fs::is_regular_file(status)) return {true, PhotoProblem::Unreadable};
  // Opened for real: a permission, a lock or a file that vanished shows here.
  if (!RegularFile::open(path).is_open()) return {true, PhotoProblem::Unreadable};
  const std::uintmax_t size = fs::file_size(native, ec);
  if (ec) return {true, PhotoProblem::Unreadable};
  if (size == 0) return {true, PhotoProblem::Empty};
  return {true, PhotoProblem::None};
}

PhotoFolderScan scan_photo_folder(const QString &folder) {
  PhotoFolderScan scan;
  // A missing folder gives an empty scan; an existing one that cannot be listed throws
  // FolderListError from list_entry_names.
  if (folder.isEmpty() || !QFileInfo::exists(folder)) return scan;
  for (const QString &name : list_entry_names(folder)) {
    if (!has_ext(name, PHOTO_EXTS())) continue;
    const PhotoCheck check = check_photo(folder, name);
    if (!check.photo) continue;
    if (check.problem == PhotoProblem::None) {
      scan.sendable << name;
    } else {
      scan.unsendable.push_back({folder, name, check.problem});
    }
  }
  return scan;
}

PhotoSnapshot photo_snapshot(const QString &folder, const QString &final_folder) {
  PhotoSnapshot snapshot;
  bool dated = false;
  for (const QString &f : {folder, final_folder}) {
    if (f.isEmpty()) continue;
    QStringList names;
    try {
      names = list_entry_names(f);
    } catch (const FolderListError &) {
      continue;
    }
    const QDir dir(f);
    for (const QString &name : names) {
      if (!has_ext(name, PHOTO_EXTS())) continue;
      // Counted before its time is read, so a photo whose time cannot be read still counts but
      // leaves the newest time alone.
      ++snapshot.count;
      std::error_code ec;
      const auto modified = fs::last_write_time(native_fs_path(dir.filePath(name)), ec);
      if (ec) continue;
      const std::int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(modified.time_since_epoch()).count();
      // The file clock's epoch may lie after the times it gives: no floor of 0.
      snapshot.newest_modified_ns = dated ? std::max(snapshot.newest_modified_ns, ns) : ns;
      dated = true;
    }
  }
  return snapshot;
}

QString describe_unsendable(const std::vector<UnsendablePhoto> &photos) {
  const auto count = [&](PhotoProblem problem) {
    return std::count_if(photos.begin(), photos.end(), [&](const UnsendablePhoto &p) { return p.problem == problem; });
  };
  QStringList parts;
  if (const auto n = count(PhotoProblem::Empty)) parts << QStringLiteral("%1 ảnh rỗng").arg(n);
  if (const auto n = count(PhotoProblem::Unreadable)) parts << QStringLiteral("%1 ảnh không đọc được").arg(n);
  if (const auto n = count(PhotoProblem::OutsideLink)) parts << QStringLiteral("%1 liên kết ra ngoài album").arg(n);
  return parts.join(QStringLiteral(", "));
}

std::vector<UnsendablePhoto> still_unsendable(const std::vector<UnsendablePhoto> &stored) {
  std::vector<UnsendablePhoto> still;
  for (const UnsendablePhoto &photo : stored) {
    const QString path = QDir(photo.folder).filePath(photo.name);
    std::error_code ec;
    // A dangling link still exists under symlink_status and is checked again; an entry whose
    // status cannot be read is dropped.
    if (!fs::exists(fs::symlink_status(native_fs_path(path), ec))) continue;  // removed
    const PhotoCheck check = check_photo(photo.folder, photo.name);
    if (check.photo && check.problem != PhotoProblem::None) still.push_back({photo.folder, photo.name, check.problem});
  }
  return still;
}

QString encode_unsendable(const std::vector<UnsendablePhoto> &photos) {
  // An empty list is stored as empty text, which decode_unsendable reads back as an empty list.
  if (photos.empty()) return QString();
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const UnsendablePhoto &p : photos) {
    list.push_back(
        {{"folder", p.folder.toStdString()}, {"name", p.name.toStdString()}, {"problem", problem_key(p.problem)}});
  }
  return QString::fromStdString(list.dump());
}

std::vector<UnsendablePhoto> decode_unsendable(const QString &text) {
  std::vector<UnsendablePhoto> photos;
  if (text.isEmpty()) return photos;
  // Parsed without exceptions: damaged text gives a discarded value and an empty list.
  const auto list = nlohmann::json::parse(text.toStdString(), nullptr, false);
  if (list.is_discarded() || !list.is_array()) return photos;
  for (const auto &item : list) {
    if (!item.is_object()) continue;
    const auto text_of = [&](const char *key) {
      const auto it = item.find(key);
      return it != item.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    const PhotoProblem problem = problem_of_key(text_of("problem"));
    const QString name = QString::fromStdString(text_of("name"));
    // An entry with an unknown problem or no name is dropped, while a missing folder is kept as
    // empty text.
    if (problem == PhotoProblem::None || name.isEmpty()) continue;
    photos.push_back({QString::fromStdString(text_of("folder")), name, problem});
  }
  return photos;
}

}  // namespace kestrin
