#pragma once

#include "core/upload/upload_changes.h"

#include <QHash>
#include <QSet>
#include <QString>

#include <optional>

namespace kestrin::ui {

// The state the album views share; owned by the main window and handed by
// reference to the collaborators that read or change it.
struct WindowState {
  // The dashboard's album filter: none, 0 or 1.
  std::optional<int> current_status_filter;

  // Settings read once at construction; later changes arrive through the
  // window's handlers and are written to the catalog there.
  bool group_album_by_time = true;
  QSet<QString> collapsed_groups;
  bool auto_sync_drive = false;
  bool run_background_on_startup = false;
  QString drive_original_folder_name;
  QString drive_edited_folder_name;
  QString watermark_text;

  // public_ids of albums whose upload is queued or running.
  QSet<QString> uploading_albums;
  // public_ids of albums whose web re-sync runs: the automatic Drive sync
  // leaves them alone until it has published.
  QSet<QString> web_resync_albums;
  // Albums with a photo changed since their last upload, by catalog id, as
  // the last look off the GUI thread found them (UploadChangeWatch).
  QHash<qint64, AlbumChange> changed_albums;
};

// The switch rule of every stored setting: on exactly when the text is "1".
inline bool setting_is_on(const std::optional<QString> &value) { return value && *value == QLatin1String("1"); }

// `collapsed_groups` is stored joined by "|"; an empty text is the empty set,
// and "||" keeps its empty name.
inline QSet<QString> split_collapsed_groups(const QString &text) {
  if (text.isEmpty()) return {};
  const QStringList parts = text.split(QLatin1Char('|'));
  return QSet<QString>(parts.begin(), parts.end());
}

}  // namespace kestrin::ui
