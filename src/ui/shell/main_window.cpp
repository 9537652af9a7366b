/*
 * Builds the application's main window and wires the collaborators that carry each area's
 * behaviour. The constructor works in a fixed order: it opens the catalog, builds the status bar,
 * loads the deployment settings and the stored-only Google account, starts the timers and reads
 * the settings into `state`. It then creates the tray controller, the widgets and the tray, and
 * shows the first tab. Each collaborator receives `*db`, `state` and hook lambdas that call back
 * into the window. Most public methods only forward to a collaborator. `background_stopped_` gates
 * every timer-driven slot, so stop_background_work can quiet them before sign-out closes the
 * catalog.
 */
#include "ui/shell/main_window.h"

#include "core/cloud/google_auth.h"
#include "core/cloud/keychain_thread.h"

#include "core/cloud/backend_client.h"
#include "core/cloud/drive_service.h"
#include "core/paths/app_paths.h"
#include "ui/dashboard/album_grid.h"
#include "ui/dashboard/card_menu.h"
#include "ui/detail/detail_view.h"
#include "ui/selection/selection_sync.h"
#include "ui/settings/account_actions.h"
#include "ui/settings/settings_page.h"
#include "ui/shell/elided_label.h"
#include "ui/shell/theme.h"
#include "ui/update/update_checker.h"
#include "ui/upload/upload_change_watch.h"
#include "ui/upload/upload_page.h"
#include "ui/upload/upload_triggers.h"

#include <QAction>
#include <QApplication>
#include <QFileInfo>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QStatusBar>
#include <QStyle>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QVBoxLayout>

#include <stdexcept>

namespace kestrin::ui {

namespace {

// One sidebar entry: its label and the relative path of its icon. A position in MENU is also the
// tab index that switch_tab receives.
struct MenuEntry {
  const char *label;
  const char *icon;
};

// MENU has five entries. build_sidebar loops over exactly five, and switch_tab has one case per
// index. Tabs 0 to 2 are album lists, 3 is the upload page and 4 is settings, so adding an entry
// means changing all three.
const MenuEntry MENU[] = {
    {"Tất cả album", "./images/image-gallery.png"}, {"Đang hậu kỳ", "./images/img.png"},
    {"Đã hoàn thiện", "./images/google-photos.png"}, {"Xem Tiến Độ", "./images/load.png"},
    {"Cài đặt", "./images/setting.png"},
};

// Decodes a relative image path literal as UTF-8 and resolves it through resource_path.
QString res(const char *relative) { return resource_path(QString::fromUtf8(relative)); }

// A toolbar button with a square icon of `icon_px` pixels and a pointing-hand cursor; the Qt
// parent owns it.
QPushButton *toolbar_button(const QString &text, const QIcon &icon, int icon_px, QWidget *parent) {
  auto *b = new QPushButton(text, parent);
  b->setIcon(icon);
  b->setIconSize(QSize(icon_px, icon_px));
  b->setCursor(Qt::PointingHandCursor);
  return b;
}

}  // namespace

MainWindow::MainWindow(const QString &data_folder, TrayHooks tray_hooks, Clock &clock) {
  // 1-2: the catalog first; nothing else is built without it.
  _current_tab = -1;
  // If opening the catalog throws, the exception leaves the constructor here, before any timer or
  // widget exists.
  db = std::make_unique<DBManager>(data_folder);

  // 3: frame and status line.
  setWindowTitle(WINDOW_TITLE);
  // The window-wide stylesheet comes from the theme; the status bar below overrides it with its
  // own sheet.
  setStyleSheet(STYLE);
  auto *bar = new QStatusBar(this);
  bar->setStyleSheet(QStringLiteral("QStatusBar { background: #09090B; border-top: 1px solid #27272A; }"));
  setStatusBar(bar);
  // Plain text, so an album name holding markup characters shows literally. The stretch of 1 at
  // addWidget lets the centred label span the whole bar.
  status_msg = new QLabel(QString(), bar);
  status_msg->setTextFormat(Qt::PlainText);
  status_msg->setAlignment(Qt::AlignCenter);
  status_msg->setStyleSheet(QStringLiteral("color: #FAFAFA; font-size: 12px; font-weight: 700;"));
  bar->addWidget(status_msg, 1);
  setWindowIcon(QIcon(res("./images/logo.png")));

  // 4: the detail page's state lives in its view (built with the widgets).
  deployment = DeploymentSettings::load();
  // The window's backend calls run unattended (off the GUI thread, or from
  // timers): they take the stored sign-in and never open a browser.
  google_account = std::make_unique<SignedInGoogleAccount>(SignIn::StoredOnly);

  // 7-8: background timers; they fire once the event loop runs.
  auto_filter_timer = new QTimer(this);
  // A selection pass runs every 20 s. The single shot below runs the first pass 3 s after start,
  // so it does not wait a full period.
  connect(auto_filter_timer, &QTimer::timeout, this, &MainWindow::auto_filter_selected_photos);
  auto_filter_timer->start(20000);
  QTimer::singleShot(3000, this, &MainWindow::auto_filter_selected_photos);
  // The flag is set before init_ui hands it to UploadTriggers.
  auto_drive_sync_running = false;
  auto_drive_sync_timer = new QTimer(this);
  connect(auto_drive_sync_timer, &QTimer::timeout, this, &MainWindow::auto_sync_drive_albums);
  // The Drive sync runs every 30 s; its slot returns at once after stop_background_work.
  auto_drive_sync_timer->start(30000);

  // 9: settings, once; the window never reads them from the catalog again.
  read_settings();

  // This is the resize debounce. The timer is single-shot at 150 ms, and resizeEvent restarts it,
  // so a drag that sends many resize events reloads the albums once, 150 ms after the last one.
  _resize_timer = new QTimer(this);
  _resize_timer->setSingleShot(true);
  _resize_timer->setInterval(150);
  connect(_resize_timer, &QTimer::timeout, this, &MainWindow::reload_current_tab);

  // 10-14.
  tray_controller_ = new TrayController(*this, *db, state, std::move(tray_hooks), this);
  init_ui(clock);
  init_tray();
  // `_current_tab` is still -1, so switch_tab's early return does not fire. It marks the first
  // button and schedules the first album load.
  switch_tab(0);
  // The flag comes from read_settings. When it is on, the window is never shown here and the tray
  // controller takes over.
  if (!state.run_background_on_startup) {
    showMaximized();
  } else {
    tray_controller_->start_in_background();
  }
  // The update check runs 2 s after start; check_for_update itself returns if background work has
  // stopped by then.
  QTimer::singleShot(2000, this, &MainWindow::check_for_update);
  // The first look for photos changed since their upload, off this thread.
  QTimer::singleShot(0, upload_change_watch_, &UploadChangeWatch::check);
  // An upload the last run of the program did not finish goes on at once.
  QTimer::singleShot(0, this, [this] { upload_triggers_->resume_unfinished_uploads(); });
}

MainWindow::~MainWindow() {
  // Every way out ends here: stop a running upload while the catalog is open.
  if (upload_page != nullptr) upload_page->shutdown_uploads();
  // Both pointers are null-checked; they are set only in init_ui.
  if (upload_change_watch_ != nullptr) upload_change_watch_->stop();
}

// Reads each setting once into `state`, giving a default for each key. Keys are Latin-1, and
// defaults are decoded as UTF-8 because some hold non-ASCII letters. value_or(QString()) turns a
// missing result into an empty string.
void MainWindow::read_settings() {
  const auto get = [this](const char *key, const char *def) {
    return db->get_app_setting(QString::fromLatin1(key), QString::fromUtf8(def));
  };
  state.group_album_by_time = setting_is_on(get("group_album_by_time", "1"));
  state.auto_sync_drive = setting_is_on(get("auto_sync_drive", "0"));
  state.run_background_on_startup = setting_is_on(get("run_background_on_startup", "0"));
  state.drive_original_folder_name = get("drive_original_folder_name", "Ảnh Gốc").value_or(QString());
  state.drive_edited_folder_name = get("drive_edited_folder_name", "Ảnh Đã Sửa").value_or(QString());
  state.watermark_text = get("watermark_text", "CHƯA THANH TOÁN").value_or(QString());
  // The collapsed groups are stored as one string and split here; the default is empty.
  state.collapsed_groups = split_collapsed_groups(get("collapsed_groups", "").value_or(QString()));
}

// The layout is the sidebar on the left and the page stack on the right. The order of addWidget
// below fixes the stack indexes: 0 dashboard, 1 detail, 2 upload, 3 settings. switch_tab and
// back_to_dashboard rely on those numbers.
void MainWindow::init_ui(Clock &clock) {
  auto *central = new QWidget(this);
  auto *layout = new QHBoxLayout(central);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  setCentralWidget(central);

  sidebar = build_sidebar();
  layout->addWidget(sidebar);

  stack = new QStackedWidget(central);
  dash_page = build_dashboard_page();
  detail_page = build_detail_page();
  upload_page = new UploadPage(*db, state, UploadServices::from_settings(), stack);
  // The upload page takes its API host from the deployment settings read in the constructor.
  upload_page->google_api_host = google_api_host_of(deployment);
  // A finished album upload goes to mark_album_drive_uploaded, which informs both the selection
  // sync and the upload triggers.
  connect(upload_page, &UploadPage::album_uploaded, this, &MainWindow::mark_album_drive_uploaded);
  sett_page = new SettingsPage(stack);

  stack->addWidget(dash_page);
  stack->addWidget(detail_page);
  stack->addWidget(upload_page);
  stack->addWidget(sett_page);
  layout->addWidget(stack);

  // AlbumGrid takes the scroll area, grid and search field made by build_dashboard_page, so it
  // must come after that call.
  album_grid_ = new AlbumGrid(*db, state, scroll, grid, search, this);
  connect(album_grid_, &AlbumGrid::status_message, this, [this](const QString &text) { show_status_message(text); });
  // Each backend hook builds a new BackendClient per call from `deployment` and the stored-only
  // account, so no browser sign-in can open from these paths.
  DetailHooks hooks;
  hooks.force_reload_albums = [this] { force_reload_albums(); };
  hooks.show_status_message = [this](const QString &text) { show_status_message(text); };
  hooks.backend = [this] { return BackendClient::from_settings(deployment, *google_account); };
  hooks.open_path = [](const QString &path) { open_path(path); };
  // DetailView receives the widgets made by build_detail_page. It is created after the viewport
  // event filter was installed, which is why eventFilter checks detail_view_ for null.
  detail_view_ = new DetailView(*db, state,
                                DetailWidgets{stack, detail_page, det_title, btn_toggle_download, btn_toggle_likes,
                                              btn_updrive, btn_deliver, image_list},
                                std::move(hooks), this);
  UploadTriggerHooks upload_hooks;
  upload_hooks.switch_tab = [this](int idx) { switch_tab(idx); };
  upload_hooks.force_reload_albums = [this] { force_reload_albums(); };
  upload_hooks.show_status_message = [this](const QString &text) { show_status_message(text); };
  // UploadTriggers needs both upload_page and detail_view_, so it comes after both.
  upload_triggers_ = new UploadTriggers(*db, state, *upload_page, *detail_view_, btn_updrive, auto_drive_sync_running,
                                        std::move(upload_hooks), this, clock);
  CardMenuHooks menu_hooks;
  menu_hooks.backend = [this] { return BackendClient::from_settings(deployment, *google_account); };
  menu_hooks.drive_config = [this] { return DriveConfig::from_settings(deployment); };
  menu_hooks.set_album_busy = [this](std::int64_t aid, const QString &text) { album_grid_->set_album_busy(aid, text); };
  menu_hooks.show_status_message = [this](const QString &text, int timeout) { show_status_message(text, timeout); };
  menu_hooks.album_published = [this](std::int64_t aid) { selection_sync_->album_published(aid); };
  menu_hooks.force_reload_albums = [this] { force_reload_albums(); };
  menu_hooks.load_albums = [this](std::optional<int> status, const QString &keyword) {
    album_grid_->load_albums(status, keyword);
  };
  // Tabs 1 and 2 map to album statuses 0 and 1 (tab minus 1), matching the filters switch_tab
  // sets; for example, tab 2 gives status 1. Every other tab means no filter.
  menu_hooks.active_album_filter = [this]() -> std::optional<int> {
    if (_current_tab == 1 || _current_tab == 2) return _current_tab - 1;
    return std::nullopt;
  };
  card_menu_ = new CardMenu(*db, state, std::move(menu_hooks), this);
  // The change watch is given the catalog's file path rather than the DBManager.
  upload_change_watch_ = new UploadChangeWatch(db->file_path(), state, this);
  // Each recorded upload is reported to the watch as it happens.
  connect(upload_page, &UploadPage::sent_photos_recorded, upload_change_watch_, &UploadChangeWatch::album_recorded);
  // After each check the grid refreshes its changed albums. A Drive sync starts only when `grew`
  // is true.
  connect(upload_change_watch_, &UploadChangeWatch::checked, this, [this](bool grew) {
    album_grid_->apply_changed_albums();
    if (grew) upload_triggers_->auto_sync_drive_albums();
  });
  CardActions actions;
  actions.open = [this](const AlbumRecord &record) { open_album_detail(record); };
  actions.remove = [this](std::int64_t aid) { delete_album_by_id(aid); };
  actions.menu = [this](AlbumCard &card, const QPoint &pos) { card_menu_->contextMenuEvent(card, pos); };
  album_grid_->set_card_actions(std::move(actions));

  // `window_hidden` is true whenever the window is not visible; notifications go through the tray
  // controller's messages.
  SelectionHooks selection_hooks;
  selection_hooks.backend = [this] { return BackendClient::from_settings(deployment, *google_account); };
  selection_hooks.window_hidden = [this] { return !isVisible(); };
  selection_hooks.notify = [this](const QString &title, const QString &text) {
    tray_controller_->show_message(title, text);
  };
  // SelectionSync is created last among the collaborators. The menu hook and
  // mark_album_drive_uploaded reach it through selection_sync_, but only when they are called
  // later.
  selection_sync_ = new SelectionSync(*db, upload_page, std::move(selection_hooks), this);
  // The settings page is wired last because its hooks use upload_page, selection_sync_ and
  // sett_page.
  init_settings_page();
}

// Hands AccountActions the individual sign-out steps as hooks, then loads the saved values into
// the settings page and connects its signals.
void MainWindow::init_settings_page() {
  AccountHooks hooks;
  hooks.backend = [this] { return BackendClient::from_settings(deployment, *google_account); };
  hooks.watermark_busy = [this](bool busy) { sett_page->set_watermark_busy(busy); };
  hooks.stop_background = [this] { stop_background_work(); };
  // The completion callback is held in a shared_ptr so the upload callback and a possible signal
  // connection call one and the same callable.
  hooks.stop_uploads = [this](std::function<void()> ended) {
    // The picks workers open the catalog file themselves: the sign-out goes
    // on once they have ended too (stop_background_work stopped them).
    auto then = std::make_shared<std::function<void()>>(std::move(ended));
    upload_page->stop_uploads([this, then] {
      // If the selection sync has already stopped, sign-out continues at once. Otherwise it waits
      // for `stopped`, and SingleShotConnection drops the connection after the first emission.
      if (selection_sync_->is_stopped()) {
        (*then)();
        return;
      }
      connect(
          selection_sync_, &SelectionSync::stopped, this, [then] { (*then)(); }, Qt::SingleShotConnection);
    });
  };
  hooks.refuse_credential_writes = [] { KeychainThread::shared().refuse_writes(); };
  hooks.close_catalog = [this] { db->close(); };
  hooks.logout_google = [] { kestrin::logout_google(); };
  // The data folder is the folder that holds the catalog file.
  hooks.data_folder = [this] { return QFileInfo(db->file_path()).absolutePath(); };
  hooks.quit = [this] { quit_app(); };
  account_actions_ = new AccountActions(*db, state, this, std::move(hooks), this);

  // The initial values go in through the fields and the update operations,
  // which emit nothing: no handler runs during construction.
  sett_page->watermark_text = state.watermark_text;
  sett_page->update_watermark_input();
  connect(sett_page, &SettingsPage::watermark_changed, this, &MainWindow::on_watermark_changed);
  sett_page->group_album_enabled = state.group_album_by_time;
  sett_page->update_group_button();
  sett_page->auto_sync_enabled = state.auto_sync_drive;
  sett_page->update_auto_sync_button();
  sett_page->run_background_enabled = state.run_background_on_startup;
  sett_page->update_run_background_button();
  connect(sett_page, &SettingsPage::album_grouping_changed, this, &MainWindow::on_album_grouping_changed);
  connect(sett_page, &SettingsPage::auto_sync_changed, this, &MainWindow::on_auto_sync_changed);
  connect(sett_page, &SettingsPage::run_background_changed, this, &MainWindow::on_run_background_changed);
  connect(sett_page, &SettingsPage::logout_requested, this, &MainWindow::logout_account);
}

// Builds the sidebar: a 240 px fixed-width frame with the logo row, then the five menu buttons.
QFrame *MainWindow::build_sidebar() {
  auto *frame = new QFrame(this);
  frame->setObjectName(QStringLiteral("Sidebar"));
  frame->setFixedWidth(240);
  auto *v = new QVBoxLayout(frame);
  v->setContentsMargins(0, 0, 0, 20);
  v->setSpacing(2);

  auto *logo_row = new QWidget(frame);
  auto *h = new QHBoxLayout(logo_row);
  h->setContentsMargins(20, 35, 20, 10);
  h->setSpacing(10);
  logo_label = new QLabel(logo_row);
  const QString logo = res("./images/logo.png");
  // A missing logo file hides the label instead of leaving an empty gap.
  if (QFileInfo::exists(logo)) {
    logo_label->setPixmap(get_gradient_tinted_pixmap(logo, 22));
  } else {
    logo_label->hide();
  }
  brand_label = new QLabel(brand_word_html(), logo_row);
  brand_label->setTextFormat(Qt::RichText);
  brand_label->setStyleSheet(QStringLiteral("font-size: 26px; font-weight: 400; letter-spacing: 2px;"));
  h->addWidget(logo_label);
  h->addWidget(brand_label);
  h->addStretch();
  v->addWidget(logo_row);
  v->addSpacing(63);

  // `i` is captured by value, so each button switches to its own index, and `btns[i]` matches tab
  // `i`. The 30 px gap after the third button separates the album lists from the upload and
  // settings entries.
  for (int i = 0; i < 5; ++i) {
    auto *b = new QPushButton(QStringLiteral("  ") + QString::fromUtf8(MENU[i].label), frame);
    b->setObjectName(QStringLiteral("MenuBtn"));
    b->setCursor(Qt::PointingHandCursor);
    // The icon path is kept as a property so switch_tab can retint the icon when the active button
    // changes.
    b->setProperty("icon_path", res(MENU[i].icon));
    b->setCheckable(true);
    connect(b, &QPushButton::clicked, this, [this, i] { switch_tab(i); });
    btns << b;
    v->addWidget(b);
    if (i == 2) v->addSpacing(30);
  }
  v->addStretch();
  return frame;
}

// Builds the dashboard page: a title and search header above a scrollable grid of album cards.
QWidget *MainWindow::build_dashboard_page() {
  auto *page = new QWidget(this);
  auto *v = new QVBoxLayout(page);
  v->setContentsMargins(20, 45, 20, 45);
  v->setSpacing(25);

  auto *header = new QHBoxLayout();
  page_title = new QLabel(QStringLiteral("Tất cả album"), page);
  page_title->setTextFormat(Qt::PlainText);
  page_title->setStyleSheet(QStringLiteral("font-size: 26px; font-weight: 800; color: #FAFAFA;"));
  search = new QLineEdit(page);
  search->setObjectName(QStringLiteral("SearchBar"));
  search->setPlaceholderText(QStringLiteral("Tìm kiếm khách hàng..."));
  search->setFixedWidth(280);
  search->addAction(get_tinted_icon(res("./images/people.png"), QStringLiteral("#A1A1AA")),
                    QLineEdit::LeadingPosition);
  // The 32 px left text margin leaves room for the leading icon.
  search->setTextMargins(32, 0, 0, 0);
  // Every keystroke goes to on_search, which forwards it to the album grid.
  connect(search, &QLineEdit::textChanged, this, &MainWindow::on_search);
  header->addWidget(page_title);
  header->addStretch();
  header->addWidget(search);
  v->addLayout(header);

  scroll = new QScrollArea(page);
  // widgetResizable makes the container follow the viewport's width; AlignTop keeps a short grid
  // at the top.
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setStyleSheet(QStringLiteral("QScrollArea { background: #09090B; border: none; }"));
  container = new QWidget(scroll);
  container->setObjectName(QStringLiteral("GridContainer"));
  container->setStyleSheet(QStringLiteral("#GridContainer { background: #09090B; }"));
  grid = new QGridLayout(container);
  grid->setSpacing(18);
  grid->setContentsMargins(10, 10, 10, 10);
  grid->setAlignment(Qt::AlignTop);
  scroll->setWidget(container);
  v->addWidget(scroll);
  return page;
}

// Builds the detail page: a back button, the album title and four action buttons above the photo
// list.
QWidget *MainWindow::build_detail_page() {
  auto *page = new QWidget(this);
  auto *v = new QVBoxLayout(page);
  v->setContentsMargins(40, 30, 40, 30);

  auto *bar = new QHBoxLayout();
  btn_back = toolbar_button(QString(), get_tinted_icon(res("./images/back.png"), QStringLiteral("#FAFAFA")), 20, page);
  btn_back->setFixedSize(40, 40);
  btn_back->setStyleSheet(QStringLiteral(
      "QPushButton { background: rgba(255,255,255,0.03); border: 1px solid #27272A; border-radius: 20px; "
      "padding-left: -2px; }"
      "QPushButton:hover { background: rgba(255,255,255,0.08); border: 1px solid #3F3F46; }"
      "QPushButton:pressed { background: rgba(255,255,255,0.02); }"));
  connect(btn_back, &QPushButton::clicked, this, &MainWindow::back_to_dashboard);

  // ElidedLabel cuts a long customer name with an ellipsis instead of widening the toolbar.
  det_title = new ElidedLabel(QStringLiteral("Tên khách hàng"), page);
  det_title->setStyleSheet(QStringLiteral("font-size: 22px; font-weight: 800; color: white;"));

  const QString toggle_style = QStringLiteral(
      "QPushButton { background: #27272A; color: white; border-radius: 8px; padding: 10px 16px; "
      "font-weight: 700; border: none; }"
      "QPushButton:hover { background: #3F3F46; }");
  btn_toggle_download = toolbar_button(QStringLiteral(" Tải ảnh : BẬT"),
                                       get_tinted_icon(res("./images/download.png"), QStringLiteral("#FAFAFA")), 16,
                                       page);
  btn_toggle_download->setStyleSheet(toggle_style);
  btn_toggle_likes = toolbar_button(QStringLiteral(" Tym ảnh: BẬT"), QIcon(res("./images/heart.png")), 16, page);
  btn_toggle_likes->setStyleSheet(toggle_style);
  btn_updrive = toolbar_button(QStringLiteral(" Đẩy lên Drive"),
                               get_tinted_icon(res("./images/storage.png"), QStringLiteral("#FAFAFA")), 18, page);
  btn_updrive->setObjectName(QStringLiteral("PrimaryBtn"));
  btn_deliver = toolbar_button(QStringLiteral(" Thêm Final"),
                               get_tinted_icon(res("./images/check.png"), QStringLiteral("#FAFAFA")), 18, page);
  btn_deliver->setObjectName(QStringLiteral("PrimaryBtn"));
  connect(btn_toggle_download, &QPushButton::clicked, this, &MainWindow::toggle_download);
  connect(btn_toggle_likes, &QPushButton::clicked, this, &MainWindow::toggle_likes);
  connect(btn_updrive, &QPushButton::clicked, this, &MainWindow::start_uploading_album);
  connect(btn_deliver, &QPushButton::clicked, this, &MainWindow::select_final_folder);

  bar->addWidget(btn_back);
  bar->addSpacing(12);
  bar->addWidget(det_title);
  bar->addStretch();
  bar->addWidget(btn_toggle_download);
  bar->addSpacing(10);
  bar->addWidget(btn_toggle_likes);
  bar->addSpacing(10);
  bar->addWidget(btn_updrive);
  bar->addSpacing(10);
  bar->addWidget(btn_deliver);
  v->addLayout(bar);
  v->addSpacing(20);

  // The photo list is an icon grid of 200 px cells holding 190 px icons. Uniform sizes and batched
  // layout of 20 items per pass keep large albums from laying out all at once.
  image_list = new QListWidget(page);
  image_list->setViewMode(QListView::IconMode);
  image_list->setResizeMode(QListView::Adjust);
  image_list->setUniformItemSizes(true);
  image_list->setLayoutMode(QListView::Batched);
  image_list->setBatchSize(20);
  image_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  image_list->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
  image_list->setSpacing(10);
  image_list->setGridSize(QSize(200, 200));
  image_list->setIconSize(QSize(190, 190));
  image_list->setMovement(QListView::Static);
  connect(image_list, &QListWidget::itemClicked, this, &MainWindow::on_image_item_clicked);
  // Each scroll step asks the detail view to schedule loading of the visible images.
  connect(image_list->verticalScrollBar(), &QScrollBar::valueChanged, this, &MainWindow::schedule_image_load);
  // Viewport events reach eventFilter, which passes them on to the detail view.
  image_list->viewport()->installEventFilter(this);
  v->addWidget(image_list);
  return page;
}

// Selecting the active tab again returns at once, so a repeated click does not reload. The
// `active` property is a string read by the stylesheet, and unpolish and polish make the style
// re-read it. The active icon is tinted dark, and the others gray.
void MainWindow::switch_tab(int idx) {
  if (idx == _current_tab) return;
  _current_tab = idx;
  for (int i = 0; i < btns.size(); ++i) {
    QPushButton *b = btns[i];
    const bool active = i == idx;
    b->setProperty("active", active ? QStringLiteral("true") : QStringLiteral("false"));
    b->style()->unpolish(b);
    b->style()->polish(b);
    const QString icon_path = b->property("icon_path").toString();
    if (QFileInfo::exists(icon_path)) {
      b->setIcon(get_tinted_icon(icon_path, active ? QStringLiteral("#09090B") : QStringLiteral("#A1A1AA")));
      b->setIconSize(QSize(18, 18));
    }
  }
  // Sets the status filter that the album grid reads, shows stack page 0 and reloads 10 ms later
  // from the event loop.
  const auto show_albums = [this](std::optional<int> filter, const QString &title) {
    state.current_status_filter = filter;
    stack->setCurrentIndex(0);
    page_title->setText(title);
    QTimer::singleShot(10, this, &MainWindow::force_reload_albums);
  };
  switch (idx) {
    case 0:
      show_albums(std::nullopt, QStringLiteral("Tất cả album"));
      break;
    case 1:
      show_albums(0, QStringLiteral("Danh sách album đang hậu kỳ"));
      break;
    case 2:
      show_albums(1, QStringLiteral("Các album đã hoàn thiện"));
      break;
    // The upload and settings tabs only change the page; nothing is reloaded.
    case 3:
      stack->setCurrentIndex(2);
      break;
    case 4:
      stack->setCurrentIndex(3);
      break;
    // Any other index is still stored in `_current_tab` with no button marked active, and the page
    // stays as it was.
    default:
      break;
  }
}

// Clears the photos and resets the scroll position before showing the dashboard. `_current_tab` is
// unchanged, and nothing is reloaded.
void MainWindow::back_to_dashboard() {
  image_list->clear();
  image_list->verticalScrollBar()->setValue(0);
  stack->setCurrentIndex(0);
}

void MainWindow::show_status_message(const QString &text, int timeout) {
  status_msg->setText(text);
  // Every call schedules its own clearing, which empties whatever shows then.
  QTimer::singleShot(timeout, status_msg, [label = status_msg] { label->setText(QString()); });
}

void MainWindow::resizeEvent(QResizeEvent *event) {
  QMainWindow::resizeEvent(event);
  // Restarting on every resize event means only the last event of a drag triggers a reload.
  _resize_timer->stop();
  _resize_timer->start(150);
}

// Finds the active button through its `active` property and reloads the albums only for tabs 0 to
// 2. If no button is active yet, nothing happens.
void MainWindow::reload_current_tab() {
  for (int i = 0; i < btns.size(); ++i) {
    if (btns[i]->property("active").toString() != QLatin1String("true")) continue;
    if (i <= 2) force_reload_albums();
    return;
  }
}

// The following handlers only forward to the collaborator that owns the behaviour.
void MainWindow::force_reload_albums() { album_grid_->force_reload_albums(); }
void MainWindow::on_search(const QString &text) { album_grid_->on_search(text); }
void MainWindow::on_album_grouping_changed(bool enabled) { album_grid_->on_album_grouping_changed(enabled); }

void MainWindow::open_album_detail(const AlbumRecord &record) { detail_view_->open_album_detail(record); }
void MainWindow::toggle_download() { detail_view_->toggle_download(); }
void MainWindow::toggle_likes() { detail_view_->toggle_likes(); }
void MainWindow::select_final_folder() { detail_view_->select_final_folder(); }
void MainWindow::on_image_item_clicked(QListWidgetItem *item) { detail_view_->on_image_item_clicked(item); }
void MainWindow::schedule_image_load() { detail_view_->schedule_image_load(); }
void MainWindow::load_visible_images() { detail_view_->load_visible_images(); }
std::optional<std::int64_t> MainWindow::current_detail_aid() const { return detail_view_->current_detail_aid; }
std::optional<QString> MainWindow::current_detail_folder() const { return detail_view_->current_detail_folder; }
std::optional<QString> MainWindow::current_detail_name() const { return detail_view_->current_detail_name; }
std::optional<QString> MainWindow::current_public_id() const { return detail_view_->current_public_id; }
QString MainWindow::current_final_path() const { return detail_view_->current_final_path; }
void MainWindow::start_uploading_album() { upload_triggers_->start_uploading_album(); }
// The filter timer keeps firing until it is stopped; this guard also stops the single shot queued
// 3 s after start.
void MainWindow::auto_filter_selected_photos() {
  if (!background_stopped_) selection_sync_->auto_filter_selected_photos();
}
void MainWindow::auto_sync_drive_albums() {
  if (background_stopped_) return;
  // The look's answer reaches the sync (and the cards) when it ends; this
  // step goes by the last one.
  upload_change_watch_->check();
  // This sync still reads the previous check's result; the check called above reports through its
  // `checked` signal.
  upload_triggers_->auto_sync_drive_albums();
}
void MainWindow::stop_background_work() {
  // Timers stop firing, and the single-shot steps still pending find this.
  background_stopped_ = true;
  auto_filter_timer->stop();
  auto_drive_sync_timer->stop();
  _resize_timer->stop();
  if (update_checker != nullptr) update_checker->stop();
  // Its look reads the catalog, which is about to go.
  if (upload_change_watch_ != nullptr) upload_change_watch_->stop();
  // The selection sync's `stopped` signal is what the stop_uploads hook waits for during sign-out.
  selection_sync_->stop();
}
void MainWindow::check_for_update() {
  if (background_stopped_) return;
  // The update checker is created on the first call only, and its quit request ends the
  // application.
  if (update_checker == nullptr) {
    update_checker = new UpdateChecker(deployment, this, this);
    connect(update_checker, &UpdateChecker::quit_requested, qApp, &QCoreApplication::quit);
  }
  update_checker->check_for_update();
}
// Both the selection sync and the upload triggers learn of a finished upload, in that order.
void MainWindow::mark_album_drive_uploaded(qint64 album_id, bool has_original, bool has_final) {
  selection_sync_->album_published(album_id);
  upload_triggers_->mark_album_drive_uploaded(album_id, has_original, has_final);
}
void MainWindow::on_watermark_changed(const QString &text) { account_actions_->on_watermark_changed(text); }
void MainWindow::on_auto_sync_changed(bool enabled) { upload_triggers_->on_auto_sync_changed(enabled); }
void MainWindow::on_run_background_changed(bool enabled) { tray_controller_->on_run_background_changed(enabled); }
void MainWindow::logout_account() { account_actions_->logout_account(); }
void MainWindow::delete_album_by_id(std::int64_t album_id) { card_menu_->delete_album_by_id(album_id); }

// The tray controller creates the tray icon, and the window keeps its pointer in `tray`.
void MainWindow::init_tray() { tray = tray_controller_->init_tray(); }
void MainWindow::show_from_tray() { tray_controller_->show_from_tray(); }
void MainWindow::on_tray_activated(QSystemTrayIcon::ActivationReason reason) {
  tray_controller_->on_tray_activated(reason);
}
void MainWindow::quit_app() { tray_controller_->quit_app(); }
// The close event is handed to the tray controller, which decides what happens with it.
void MainWindow::closeEvent(QCloseEvent *event) { tray_controller_->close_event(event); }
QString MainWindow::get_startup_shortcut_path() { return ui::get_startup_shortcut_path(); }
void MainWindow::enable_windows_startup() { ui::enable_windows_startup(); }
void MainWindow::disable_windows_startup() { ui::disable_windows_startup(); }

bool MainWindow::eventFilter(QObject *watched, QEvent *event) {
  // The detail view only watches; every event goes on to its default handling.
  if (detail_view_ != nullptr && watched == image_list->viewport()) detail_view_->on_viewport_event(event);
  return QMainWindow::eventFilter(watched, event);
}

}  // namespace kestrin::ui
