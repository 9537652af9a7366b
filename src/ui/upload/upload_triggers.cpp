#include "ui/upload/upload_triggers.h"

#include "core/photos/sendable_photos.h"
#include "ui/detail/detail_view.h"
#include "ui/upload/upload_page.h"
#include "ui/upload/upload_task_card.h"

#include <QFileInfo>
#include <QPushButton>

#include <algorithm>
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
                               QObject *parent, Clock &clock)
    : QObject(parent),
      db_(db),
      state_(state),
      page_(page),
      detail_(detail),
      btn_updrive_(btn_updrive),
      auto_drive_sync_running_(auto_drive_sync_running),
      hooks_(std::move(hooks)),
      backoff_(clock) {
  connect(&page_, &UploadPage::album_upload_failed, this, &UploadTriggers::on_upload_failed);
}

void UploadTriggers::start_uploading_album() {
  if (!detail_.current_detail_folder || detail_.current_detail_folder->isEmpty()) return;
  const QString public_id = detail_.current_public_id.value_or(QString());
  state_.uploading_albums.insert(public_id);
  const qint64 aid = detail_.current_detail_aid.value_or(0);
  DriveFolderIds ids;
  bool folder_shared = false;
  try {
    ids = db_.get_drive_folder_ids(aid);
    folder_shared = db_.drive_album_folder_shared(aid, ids.album_folder_id.value_or(QString()));
  } catch (const std::exception &e) {
    // Nothing is queued: the album stays pending and out of the set, so the
    // automatic sync (or another press) tries again.
    state_.uploading_albums.remove(public_id);
    if (hooks_.show_status_message) {
      hooks_.show_status_message(QStringLiteral("Không đọc được danh mục album: %1").arg(QString::fromUtf8(e.what())));
    }
    return;
  }
  UploadJobInput input;
  input.album_id = aid;
  input.album_name = detail_.current_detail_name.value_or(QString());
  input.public_id = public_id;
  input.folder_path = *detail_.current_detail_folder;
  input.final_folder_path = detail_.current_final_path;
  input.original_folder_name = state_.drive_original_folder_name;
  input.edited_folder_name = state_.drive_edited_folder_name;
  input.allow_likes = detail_.current_allow_likes != 0;
  input.allow_download = detail_.current_allow_download != 0;
  input.watermark_text = state_.watermark_text;
  input.drive_album_folder_id = ids.album_folder_id;
  input.drive_original_folder_id = ids.original_folder_id;
  input.drive_final_folder_id = ids.final_folder_id;
  input.drive_album_folder_shared = folder_shared;
  // The user asks for it now: any wait after earlier failures is over.
  backoff_.reset(aid);
  queued_folders_.insert(aid, {input.folder_path, input.final_folder_path});
  page_.add_upload_task(std::move(input));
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

std::vector<DriveSyncCandidate> UploadTriggers::candidates() {
  std::vector<DriveSyncCandidate> albums = db_.albums_to_sync();
  if (state_.changed_albums.isEmpty()) return albums;
  // Albums changed since their upload, as the last look off this thread
  // found them: their flags say they are on Drive.
  for (auto &album : albums) album.changed_since_upload = state_.changed_albums.value(album.id).any();
  for (auto it = state_.changed_albums.constBegin(); it != state_.changed_albums.constEnd(); ++it) {
    if (!it->any()) continue;
    const qint64 id = it.key();
    if (std::any_of(albums.begin(), albums.end(), [id](const DriveSyncCandidate &a) { return a.id == id; })) continue;
    auto album = db_.drive_sync_candidate(id);
    if (!album || !album->public_id || album->public_id->isEmpty()) continue;
    album->changed_since_upload = true;
    albums.push_back(std::move(*album));
  }
  // Uploads cut short first, then newest first, as the catalog orders them.
  std::stable_sort(albums.begin(), albums.end(), [](const DriveSyncCandidate &a, const DriveSyncCandidate &b) {
    if (a.upload_unfinished != b.upload_unfinished) return a.upload_unfinished;
    return a.id > b.id;
  });
  return albums;
}

void UploadTriggers::auto_sync_step() {
  for (const DriveSyncCandidate &album : candidates()) {
    // A missing folder (an unplugged disk, a renamed folder) holds up no
    // other album; its card says the folder is missing.
    if (!album.path || album.path->isEmpty() || !QFileInfo::exists(*album.path)) continue;
    const QString public_id = album.public_id.value_or(QString());
    if (state_.uploading_albums.contains(public_id) || state_.web_resync_albums.contains(public_id)) continue;
    if (!needs_upload(album)) continue;
    const QString final_path = album.final_path.value_or(QString());
    if (!backoff_.ready(album.id, [&] { return photo_snapshot(*album.path, final_path); })) continue;

    const auto [allow_download, allow_likes] = db_.get_settings(album.id);
    UploadJobInput input;
    input.album_id = album.id;
    input.album_name = album.name.value_or(QString());
    input.public_id = public_id;
    input.folder_path = *album.path;
    input.final_folder_path = final_path;
    input.original_folder_name = state_.drive_original_folder_name;
    input.edited_folder_name = state_.drive_edited_folder_name;
    input.allow_likes = allow_likes != 0;
    input.allow_download = allow_download != 0;
    input.watermark_text = state_.watermark_text;
    input.drive_album_folder_id = album.folders.album_folder_id;
    input.drive_original_folder_id = album.folders.original_folder_id;
    input.drive_final_folder_id = album.folders.final_folder_id;
    input.drive_album_folder_shared =
        db_.drive_album_folder_shared(album.id, album.folders.album_folder_id.value_or(QString()));
    state_.uploading_albums.insert(public_id);
    try {
      queued_folders_.insert(album.id, {input.folder_path, input.final_folder_path});
      page_.requeue_upload_task(std::move(input));
    } catch (...) {
      // Not queued after all: leave it free for the next tick.
      state_.uploading_albums.remove(public_id);
      throw;
    }
    return;
  }
}

bool UploadTriggers::needs_upload(const DriveSyncCandidate &album) {
  if (album.upload_unfinished || album.changed_since_upload) return true;
  if (album.pending) {
    // Pending only for its finals while its final folder holds no photo:
    // every photo it has is on Drive already, and uploading it again would
    // only publish it again at every tick.
    const bool finals_only = album.originals_uploaded;
    if (!finals_only || folder_has_photo(album.final_path.value_or(QString()))) return true;
  }
  if (album.unsendable.isEmpty()) return false;
  // Photos that could not be sent are not retried until one of them changes
  // (filled, made readable, replaced or removed).
  const std::vector<UnsendablePhoto> stored = decode_unsendable(album.unsendable);
  const std::vector<UnsendablePhoto> now = still_unsendable(stored);
  if (now == stored) return false;
  // Stored as they are now, so that the change is taken once.
  db_.set_unsendable_photos(album.id, encode_unsendable(now));
  return true;
}

void UploadTriggers::on_upload_failed(qint64 album_id) {
  const auto folders = queued_folders_.value(album_id);
  backoff_.failed(album_id, photo_snapshot(folders.first, folders.second));
}

void UploadTriggers::resume_unfinished_uploads() {
  if (!state_.auto_sync_drive) return;
  try {
    const auto states = db_.album_upload_states();
    const bool any =
        std::any_of(states.begin(), states.end(), [](const AlbumUploadState &s) { return s.upload_unfinished; });
    if (!any) return;
  } catch (const std::exception &e) {
    print_line(QStringLiteral("Lỗi tự động đồng bộ Drive: %1").arg(QString::fromUtf8(e.what())));
    return;
  }
  auto_sync_drive_albums();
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
  backoff_.reset(album_id);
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
