#pragma once

#include <QMetaType>
#include <QString>

#include <cstdint>
#include <optional>

namespace kestrin {

// One `albums` row read whole, its 15 values in column order. Every value but
// `id` may be null.
struct AlbumRecord {
  std::int64_t id = 0;
  std::optional<QString> name;
  std::optional<QString> path;
  std::optional<QString> final_path;
  std::optional<QString> thumb;
  std::optional<std::int64_t> count;
  std::optional<std::int64_t> paid;
  std::optional<QString> created_at;
  std::optional<QString> public_id;
  std::optional<std::int64_t> drive_original_uploaded;
  std::optional<std::int64_t> drive_final_uploaded;
  std::optional<QString> last_drive_sync;
  std::optional<QString> drive_album_folder_id;
  std::optional<QString> drive_original_folder_id;
  std::optional<QString> drive_final_folder_id;

  bool operator==(const AlbumRecord &) const = default;
};

// Album status values of the `paid` column.
inline constexpr int STATUS_IN_PROGRESS = 0;  // "Đang hậu kỳ"
inline constexpr int STATUS_FINISHED = 1;     // "Đã hoàn thiện"

}  // namespace kestrin

Q_DECLARE_METATYPE(kestrin::AlbumRecord)
