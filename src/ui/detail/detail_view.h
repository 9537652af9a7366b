#pragma once

#include "core/catalog/album_record.h"
#include "core/catalog/db_manager.h"
#include "core/cloud/backend_client.h"
#include "core/photos/album_detail.h"
#include "ui/shell/window_state.h"

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QWindow>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

class QEvent;
class QLabel;
class QListWidget;
class QListWidgetItem;
class QPushButton;
class QStackedWidget;
class QTimer;
class QWidget;

namespace kestrin::ui {

// The detail page's widgets, built by the main window.
struct DetailWidgets {
  QStackedWidget *stack = nullptr;
  QWidget *detail_page = nullptr;
  QLabel *det_title = nullptr;
  QPushButton *btn_toggle_download = nullptr;
  QPushButton *btn_toggle_likes = nullptr;
  QPushButton *btn_updrive = nullptr;
  QPushButton *btn_deliver = nullptr;
  QListWidget *image_list = nullptr;
};

// What the detail view asks of the rest of the window.
struct DetailHooks {
  std::function<void()> force_reload_albums;
  std::function<void(const QString &)> show_status_message;
  // A backend client built from the deployment's settings; may throw when a
  // setting is missing.
  std::function<BackendClient()> backend;
  // Hands a folder to the desktop's file manager.
  std::function<void(const QString &)> open_path;
};

// One album on the detail page: its title, the two gallery permissions, the
// final folder and the photo grid, whose items arrive in small batches and
// whose thumbnails are made one per pass, only near the visible area.
class DetailView final : public QObject {
  Q_OBJECT
  Q_DISABLE_COPY_MOVE(DetailView)

 public:
  static constexpr int BATCH_SIZE = 10;
  static constexpr int BATCH_INTERVAL_MS = 30;
  static constexpr int SCROLL_DELAY_MS = 80;
  static constexpr int PAINT_DELAY_MS = 100;
  static constexpr int NEXT_PASS_MS = 5;
  static constexpr int VISIBLE_MARGIN = 100;
  // An item's place in the grid; its thumbnail is rendered at the list's
  // icon size (190), in the device pixels of the window's screen.
  static constexpr int THUMB_SIZE = 200;
  // Items more than this many viewport heights away give their thumbnail up.
  static constexpr int KEPT_SCREENS = 2;

  // Status line texts of the permission update.
  static inline const QString WEB_UPDATE_FAILED_TEXT =
      QStringLiteral("Đã lưu trên máy, nhưng chưa cập nhật được quyền lên web: %1");
  static inline const QString NOT_PUBLISHED_TEXT =
      QStringLiteral("Đã lưu trên máy. Album chưa có trên web; quyền sẽ áp dụng khi album được đăng.");

  // The record's members on each list item, under Qt::UserRole.
  static inline const QString KEY_TYPE = QStringLiteral("type");
  static inline const QString KEY_PATH = QStringLiteral("path");

  DetailView(DBManager &db, const WindowState &state, DetailWidgets widgets, DetailHooks hooks,
             QObject *parent = nullptr);

  void open_album_detail(const AlbumRecord &record);
  void toggle_download();
  void toggle_likes();
  void select_final_folder();
  void on_image_item_clicked(QListWidgetItem *item);
  void schedule_image_load();
  void load_next_batch();
  void load_visible_images();
  void set_path_opener(std::function<void(const QString &)> opener) { hooks_.open_path = std::move(opener); }
  void set_backend(std::function<BackendClient()> backend) { hooks_.backend = std::move(backend); }
  // Sees every event of the list's viewport; never consumes one.
  void on_viewport_event(QEvent *event);
  // The side of a thumbnail as shown, in logical pixels: the list's icon size.
  int shown_size() const;
  // The device-pixel ratio the list's thumbnails are made for.
  qreal thumbnail_ratio() const { return thumbs_ratio_; }

  // The open album; kept until another one is opened.
  std::optional<std::int64_t> current_detail_aid;
  std::optional<QString> current_detail_name;
  std::optional<QString> current_detail_folder;
  QString current_final_path;
  std::optional<QString> current_public_id;
  int current_allow_download = 1;
  int current_allow_likes = 1;
  QStringList image_files;
  std::vector<DetailItem> all_image_files;
  std::size_t _image_index = 0;
  bool _is_loading = false;
  // Single-shot: the first pass after a repaint (100 ms) and after opening or
  // scrolling (80 ms). At most one of them is pending, by the guard.
  QTimer *_img_timer = nullptr;
  QTimer *_scroll_timer = nullptr;

  // Shown over the grid when the album folder cannot be read.
  QLabel *notice = nullptr;

 private:
  void set_download_button(int value);
  void set_likes_button(int value);
  void set_deliver_button(bool has_final);
  void show_notice(const QString &text);
  // The backend call both toggles queue; runs from the event loop, off the
  // GUI thread, one at a time per album.
  void queue_permissions_update();
  void send_permissions_update();
  // The open album's switches wait while its update is under way.
  void show_permissions_busy();
  QWidget *dialog_parent() const;
  // Follows the window's moves between screens: thumbnails made for another
  // device-pixel ratio than the list's now are made again.
  void watch_screen();
  void follow_screen_ratio();

  DBManager &db_;
  const WindowState &state_;
  DetailWidgets w_;
  DetailHooks hooks_;
  // Albums whose permission update is under way.
  QSet<std::int64_t> permission_updates_;
  QPointer<QWindow> watched_window_;
  qreal thumbs_ratio_ = 0;
};

}  // namespace kestrin::ui
