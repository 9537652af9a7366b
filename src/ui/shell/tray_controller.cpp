#include "ui/shell/tray_controller.h"

#include "core/paths/app_paths.h"
#include "core/paths/login_item.h"
#include "ui/shell/modal.h"
#include "ui/shell/theme.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QMainWindow>
#include <QMenu>

#include <cstdio>
#include <stdexcept>
#include <string>

#ifdef Q_OS_WIN
#include <objbase.h>
#include <objidl.h>
#include <shlobj.h>
#include <shobjidl.h>
#include <windows.h>
#endif

namespace kestrin::ui {

namespace {

void print_line(const char *prefix, const char *error) {
  std::printf("%s%s\n", prefix, error);
  std::fflush(stdout);
}

#ifdef Q_OS_WIN
void check(HRESULT hr, const char *step) {
  if (FAILED(hr)) {
    throw std::runtime_error(std::string(step) + " failed (HRESULT 0x" +
                             QString::number(static_cast<quint32>(hr), 16).toStdString() + ")");
  }
}

// Releases a COM interface at the end of the scope.
template <typename T>
class ComRef final {
 public:
  ComRef() = default;
  ~ComRef() {
    if (p != nullptr) p->Release();
  }
  ComRef(const ComRef &) = delete;
  ComRef &operator=(const ComRef &) = delete;
  T *p = nullptr;
};

void write_startup_shortcut() {
  // Qt has usually set up COM on the GUI thread already (S_FALSE); every
  // successful call is balanced all the same.
  const HRESULT init = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  if (FAILED(init) && init != RPC_E_CHANGED_MODE) check(init, "CoInitializeEx");
  struct Uninit {
    bool on;
    ~Uninit() {
      if (on) CoUninitialize();
    }
  } uninit{SUCCEEDED(init)};

  const std::wstring path = get_startup_shortcut_path().toStdWString();
  const std::wstring exe = QDir::toNativeSeparators(QCoreApplication::applicationFilePath()).toStdWString();
  const std::wstring dir = QDir::toNativeSeparators(QCoreApplication::applicationDirPath()).toStdWString();

  ComRef<IShellLinkW> link;
  check(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                         reinterpret_cast<void **>(&link.p)),
        "CoCreateInstance(ShellLink)");
  check(link.p->SetPath(exe.c_str()), "SetPath");
  check(link.p->SetWorkingDirectory(dir.c_str()), "SetWorkingDirectory");
  check(link.p->SetIconLocation(exe.c_str(), 0), "SetIconLocation");
  ComRef<IPersistFile> file;
  check(link.p->QueryInterface(IID_IPersistFile, reinterpret_cast<void **>(&file.p)), "QueryInterface(IPersistFile)");
  // Saving over an existing shortcut replaces it.
  check(file.p->Save(path.c_str(), TRUE), "IPersistFile::Save");
}
#endif

}  // namespace

TrayController::TrayController(QMainWindow &window, DBManager &db, WindowState &state, TrayHooks hooks, QObject *parent)
    : QObject(parent), window_(window), db_(db), state_(state), hooks_(std::move(hooks)) {
  // However the application is asked to quit (tray menu, sign-out, update),
  // its closing of the windows must not be taken for the user's close.
  QCoreApplication::instance()->installEventFilter(this);
  app_state_ = hooks_.application_state ? hooks_.application_state() : QGuiApplication::applicationState();
  launch_activation_seen_ = app_state_ == Qt::ApplicationActive;
#ifdef Q_OS_MACOS
  connect(qApp, &QGuiApplication::applicationStateChanged, this, &TrayController::on_application_state_changed);
#endif
}

bool TrayController::eventFilter(QObject *watched, QEvent *event) {
  if (event->type() == QEvent::Quit && watched == QCoreApplication::instance()) quitting_ = true;
  return QObject::eventFilter(watched, event);
}

bool TrayController::tray_available() const {
  return hooks_.tray_available ? hooks_.tray_available() : QSystemTrayIcon::isSystemTrayAvailable();
}

QSystemTrayIcon *TrayController::init_tray() {
  // The program ends with the main window or through the tray menu, never
  // because some other window closed while the main one is hidden.
  QApplication::setQuitOnLastWindowClosed(false);

  tray = new QSystemTrayIcon(QIcon(resource_path(QStringLiteral("./images/logo.png"))), &window_);
  tray->setToolTip(QStringLiteral("Kestrin"));
  auto *menu = new QMenu(&window_);
  // Shown by the tray, outside the window's style sheet: dark like the card menu.
  menu->setStyleSheet(MENU_STYLE);
  QAction *open = menu->addAction(QStringLiteral("Mở Kestrin"));
  menu->addSeparator();
  QAction *quit = menu->addAction(QStringLiteral("Thoát hẳn"));
  connect(open, &QAction::triggered, this, &TrayController::show_from_tray);
  connect(quit, &QAction::triggered, this, &TrayController::quit_app);
  tray->setContextMenu(menu);
  connect(tray, &QSystemTrayIcon::activated, this, &TrayController::on_tray_activated);
  if (tray_available()) tray->show();
  return tray;
}

void TrayController::start_in_background() {
  if (!tray_available()) window_.showMinimized();
}

void TrayController::show_from_tray() {
  window_.showMaximized();
  window_.raise();
  window_.activateWindow();
}

void TrayController::on_tray_activated(QSystemTrayIcon::ActivationReason reason) {
  if (reason == QSystemTrayIcon::DoubleClick) show_from_tray();
}

void TrayController::on_application_state_changed(Qt::ApplicationState state) {
  const bool was_active = app_state_ == Qt::ApplicationActive;
  app_state_ = state;
  if (state != Qt::ApplicationActive) return;
  // A Dock click on an active application comes as a second "active".
  if (!was_active && !launch_activation_seen_) {
    launch_activation_seen_ = true;
    return;
  }
  if (quitting_ || !window_.isHidden()) return;
  show_from_tray();
}

void TrayController::quit_app() {
  quitting_ = true;
  if (hooks_.quit) {
    hooks_.quit();
  } else {
    QCoreApplication::quit();
  }
}

void TrayController::close_event(QCloseEvent *event) {
  if (quitting_ || !state_.run_background_on_startup) {
    event->accept();
    if (!quitting_) {
      // Quitting on the last window is off (see init_tray): end the program
      // here, once the close has gone through.
      QMetaObject::invokeMethod(this, &TrayController::quit_app, Qt::QueuedConnection);
    }
    return;
  }
  event->ignore();
  keep_running_out_of_sight();
}

void TrayController::keep_running_out_of_sight() {
  if (tray_available()) {
    if (tray != nullptr) tray->show();
    window_.hide();
    show_message(QStringLiteral("Kestrin vẫn đang chạy"), QStringLiteral("App đang chạy nền và tự đồng bộ Drive."));
    return;
  }
  // A hidden window with no tray icon could never be brought back.
  if (!told_no_tray_) {
    told_no_tray_ = true;
    Modal::information(&window_, QStringLiteral("Kestrin vẫn đang chạy"),
                       QStringLiteral("Màn hình này không có khay hệ thống để giữ biểu tượng Kestrin, nên cửa sổ "
                                      "được thu nhỏ thay vì ẩn đi.\nỨng dụng vẫn chạy nền và tự đồng bộ Drive."));
  }
  window_.showMinimized();
}

void TrayController::show_message(const QString &title, const QString &text) {
  if (hooks_.show_message) {
    hooks_.show_message(title, text, QSystemTrayIcon::Information, TRAY_MESSAGE_MS);
  } else if (tray != nullptr) {
    tray->showMessage(title, text, QSystemTrayIcon::Information, TRAY_MESSAGE_MS);
  }
}

void TrayController::on_run_background_changed(bool enabled) {
  state_.run_background_on_startup = enabled;
  // Stored before the shortcut is touched, so it holds when that step fails.
  try {
    db_.set_app_setting(QStringLiteral("run_background_on_startup"),
                        enabled ? QStringLiteral("1") : QStringLiteral("0"));
  } catch (const std::exception &e) {
    print_line("Lỗi lưu cài đặt: ", e.what());
  }
  if (enabled) {
    enable_windows_startup();
  } else {
    disable_windows_startup();
  }
}

QString get_startup_shortcut_path() {
  // An empty value counts as unset: it would put the shortcut in the working folder.
  const QString appdata = qEnvironmentVariable("APPDATA");
  if (appdata.isEmpty()) throw std::runtime_error("biến môi trường APPDATA chưa được đặt");
  return QDir::toNativeSeparators(QDir(appdata).filePath(
      QStringLiteral("Microsoft/Windows/Start Menu/Programs/Startup/") + TrayController::SHORTCUT_NAME));
}

void enable_windows_startup() {
  try {
#ifdef Q_OS_WIN
    write_startup_shortcut();
#else
    const QString platform = current_platform_name();
    write_login_item(login_item_path_for(platform, QProcessEnvironment::systemEnvironment(), QDir::homePath()),
                     login_item_contents(platform, login_start_program()));
#endif
  } catch (const std::exception &e) {
    print_line("Không thể bật startup: ", e.what());
  }
}

void disable_windows_startup() {
  try {
#ifdef Q_OS_WIN
    const QString path = get_startup_shortcut_path();
    if (QFileInfo(path).exists() && !QFile::remove(path)) {
      throw std::runtime_error(QStringLiteral("không xóa được %1").arg(path).toStdString());
    }
#else
    remove_login_item(
        login_item_path_for(current_platform_name(), QProcessEnvironment::systemEnvironment(), QDir::homePath()));
#endif
  } catch (const std::exception &e) {
    print_line("Không thể tắt startup: ", e.what());
  }
}

}  // namespace kestrin::ui
