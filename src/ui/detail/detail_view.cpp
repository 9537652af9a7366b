/*
 * Runs the album detail page: opening an album reads its two permissions from the catalog, lists
 * the folder's photos and fills the grid BATCH_SIZE items at a time, BATCH_INTERVAL_MS apart.
 * Thumbnails come lazily: a viewport paint or a scheduled load arms a single-shot timer, guarded
 * by _is_loading, and each pass of load_visible_images renders at most one thumbnail near the
 * view, clears icons far from it, then schedules the next pass. Permission toggles write the
 * catalog first, then queue a backend call that runs off the GUI thread while that album's
 * switches are disabled. A change of device-pixel ratio clears photo icons so they are made again
 * for the new ratio.
 */
#include "ui/detail/detail_view.h"

#include "core/paths/app_paths.h"
#include "core/photos/album_scan.h"
#include "core/photos/folder_listing.h"
#include "ui/dashboard/pixmap_caches.h"
#include "ui/shell/background_call.h"
#include "ui/shell/modal.h"
#include "ui/shell/theme.h"

#include <QApplication>
#include <QEvent>
#include <QFileInfo>
#include <QIcon>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QScreen>
#include <QStackedWidget>
#include <QTimer>
#include <QVariantMap>
#include <QWindow>

#include <algorithm>
#include <exception>

namespace kestrin::ui {

namespace {

// Resolves a file under the images resource folder; a tint goes through get_tinted_icon, no tint
// gives the plain icon.
QIcon image_icon(const char *file, const char *tint = nullptr) {
  const QString path = resource_path(QStringLiteral("./images/") + QString::fromLatin1(file));
  return tint ? get_tinted_icon(path, QString::fromLatin1(tint)) : QIcon(path);
}

// A button's text and icon (tinted when a colour is given) in its two states.
struct ButtonLook {
  const char *on_text, *on_icon, *on_tint;
  const char *off_text, *off_icon, *off_tint;
};
// A null tint leaves that icon untinted, as in LIKES_LOOK's on state.
const ButtonLook DOWNLOAD_LOOK{" Tải ảnh : BẬT", "download.png", "#FAFAFA", " Tải ảnh: TẮT", "lock.png", "#EF4444"};
const ButtonLook LIKES_LOOK{" Tym ảnh : BẬT", "heart.png", nullptr, " Tym ảnh : TẮT", "heartoff.png", "#EF4444"};
const ButtonLook DELIVER_LOOK{" Đổi Final", "exchange.png", "#FAFAFA", " Thêm Final", "add-folder.png", "#FAFAFA"};

void apply_look(QPushButton *button, bool on, const ButtonLook &look) {
  button->setText(QString::fromUtf8(on ? look.on_text : look.off_text));
  button->setIcon(on ? image_icon(look.on_icon, look.on_tint) : image_icon(look.off_icon, look.off_tint));
}

// Reads one key of the map load_next_batch stores under Qt::UserRole; a missing key yields an
// empty string.
QString item_value(const QListWidgetItem *item, const QString &key) {
  return item->data(Qt::UserRole).toMap().value(key).toString();
}

}  // namespace

DetailView::DetailView(DBManager &db, const WindowState &state, DetailWidgets widgets, DetailHooks hooks,
                       QObject *parent)
    : QObject(parent), db_(db), state_(state), w_(widgets), hooks_(std::move(hooks)) {
  _img_timer = new QTimer(this);
  _img_timer->setSingleShot(true);
  _img_timer->setInterval(PAINT_DELAY_MS);
  connect(_img_timer, &QTimer::timeout, this, &DetailView::load_visible_images);
  _scroll_timer = new QTimer(this);
  _scroll_timer->setSingleShot(true);
  _scroll_timer->setInterval(SCROLL_DELAY_MS);
  connect(_scroll_timer, &QTimer::timeout, this, &DetailView::load_visible_images);

  notice = new QLabel(w_.image_list->viewport());
  notice->setTextFormat(Qt::PlainText);
  notice->setAlignment(Qt::AlignCenter);
  notice->setWordWrap(true);
  notice->setAttribute(Qt::WA_TransparentForMouseEvents);
  notice->setStyleSheet(QStringLiteral("color: #A1A1AA; font-size: 14px; background: transparent;"));
  notice->hide();
}

void DetailView::open_album_detail(const AlbumRecord &record) {
  // Defaults of 1 mean both switches show as on when the settings cannot be read.
  std::pair<std::int64_t, std::int64_t> perms{1, 1};
  try {
    perms = db_.get_settings(record.id);
  } catch (const std::exception &e) {
    // The page still opens; the buttons then show the defaults.
    hooks_.show_status_message(QStringLiteral("Không đọc được quyền của album: %1").arg(QString::fromUtf8(e.what())));
  }

  current_detail_aid = record.id;
  current_detail_name = record.name;
  current_detail_folder = record.path;
  current_final_path = record.final_path.value_or(QString());
  current_public_id = record.public_id;
  // Any nonzero stored value becomes 1, so the toggles' `== 1` tests hold; a stored 2 shows as on
  // and toggles to 0.
  current_allow_download = perms.first != 0 ? 1 : 0;
  current_allow_likes = perms.second != 0 ? 1 : 0;

  w_.det_title->setText(detail_title(record.name.value_or(QString()), record.count.value_or(0)));
  set_download_button(current_allow_download);
  set_likes_button(current_allow_likes);
  set_deliver_button(!current_final_path.isEmpty());
  w_.btn_deliver->setEnabled(true);
  // permission_updates_ outlives a change of album, so reopening an album whose update is still
  // under way shows its switches busy again.
  show_permissions_busy();
  w_.btn_updrive->setVisible(!state_.auto_sync_drive);
  w_.stack->setCurrentWidget(w_.detail_page);

  const QString folder = current_detail_folder.value_or(QString());
  // Cleared before listing, so an unreadable folder leaves no names from the previously opened
  // album.
  image_files.clear();
  notice->hide();
  if (folder.isEmpty() || !QFileInfo::exists(folder)) {
    show_notice(QStringLiteral("Không tìm thấy thư mục album:\n%1").arg(folder));
  } else {
    try {
      image_files = list_photo_names(folder);
      if (image_files.isEmpty()) show_notice(QStringLiteral("Thư mục album chưa có ảnh JPG hoặc PNG."));
    } catch (const FolderListError &e) {
      show_notice(QStringLiteral("Không đọc được thư mục album:\n%1").arg(QString::fromUtf8(e.what())));
    }
  }

  w_.image_list->clear();
  // Resetting the index makes load_next_batch start again at the first item of the rebuilt list.
  _image_index = 0;
  all_image_files = build_detail_items(folder, current_final_path, image_files);
  load_next_batch();
  schedule_image_load();
}

void DetailView::load_next_batch() {
  // Clamped to the list's end: 25 items go in as 0–9, 10–19 and 20–24, three calls 30 ms apart,
  // after which no timer is set.
  const std::size_t end = std::min(_image_index + BATCH_SIZE, all_image_files.size());
  for (std::size_t i = _image_index; i < end; ++i) {
    const DetailItem &record = all_image_files[i];
    auto *item = new QListWidgetItem();
    item->setSizeHint(QSize(THUMB_SIZE, THUMB_SIZE));
    item->setData(Qt::UserRole, QVariantMap{{KEY_TYPE, record.type}, {KEY_PATH, record.path}});
    // Final-folder items get their folder icon at once; the thumbnail passes skip them, so they
    // neither get a thumbnail nor lose the icon.
    if (record.type == DetailItem::FINAL_FOLDER) item->setIcon(image_icon("folder.png"));
    w_.image_list->addItem(item);
  }
  _image_index = end;
  if (_image_index < all_image_files.size()) QTimer::singleShot(BATCH_INTERVAL_MS, this, &DetailView::load_next_batch);
}

void DetailView::schedule_image_load() {
  // Only one chain of passes at a time; the flag is cleared only when a pass finds nothing left to
  // render.
  if (_is_loading) return;
  _is_loading = true;
  _scroll_timer->start();
}

void DetailView::on_viewport_event(QEvent *event) {
  // Keeps the notice label covering the whole viewport.
  if (event->type() == QEvent::Resize) notice->setGeometry(w_.image_list->viewport()->rect());
  if (event->type() == QEvent::Show || event->type() == QEvent::Paint) watch_screen();
  if (event->type() == QEvent::Paint) follow_screen_ratio();
  // Only paints start a pass, and none while a chain is already running.
  if (event->type() != QEvent::Paint || _is_loading) return;
  _is_loading = true;
  _img_timer->start(PAINT_DELAY_MS);
}

void DetailView::load_visible_images() {
  follow_screen_ratio();
  QListWidget *list = w_.image_list;
  // `area` is the viewport grown by VISIBLE_MARGIN pixels above and below; `kept` by KEPT_SCREENS
  // viewport heights, so a 600 px viewport keeps thumbnails from −1200 to 1800.
  const QRect area = list->viewport()->rect().adjusted(0, -VISIBLE_MARGIN, 0, VISIBLE_MARGIN);
  const int height = list->viewport()->height();
  const QRect kept = list->viewport()->rect().adjusted(0, -KEPT_SCREENS * height, 0, KEPT_SCREENS * height);
  for (int i = 0; i < list->count(); ++i) {
    QListWidgetItem *item = list->item(i);
    if (!item->icon().isNull()) {
      // Far from the view a thumbnail lives only in IMAGE_CACHE, whose bound
      // then holds for the whole page; scrolling back takes it from there.
      if (!list->visualItemRect(item).intersects(kept) && item_value(item, KEY_TYPE) != DetailItem::FINAL_FOLDER) {
        item->setIcon(QIcon());
      }
      continue;
    }
    // Items outside `area` get no thumbnail in this pass.
    if (!list->visualItemRect(item).intersects(area)) continue;
    if (item_value(item, KEY_TYPE) == DetailItem::FINAL_FOLDER) continue;

    // At the size the icon is shown, in the screen's device pixels.
    item->setIcon(QIcon(square_thumbnail(item_value(item, KEY_PATH), shown_size(), thumbs_ratio_)));
    // One thumbnail per pass, then the event loop runs for NEXT_PASS_MS; the next pass scans again
    // from the first item.
    QTimer::singleShot(NEXT_PASS_MS, this, &DetailView::load_visible_images);
    return;
  }
  // Nothing near the view is left to render, so the next paint or schedule may start a new chain.
  _is_loading = false;
}

int DetailView::shown_size() const {
  const QSize icon = w_.image_list->iconSize();
  // An invalid icon size falls back to THUMB_SIZE.
  return icon.isValid() ? std::min(icon.width(), icon.height()) : THUMB_SIZE;
}

void DetailView::watch_screen() {
  // Qt 6.4 tells no change of ratio as such; a move of the window to another
  // screen is what changes it.
  QWindow *window = w_.image_list->window()->windowHandle();
  // Nothing to do without a native window, or when that window is already watched.
  if (window == nullptr || window == watched_window_) return;
  // Drops the former window's connection so only one screenChanged connection exists at a time.
  if (watched_window_) disconnect(watched_window_, &QWindow::screenChanged, this, nullptr);
  watched_window_ = window;
  connect(window, &QWindow::screenChanged, this, &DetailView::follow_screen_ratio);
}

void DetailView::follow_screen_ratio() {
  const qreal ratio = w_.image_list->devicePixelRatioF();
  // thumbs_ratio_ starts at 0, so the first call always records the list's ratio.
  if (ratio == thumbs_ratio_) return;
  thumbs_ratio_ = ratio;
  // Thumbnails made for the former ratio are made again for this one
  // (IMAGE_CACHE keeps both), starting with those in view.
  bool dropped = false;
  QListWidget *list = w_.image_list;
  for (int i = 0; i < list->count(); ++i) {
    QListWidgetItem *item = list->item(i);
    // Folder icons do not depend on the ratio and stay.
    if (item->icon().isNull() || item_value(item, KEY_TYPE) == DetailItem::FINAL_FOLDER) continue;
    item->setIcon(QIcon());
    dropped = true;
  }
  if (dropped) schedule_image_load();
}

void DetailView::on_image_item_clicked(QListWidgetItem *item) {
  // Only final-folder items respond to a click; photo items do nothing.
  if (item == nullptr || item_value(item, KEY_TYPE) != DetailItem::FINAL_FOLDER) return;
  const QString path = item_value(item, KEY_PATH);
  if (path.isEmpty() || !QFileInfo::exists(path)) return;
  hooks_.open_path(path);
}

void DetailView::toggle_download() {
  // While the album's last change is on its way, its switches wait.
  if (!current_detail_aid || permission_updates_.contains(*current_detail_aid)) return;
  // Flips between 0 and 1; the catalog is written before the in-memory state changes.
  const int wanted = current_allow_download == 1 ? 0 : 1;
  try {
    db_.update_download(*current_detail_aid, wanted);
  } catch (const std::exception &e) {
    // Nothing changed on disk: the button keeps the stored state and the web
    // is not asked.
    hooks_.show_status_message(
        QStringLiteral("Không lưu được quyền tải ảnh, quyền vẫn như cũ: %1").arg(QString::fromUtf8(e.what())));
    return;
  }
  current_allow_download = wanted;
  set_download_button(current_allow_download);
  // Paints the new look at once rather than on a later event-loop pass.
  w_.btn_toggle_download->repaint();
  queue_permissions_update();
}

void DetailView::toggle_likes() {
  // While the album's last change is on its way, its switches wait.
  if (!current_detail_aid || permission_updates_.contains(*current_detail_aid)) return;
  const int wanted = current_allow_likes == 1 ? 0 : 1;
  try {
    db_.update_likes(*current_detail_aid, wanted);
  } catch (const std::exception &e) {
    hooks_.show_status_message(
        QStringLiteral("Không lưu được quyền tym ảnh, quyền vẫn như cũ: %1").arg(QString::fromUtf8(e.what())));
    return;
  }
  current_allow_likes = wanted;
  set_likes_button(current_allow_likes);
  w_.btn_toggle_likes->repaint();
  queue_permissions_update();
}

void DetailView::queue_permissions_update() {
  // After the handler returns; the call reads the permissions as they are then.
  QTimer::singleShot(0, this, &DetailView::send_permissions_update);
}

void DetailView::send_permissions_update() {
  // Checked again because this runs later from the event loop: it sends for whichever album is
  // open then, and skips one whose update is still under way.
  if (!current_detail_aid || permission_updates_.contains(*current_detail_aid)) return;
  std::optional<BackendClient> backend;
  try {
    // The hook may throw, so the client is built inside the try and held in an optional.
    backend.emplace(hooks_.backend());
  } catch (const std::exception &e) {
    // A missing setting: the local change stays; nothing is sent.
    hooks_.show_status_message(WEB_UPDATE_FAILED_TEXT.arg(QString::fromUtf8(e.what())));
    return;
  }
  // The request runs off the GUI thread: a stalled server never holds the
  // window. The album's two switches wait, busy, until it ends.
  const std::int64_t album_id = *current_detail_aid;
  const QString public_id = current_public_id.value_or(QString());
  const bool likes = current_allow_likes == 1;
  const bool download = current_allow_download == 1;
  permission_updates_.insert(album_id);
  show_permissions_busy();
  // The first lambda makes the request off the GUI thread; the second handles its result.
  run_in_background<bool>(
      this,
      [client = *backend, public_id, likes, download]() mutable {
        // No watermark text: the request carries the backend client's default.
        return client.update_album_settings(public_id, likes, download);
      },
      [this, album_id](BackgroundResult<bool> result) {
        // Removed before anything else, so the switches come back on failure too.
        permission_updates_.remove(album_id);
        show_permissions_busy();
        if (result.ok()) return;
        try {
          // Rethrown only to single out an HTTP 404; every other failure falls through to the
          // generic message with result.error.
          std::rethrow_exception(result.failure);
        } catch (const HttpError &e) {
          // The backend knows only published albums; the stored switch goes
          // up with the album when it is published.
          if (e.kind() == HttpError::Kind::Status && e.status() == 404) {
            hooks_.show_status_message(NOT_PUBLISHED_TEXT);
            return;
          }
        } catch (...) {
        }
        // The local change stays; nothing is retried.
        hooks_.show_status_message(WEB_UPDATE_FAILED_TEXT.arg(result.error));
      });
}

void DetailView::show_permissions_busy() {
  // Busy only when the open album itself has an update under way.
  const bool busy = current_detail_aid && permission_updates_.contains(*current_detail_aid);
  for (QPushButton *button : {w_.btn_toggle_download, w_.btn_toggle_likes}) {
    button->setEnabled(!busy);
    button->setToolTip(busy ? QStringLiteral("Đang cập nhật quyền lên web…") : QString());
  }
}

void DetailView::select_final_folder() {
  if (!current_detail_aid) return;
  const QString folder = Modal::choose_folder(dialog_parent(), QStringLiteral("Chọn thư mục FINAL"));
  // An empty path means the chooser was dismissed; nothing changes.
  if (folder.isEmpty()) return;

  QStringList files;
  try {
    files = get_final_files(folder);
  } catch (const FolderListError &e) {
    // Nothing is stored for a folder that cannot be read.
    Modal::warning(
        dialog_parent(), QStringLiteral("Không đọc được thư mục FINAL"),
        QStringLiteral("Không đọc được thư mục FINAL, album chưa được thay đổi.\n%1").arg(QString::fromUtf8(e.what())));
    return;
  }
  current_final_path = folder;
  // The status comes from the listed files; STATUS_FINISHED is reported as a folder that has
  // photos, anything else as one that has none yet.
  const int status = final_folder_status(files);
  try {
    db_.set_final_folder(*current_detail_aid, folder, status);
  } catch (const std::exception &e) {
    Modal::warning(dialog_parent(), QStringLiteral("Không lưu được FINAL"), QString::fromUtf8(e.what()));
    return;
  }
  set_deliver_button(true);
  // The album list is reloaded so it shows the album's new status.
  hooks_.force_reload_albums();
  if (status == STATUS_FINISHED) {
    Modal::information(dialog_parent(), QStringLiteral("Hoàn thiện"),
                       QStringLiteral("Thư mục FINAL có ảnh. Album đã chuyển sang Đã hoàn thiện."));
  } else {
    Modal::information(dialog_parent(), QStringLiteral("Đã lưu FINAL"),
                       QStringLiteral("Thư mục FINAL chưa có ảnh. Album vẫn ở Đang hậu kỳ."));
  }
}

void DetailView::set_download_button(int value) {
  apply_look(w_.btn_toggle_download, value == 1, DOWNLOAD_LOOK);
}
void DetailView::set_likes_button(int value) {
  apply_look(w_.btn_toggle_likes, value == 1, LIKES_LOOK);
}
void DetailView::set_deliver_button(bool has_final) {
  apply_look(w_.btn_deliver, has_final, DELIVER_LOOK);
}

void DetailView::show_notice(const QString &text) {
  notice->setText(text);
  notice->setGeometry(w_.image_list->viewport()->rect());
  notice->show();
}

// Dialogs are parented to the list's top-level window.
QWidget *DetailView::dialog_parent() const {
  return w_.image_list->window();
}

}  // namespace kestrin::ui
