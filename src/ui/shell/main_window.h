#pragma once

#include "core/catalog/album_record.h"
#include "core/catalog/db_manager.h"
#include "core/clock/clock.h"
#include "core/cloud/google_account.h"
#include "core/config/deployment_settings.h"
#include "ui/shell/tray_controller.h"
#include "ui/shell/window_state.h"

#include <QHash>
#include <QList>
#include <QMainWindow>
#include <QVariantMap>

#include <memory>
#include <optional>
#include <vector>

class QFrame;
class QGridLayout;
class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class QCloseEvent;
class QSystemTrayIcon;
class QTimer;

namespace kestrin::ui {

class AccountActions;
class AlbumGrid;
class CardMenu;
class DetailView;
class SettingsPage;
class UploadPage;
class UploadTriggers;
class UploadChangeWatch;
class SelectionSync;
class UpdateChecker;

// The frame of the whole interface and its composition root: it owns the
// catalog, the pages, the shared state and every timer, and wires the
// collaborators that carry each area's behaviour.
class MainWindow final : public QMainWindow {
  Q_OBJECT
  Q_DISABLE_COPY_MOVE(MainWindow)

 public:
  static inline const QString APP_VERSION = QStringLiteral("1.0.2");
  static inline const QString WINDOW_TITLE = QStringLiteral("Kestrin - Phiên bản 1.02");

  // Opens the catalog in `data_folder` (the data folder by default). Throws
  // CatalogOpenError when the catalog cannot be opened. `tray_hooks` stand
  // in for the desktop's tray and the application's quit in tests; `clock`
  // drives the timed behaviour of the collaborators (tests pass a ManualClock).
  explicit MainWindow(const QString &data_folder = QString(), TrayHooks tray_hooks = {}, Clock &clock = system_clock());
  ~MainWindow() override;

  // Navigation and the status line.
  void switch_tab(int idx);
  void back_to_dashboard();
  void show_status_message(const QString &text, int timeout = 3000);
  void reload_current_tab();

  // Handlers other areas fill.
  void force_reload_albums();
  void on_search(const QString &text);
  void open_album_detail(const AlbumRecord &record);
  void toggle_download();
  void toggle_likes();
  void start_uploading_album();
  void select_final_folder();
  void on_image_item_clicked(QListWidgetItem *item);
  void schedule_image_load();
  void load_visible_images();
  void auto_filter_selected_photos();
  void auto_sync_drive_albums();
  void check_for_update();
  void init_tray();
  void mark_album_drive_uploaded(qint64 album_id, bool has_original, bool has_final);
  void on_watermark_changed(const QString &text);
  void on_album_grouping_changed(bool enabled);
  void on_auto_sync_changed(bool enabled);
  void on_run_background_changed(bool enabled);
  void logout_account();
  // The sign-out's first step: the timers stop and no background step
  // (selection pass, Drive sync, update check) starts any more.
  void stop_background_work();
  void delete_album_by_id(std::int64_t album_id);

  // Tray, background running and start at login.
  void show_from_tray();
  void on_tray_activated(QSystemTrayIcon::ActivationReason reason);
  void quit_app();
  static QString get_startup_shortcut_path();
  static void enable_windows_startup();
  static void disable_windows_startup();

  bool eventFilter(QObject *watched, QEvent *event) override;

  // --- fields
  int _current_tab = -1;
  std::unique_ptr<DBManager> db;
  WindowState state;

  QLabel *status_msg = nullptr;
  QList<QPushButton *> btns;
  QStackedWidget *stack = nullptr;
  QFrame *sidebar = nullptr;
  QLabel *logo_label = nullptr;
  QLabel *brand_label = nullptr;

  QWidget *dash_page = nullptr;
  QLabel *page_title = nullptr;
  QLineEdit *search = nullptr;
  QScrollArea *scroll = nullptr;
  QWidget *container = nullptr;
  QGridLayout *grid = nullptr;

  QWidget *detail_page = nullptr;
  QPushButton *btn_back = nullptr;
  QLabel *det_title = nullptr;
  QPushButton *btn_toggle_download = nullptr;
  QPushButton *btn_toggle_likes = nullptr;
  QPushButton *btn_updrive = nullptr;
  QPushButton *btn_deliver = nullptr;
  QListWidget *image_list = nullptr;

  UploadPage *upload_page = nullptr;
  SettingsPage *sett_page = nullptr;
  QSystemTrayIcon *tray = nullptr;
  // The update check and installer download; made by check_for_update.
  UpdateChecker *update_checker = nullptr;

  // The deployment's settings, read once, and the signed-in account the
  // backend client asks for the owner's address.
  DeploymentSettings deployment;
  std::unique_ptr<GoogleAccount> google_account;

  QTimer *auto_filter_timer = nullptr;
  bool auto_drive_sync_running = false;
  QTimer *auto_drive_sync_timer = nullptr;
  QTimer *_resize_timer = nullptr;

  AlbumGrid *album_grid() const { return album_grid_; }
  CardMenu *card_menu() const { return card_menu_; }
  AccountActions *account_actions() const { return account_actions_; }
  // The album open on the detail page, its fields and its loading state.
  DetailView *detail_view() const { return detail_view_; }
  // Upload starts and the automatic Drive sync.
  UploadTriggers *upload_triggers() const { return upload_triggers_; }
  // The look for albums changed since their upload.
  UploadChangeWatch *upload_change_watch() const { return upload_change_watch_; }
  // The client-selection sync; holds `_last_selected_urls` and `filter_tasks`.
  SelectionSync *selection_sync() const { return selection_sync_; }
  std::optional<std::int64_t> current_detail_aid() const;
  std::optional<QString> current_detail_folder() const;
  std::optional<QString> current_detail_name() const;
  std::optional<QString> current_public_id() const;
  QString current_final_path() const;

 protected:
  void resizeEvent(QResizeEvent *event) override;
  void closeEvent(QCloseEvent *event) override;

 private:
  void read_settings();
  void init_ui(Clock &clock);
  QFrame *build_sidebar();
  QWidget *build_dashboard_page();
  QWidget *build_detail_page();
  void init_settings_page();

  AlbumGrid *album_grid_ = nullptr;
  CardMenu *card_menu_ = nullptr;
  DetailView *detail_view_ = nullptr;
  UploadTriggers *upload_triggers_ = nullptr;
  UploadChangeWatch *upload_change_watch_ = nullptr;
  SelectionSync *selection_sync_ = nullptr;
  TrayController *tray_controller_ = nullptr;
  AccountActions *account_actions_ = nullptr;
  bool background_stopped_ = false;
};

}  // namespace kestrin::ui
