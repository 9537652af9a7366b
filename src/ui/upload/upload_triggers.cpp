#include "ui/upload/upload_triggers.h"

#include "ui/detail/detail_view.h"
#include "ui/upload/upload_page.h"

#include <QFileInfo>
#include <QPushButton>

#include <cstdio>
#include <exception>
#include <utility>

namespace kestrin::ui {

namespace {

void print_line(const QString &text) {
  std::printf("%s\n", text.toUtf8().constData());
  std::fflush(stdout);
}

}  // namespace

QString drive_sync_time_text(const QDateTime &time) {
  return time.toString(QStringLiteral("dd/MM/yyyy HH:mm"));
}

UploadTriggers::UploadTriggers(DBManager &db, WindowState &state, UploadPage &page, const DetailView &detail,
                               QPushButton *btn_updrive, bool &auto_drive_sync_running, UploadTriggerHooks hooks,
                               QObject *parent)
    : QObject(parent),
      db_(db),
      state_(state),
      page_(page),
      detail_(detail),
      btn_updrive_(btn_updrive),
      auto_drive_sync_running_(auto_drive_sync_running),
      hooks_(std::move(hooks)) {}

void UploadTriggers::start_uploading_album() {
  if (!detail_.current_detail_folder || detail_.current_detail_folder->isEmpty()) return;
  const QString public_id = detail_.current_public_id.value_or(QString());
  state_.uploading_albums.insert(public_id);
  const qint64 aid = detail_.current_detail_aid.value_or(0);
  DriveFolderIds ids;
  try {
    ids = db_.get_drive_folder_ids(aid);
  } catch (const std::exception &e) {
    // Nothing is queued: the album stays pending and out of the set, so the
    // automatic sync (or another press) tries again.
    state_.uploading_albums.remove(public_id);
    if (hooks_.show_status_message) {
      hooks_.show_status_message(QStringLiteral("Không đọc được danh mục album: %1").arg(QString::fromUtf8(e.what())));
    }
    return;
  }
  page_.add_upload_task(aid, detail_.current_detail_name.value_or(QString()), public_id, *detail_.current_detail_folder,
                        detail_.current_final_path, state_.drive_original_folder_name, state_.drive_edited_folder_name,
                        detail_.current_allow_likes != 0, detail_.current_allow_download != 0, state_.watermark_text,
                        ids.album_folder_id, ids.original_folder_id, ids.final_folder_id);
  if (hooks_.switch_tab) hooks_.switch_tab(3);
}

void UploadTriggers::auto_sync_drive_albums() {
  if (!state_.auto_sync_drive || auto_drive_sync_running_ || page_.current_task != nullptr) return;
  auto_drive_sync_running_ = true;
  try {
    auto_sync_step();
  } catch (const std::exception &e) {
    print_line(QStringLiteral("Lỗi tự động đồng bộ Drive: %1").arg(QString::fromUtf8(e.what())));
  } catch (...) {
    print_line(QStringLiteral("Lỗi tự động đồng bộ Drive: unknown error"));
  }
  auto_drive_sync_running_ = false;
}

void UploadTriggers::auto_sync_step() {
  // Only the newest pending album is looked at: when it cannot be queued, no
  // older one is tried.
  const std::optional<DriveSyncCandidate> album = db_.next_album_to_sync();
  if (!album) return;
  if (!album->path || album->path->isEmpty() || !QFileInfo::exists(*album->path)) return;
  const QString public_id = album->public_id.value_or(QString());
  if (state_.uploading_albums.contains(public_id)) return;
  state_.uploading_albums.insert(public_id);
  try {
    const auto [allow_download, allow_likes] = db_.get_settings(album->id);
    page_.add_upload_task(album->id, album->name.value_or(QString()), public_id, *album->path,
                          album->final_path.value_or(QString()), state_.drive_original_folder_name,
                          state_.drive_edited_folder_name, allow_likes != 0, allow_download != 0, state_.watermark_text,
                          album->folders.album_folder_id, album->folders.original_folder_id,
                          album->folders.final_folder_id);
  } catch (...) {
    // Not queued after all: leave it free for the next tick.
    state_.uploading_albums.remove(public_id);
    throw;
  }
}

void UploadTriggers::on_auto_sync_changed(bool enabled) {
  state_.auto_sync_drive = enabled;
  try {
    db_.set_app_setting(QStringLiteral("auto_sync_drive"), enabled ? QStringLiteral("1") : QStringLiteral("0"));
  } catch (const std::exception &e) {
    if (hooks_.show_status_message) {
      hooks_.show_status_message(QStringLiteral("Không lưu được cài đặt: %1").arg(QString::fromUtf8(e.what())));
    }
  }
  if (!btn_updrive_.isNull()) btn_updrive_->setVisible(!enabled);
  if (enabled) auto_sync_drive_albums();
}

void UploadTriggers::mark_album_drive_uploaded(qint64 album_id, bool has_original, bool has_final) {
  const QString when = drive_sync_time_text(now());
  try {
    db_.mark_drive_uploaded(album_id, has_original ? 1 : 0, has_final ? 1 : 0, when);
  } catch (const std::exception &e) {
    // The flags stay as they were, so the album stays pending and the
    // automatic sync uploads it again (every file is then skipped).
    print_line(QStringLiteral("Lỗi lưu trạng thái Drive: %1").arg(QString::fromUtf8(e.what())));
    if (hooks_.show_status_message) {
      hooks_.show_status_message(
          QStringLiteral("Không lưu được trạng thái Drive của album: %1").arg(QString::fromUtf8(e.what())));
    }
    return;
  }
  if (hooks_.force_reload_albums) hooks_.force_reload_albums();
}

}  // namespace kestrin::ui
