#pragma once

#include "core/catalog/db_manager.h"
#include "ui/shell/window_state.h"

#include <QObject>
#include <QString>
#include <QSystemTrayIcon>

#include <functional>

class QCloseEvent;
class QMainWindow;

namespace kestrin::ui {

// The desktop the tray depends on; tests answer for it.
struct TrayHooks {
  // Null: whether the desktop shows tray icons now.
  std::function<bool()> tray_available;
  // Null: QCoreApplication::quit.
  std::function<void()> quit;
  // Null: the icon's own balloon.
  std::function<void(const QString &title, const QString &text, QSystemTrayIcon::MessageIcon icon, int ms)>
      show_message;
  // Null: the application's state when the controller is made.
  std::function<Qt::ApplicationState()> application_state;
};

// The tray icon, the hiding of the window on close while background running
// is on, the end of the program and the start at log-in.
class TrayController final : public QObject {
  Q_OBJECT
  Q_DISABLE_COPY_MOVE(TrayController)

 public:
  static constexpr int TRAY_MESSAGE_MS = 2500;
  static inline const QString SHORTCUT_NAME = QStringLiteral("Kestrin.lnk");

  TrayController(QMainWindow &window, DBManager &db, WindowState &state, TrayHooks hooks, QObject *parent = nullptr);

  QSystemTrayIcon *init_tray();
  void show_from_tray();
  void on_tray_activated(QSystemTrayIcon::ActivationReason reason);
  // The application became active. On macOS a click on the Dock icon does
  // that (again, when already active), and it is the one way back to a window
  // hidden in the tray besides the menu-bar icon: a hidden window comes back.
  // The activation of the launch itself leaves a window started hidden where
  // it is. Connected on macOS only; elsewhere activation needs a visible
  // window in the first place.
  void on_application_state_changed(Qt::ApplicationState state);
  void quit_app();
  // The window's close: hide (background running on), or let it end the program.
  void close_event(QCloseEvent *event);
  void on_run_background_changed(bool enabled);

  // A message from the tray icon (the hooks' one in tests), shown for
  // TRAY_MESSAGE_MS with the information icon.
  void show_message(const QString &title, const QString &text);

  bool tray_available() const;
  // Starting with background running on: hidden in the tray, or minimised
  // when there is no tray to come back from.
  void start_in_background();

  QSystemTrayIcon *tray = nullptr;

 protected:
  bool eventFilter(QObject *watched, QEvent *event) override;

 private:
  // Hiding needs a visible icon to come back through; without a tray the
  // window is minimised instead, and the user is told once why.
  void keep_running_out_of_sight();

  QMainWindow &window_;
  DBManager &db_;
  WindowState &state_;
  TrayHooks hooks_;
  bool quitting_ = false;
  bool told_no_tray_ = false;
  Qt::ApplicationState app_state_ = Qt::ApplicationInactive;
  bool launch_activation_seen_ = false;
};

// The shortcut "Kestrin.lnk" in the user's Startup folder under APPDATA.
// Throws when APPDATA is not set.
QString get_startup_shortcut_path();
// Start at log-in: create or remove that shortcut on Windows, the
// freedesktop autostart entry on Linux, the LaunchAgent on macOS. On failure
// they print one line and change nothing.
void enable_windows_startup();
void disable_windows_startup();

}  // namespace kestrin::ui
