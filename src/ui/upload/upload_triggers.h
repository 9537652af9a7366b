#pragma once

#include "core/catalog/db_manager.h"
#include "core/clock/clock.h"
#include "core/upload/album_retry_backoff.h"
#include "core/upload/uploader_thread.h"
#include "ui/shell/window_state.h"

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <vector>

class QPushButton;

namespace kestrin::ui {

class DetailView;
class UploadPage;

// What the triggers ask of the rest of the window.
struct UploadTriggerHooks {
  std::function<void(int)> switch_tab;
  std::function<void()> force_reload_albums;
  std::function<void(const QString &)> show_status_message;
};

// Starts album uploads (the detail view's "Đẩy lên Drive" and the automatic
// Drive sync), applies the automatic-sync switch, and records a successful
// upload in the catalog. GUI thread only.
//
// The automatic sync takes, at each tick, the first album that needs an
// upload and can have one: an upload cut short by the end of the program
// first, then the newest pending album. An album whose folder is gone, that
// is uploading, or that waits after a failure (AlbumRetryBackoff) is passed
// over for the next one, so one album never holds up the others. An album
// with a photo changed since its upload (WindowState::changed_albums) is
// taken like a pending one.
class UploadTriggers final : public QObject {
  Q_OBJECT
  Q_DISABLE_COPY_MOVE(UploadTriggers)

 public:
  // `auto_drive_sync_running` is the window's flag; `btn_updrive` may be null.
  UploadTriggers(DBManager &db, WindowState &state, UploadPage &page, const DetailView &detail,
                 QPushButton *btn_updrive, bool &auto_drive_sync_running, UploadTriggerHooks hooks,
                 QObject *parent = nullptr, Clock &clock = system_clock());

  void start_uploading_album();
  void auto_sync_drive_albums();
  void on_auto_sync_changed(bool enabled);
  void mark_album_drive_uploaded(qint64 album_id, bool has_original, bool has_final);
  // At start: uploads that the end of the program cut short are taken up
  // again at once when the automatic sync is on.
  void resume_unfinished_uploads();

  const AlbumRetryBackoff &backoff() const { return backoff_; }

  // The local time `last_drive_sync` records; tests set a fixed one.
  std::function<QDateTime()> now = [] { return QDateTime::currentDateTime(); };

 private:
  void auto_sync_step();
  // What the catalog lists for the sync, with the albums changed since their
  // upload added, in the order they are taken.
  std::vector<DriveSyncCandidate> candidates();
  // Whether the automatic sync should upload the candidate now.
  bool needs_upload(const DriveSyncCandidate &album);
  void on_upload_failed(qint64 album_id);

  DBManager &db_;
  WindowState &state_;
  UploadPage &page_;
  const DetailView &detail_;
  QPointer<QPushButton> btn_updrive_;
  bool &auto_drive_sync_running_;
  UploadTriggerHooks hooks_;
  AlbumRetryBackoff backoff_;
  // The folders of every album queued here, for the snapshot its backoff keeps.
  QHash<qint64, std::pair<QString, QString>> queued_folders_;
};

// "dd/MM/yyyy HH:mm" of a local time.
QString drive_sync_time_text(const QDateTime &time);

}  // namespace kestrin::ui
