// The tray, the close rules of background running and the end of the
// program, on the real main window. The desktop's tray is answered by the
// test (offscreen has none); the quit is counted, or, where the ending
// itself is the point, the real event loop runs and must return.
#include "core/catalog/db_manager.h"
#include "support/patience.h"
#include "support/temp_home.h"
#include "ui/settings/settings_page.h"
#include "ui/shell/main_window.h"
#include "ui/shell/modal.h"
#include "ui/shell/tray_controller.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMenu>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>

using namespace kestrin;
using namespace kestrin::ui;

namespace {

// One tray notification as the show_message hook received it, with its timeout in milliseconds.
struct TrayMessage {
  QString title;
  QString text;
  QSystemTrayIcon::MessageIcon icon;
  int ms;
};

// Every window made here reports its message boxes into boxes as "title: text" strings. The hooks
// are cleared when the fixture is destroyed.
class TrayTest : public ::testing::Test {
 protected:
  TrayTest() {
    Modal::Hooks hooks;
    hooks.message = [this](QMessageBox::Icon, const QString &title, const QString &text, QMessageBox::StandardButtons) {
      boxes << title + QStringLiteral(": ") + text;
      return QMessageBox::Ok;
    };
    Modal::set_hooks(hooks);
  }
  ~TrayTest() override { Modal::clear_hooks(); }

  // `quit_counted`: the quit only counts; otherwise it is the application's.
  std::unique_ptr<MainWindow> make_window(bool tray, bool quit_counted = true) {
    TrayHooks hooks;
    // The application reports itself inactive, as it is when a window is made at launch.
    hooks.application_state = [] { return Qt::ApplicationInactive; };
    hooks.tray_available = [tray] { return tray; };
    // Left unset, the quit reaches the running event loop that the Ending tests start.
    if (quit_counted) hooks.quit = [this] { ++quits; };
    hooks.show_message = [this](const QString &title, const QString &text, QSystemTrayIcon::MessageIcon icon, int ms) {
      messages.push_back({title, text, icon, ms});
    };
    return std::make_unique<MainWindow>(dir.path(), hooks);
  }

  // Written straight to the data folder before a window is made, so the window reads it at start.
  void store_background(bool on) {
    DBManager(dir.path())
        .set_app_setting(QStringLiteral("run_background_on_startup"), on ? QStringLiteral("1") : QStringLiteral("0"));
  }
  std::optional<QString> stored_background() {
    return DBManager(dir.path()).get_app_setting(QStringLiteral("run_background_on_startup"));
  }

  // Finds a menu entry by its exact text; returns nullptr when none matches.
  static QAction *menu_action(MainWindow &w, const QString &text) {
    for (QAction *a : w.tray->contextMenu()->actions()) {
      if (a->text() == text) return a;
    }
    return nullptr;
  }

  QTemporaryDir dir;
  int quits = 0;
  QStringList boxes;
  std::vector<TrayMessage> messages;
};

// The menu holds the open entry, a separator and the quit entry, in that order.
TEST_F(TrayTest, TheIconCarriesTwoActionsWithASeparator) {
  auto w = make_window(true);
  ASSERT_NE(w->tray, nullptr);
  EXPECT_TRUE(w->tray->isVisible());
  EXPECT_FALSE(w->tray->icon().isNull());
  QStringList texts;
  for (QAction *a : w->tray->contextMenu()->actions()) texts << (a->isSeparator() ? QStringLiteral("|") : a->text());
  EXPECT_EQ(texts, (QStringList{QStringLiteral("Mở Kestrin"), QStringLiteral("|"), QStringLiteral("Thoát hẳn")}));
}

struct CloseCase {
  const char *name;
  bool background;
  bool tray;
  bool ends;       // the close goes through and the program ends
  bool minimised;  // kept on the task bar instead of hidden
};
void PrintTo(const CloseCase &c, std::ostream *os) {
  *os << c.name;
}

class Closing : public TrayTest, public ::testing::WithParamInterface<CloseCase> {};

// The switch is turned on by a click, then the window is closed twice. The second close comes
// after a return from the tray, so a close must behave the same after coming back.
TEST_P(Closing, FollowsBackgroundRunningAndTheTray) {
  const CloseCase &c = GetParam();
  auto w = make_window(c.tray);
  ASSERT_TRUE(w->isVisible());
  w->switch_tab(4);
  // Switched on the way the user does it.
  if (c.background) QTest::mouseClick(w->sett_page->btn_run_background, Qt::LeftButton);
  ASSERT_EQ(w->state.run_background_on_startup, c.background);

  for (int round = 0; round < 2; ++round) {
    if (round == 1) w->show_from_tray();
    // close() returns true only when the close goes through, which the cases tie to background
    // running being off.
    EXPECT_EQ(w->close(), c.ends);
    if (c.ends) {
      EXPECT_FALSE(w->isVisible());
      // The quit is waited for, since it may arrive after close() returns.
      EXPECT_TRUE(QTest::qWaitFor([this] { return quits == 1; }, test::PATIENCE_MS))
          << "the program ends after the close";
      return;
    }
    EXPECT_EQ(w->isVisible(), c.minimised);
    EXPECT_EQ(w->isMinimized(), c.minimised);
  }
  EXPECT_EQ(quits, 0);
  if (c.tray) {
    // There is one notification per close, two in all; with no tray, a single message box covers
    // both closes.
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].title, QStringLiteral("Kestrin vẫn đang chạy"));
    EXPECT_EQ(messages[0].text, QStringLiteral("App đang chạy nền và tự đồng bộ Drive."));
    EXPECT_EQ(messages[0].icon, QSystemTrayIcon::Information);
    EXPECT_EQ(messages[0].ms, 2500);
    EXPECT_TRUE(boxes.isEmpty());
  } else {
    EXPECT_TRUE(messages.empty());
    ASSERT_EQ(boxes.size(), 1) << "the missing tray is explained once";
    EXPECT_TRUE(boxes[0].contains(QStringLiteral("khay hệ thống")));
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, Closing,
                         ::testing::Values(CloseCase{"BackgroundOffEnds", false, true, true, false},
                                           CloseCase{"BackgroundOffWithoutTrayEnds", false, false, true, false},
                                           CloseCase{"BackgroundOnHidesInTheTray", true, true, false, false},
                                           CloseCase{"BackgroundOnWithoutTrayMinimises", true, false, false, true}),
                         [](const auto &tc) { return std::string(tc.param.name); });

// The window's visibility and minimised state right after it is made from the stored setting.
struct StartCase {
  const char *name;
  bool background;
  bool tray;
  bool visible;
  bool minimised;
};
void PrintTo(const StartCase &c, std::ostream *os) {
  *os << c.name;
}

class Starting : public TrayTest, public ::testing::WithParamInterface<StartCase> {};

// Whatever is stored, the window is never hidden without a tray icon in sight. With background on
// and no tray, it starts minimised on the task bar.
TEST_P(Starting, NeverHidesWithoutAWayBack) {
  const StartCase &c = GetParam();
  store_background(c.background);
  auto w = make_window(c.tray);
  EXPECT_EQ(w->isVisible(), c.visible);
  EXPECT_EQ(w->isMinimized(), c.minimised);
  EXPECT_EQ(w->tray->isVisible(), c.tray);
}

INSTANTIATE_TEST_SUITE_P(Cases, Starting,
                         ::testing::Values(StartCase{"Shown", false, true, true, false},
                                           StartCase{"HiddenInTheTray", true, true, false, false},
                                           StartCase{"MinimisedWithoutTray", true, false, true, true}),
                         [](const auto &tc) { return std::string(tc.param.name); });

// A single click, a context click and a middle click leave a hidden window hidden. A double click
// or the open entry shows it maximised, even after it was made normal and resized to 700 by 500.
TEST_F(TrayTest, OnlyADoubleClickOrTheMenuBringsTheWindowBackMaximised) {
  store_background(true);
  auto w = make_window(true);
  ASSERT_FALSE(w->isVisible());
  for (auto reason : {QSystemTrayIcon::Trigger, QSystemTrayIcon::Context, QSystemTrayIcon::MiddleClick}) {
    Q_EMIT w->tray->activated(reason);
    EXPECT_FALSE(w->isVisible()) << reason;
  }
  Q_EMIT w->tray->activated(QSystemTrayIcon::DoubleClick);
  EXPECT_TRUE(w->isVisible());
  EXPECT_TRUE(w->isMaximized());

  w->showNormal();
  w->resize(700, 500);
  // With background on, close() is refused and the window hides to the tray.
  ASSERT_FALSE(w->close());
  menu_action(*w, QStringLiteral("Mở Kestrin"))->trigger();
  EXPECT_TRUE(w->isVisible());
  EXPECT_TRUE(w->isMaximized()) << "maximised, whatever its size before";
  EXPECT_EQ(quits, 0);
}

// The Dock click on macOS, as the application's state reports it (the
// connection itself is made on macOS only). The window is made while the
// application is not yet active, as at launch.
TEST_F(TrayTest, BecomingActiveBringsBackAWindowHiddenInTheTrayButNotAtLaunch) {
  // The first activation after launch is ignored. A later one shows the hidden window maximised,
  // even with no inactive state in between. An activation leaves a window already in sight as it
  // is.
  store_background(true);
  auto w = make_window(true);
  auto *tray = w->findChild<TrayController *>();
  ASSERT_NE(tray, nullptr);
  ASSERT_FALSE(w->isVisible());

  tray->on_application_state_changed(Qt::ApplicationActive);
  EXPECT_FALSE(w->isVisible()) << "the launch's own activation keeps a window started hidden";
  // The inactive, hidden and suspended states never show the window.
  for (auto state : {Qt::ApplicationInactive, Qt::ApplicationHidden, Qt::ApplicationSuspended}) {
    tray->on_application_state_changed(state);
    EXPECT_FALSE(w->isVisible()) << state;
  }
  tray->on_application_state_changed(Qt::ApplicationActive);
  EXPECT_TRUE(w->isVisible()) << "a Dock click on an inactive application";
  EXPECT_TRUE(w->isMaximized());

  ASSERT_FALSE(w->close());
  ASSERT_FALSE(w->isVisible());
  tray->on_application_state_changed(Qt::ApplicationActive);
  EXPECT_TRUE(w->isVisible()) << "a Dock click on the application already active";

  w->showNormal();
  w->resize(700, 500);
  tray->on_application_state_changed(Qt::ApplicationActive);
  EXPECT_FALSE(w->isMaximized()) << "a window in sight is left as it is";
  EXPECT_EQ(quits, 0);
}

struct EndCase {
  const char *name;
  bool background;
  bool tray;
  // How the program is asked to end: the window's close, the tray's quit entry or
  // QCoreApplication::quit.
  enum class How { CloseWindow, TrayQuit, ApplicationQuit } how;
};
void PrintTo(const EndCase &c, std::ostream *os) {
  *os << c.name;
}

class Ending : public TrayTest, public ::testing::WithParamInterface<EndCase> {};

// The application's own quit in its running event loop: it closes every
// window, which background running must not take for the user's close.
TEST_P(Ending, TheEventLoopReturnsZero) {
  // The quit is not counted here, so the window's own quit path must end QApplication::exec. Each
  // case must leave no box and no tray message.
  const EndCase &c = GetParam();
  store_background(c.background);
  auto w = make_window(c.tray, false);
  // With background on, the window starts hidden, so it is shown first; every case then begins
  // visible.
  if (c.background) w->show_from_tray();
  ASSERT_TRUE(w->isVisible());
  // The zero-delay timer runs the ending from inside exec, once the loop is running.
  QTimer::singleShot(0, w.get(), [&] {
    switch (c.how) {
      case EndCase::How::CloseWindow:
        w->close();
        break;
      case EndCase::How::TrayQuit:
        menu_action(*w, QStringLiteral("Thoát hẳn"))->trigger();
        break;
      case EndCase::How::ApplicationQuit:  // as the update and upload paths end it
        QCoreApplication::quit();
        break;
    }
  });
  // A refused quit would leave the loop running: end it with another status.
  QTimer guard;
  guard.setSingleShot(true);
  QObject::connect(&guard, &QTimer::timeout, &guard, [] { QCoreApplication::exit(99); });
  guard.start(test::PATIENCE);
  // The result is zero only when the chosen way of ending, not the guard, stopped the loop.
  EXPECT_EQ(QApplication::exec(), 0);
  EXPECT_FALSE(w->isVisible());
  EXPECT_TRUE(boxes.isEmpty());
  EXPECT_TRUE(messages.empty()) << "quitting is not a close to the tray";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Ending,
    ::testing::Values(EndCase{"QuitWithBackgroundOn", true, true, EndCase::How::TrayQuit},
                      EndCase{"QuitWithBackgroundOnWithoutTray", true, false, EndCase::How::TrayQuit},
                      EndCase{"QuitWithBackgroundOff", false, true, EndCase::How::TrayQuit},
                      EndCase{"ApplicationQuitWithBackgroundOnWithoutTray", true, false, EndCase::How::ApplicationQuit},
                      EndCase{"CloseWithBackgroundOff", false, false, EndCase::How::CloseWindow}),
    [](const auto &tc) { return std::string(tc.param.name); });

#ifndef Q_OS_WIN
// On Linux the switch writes and removes a freedesktop autostart entry that
// starts this very program; the Windows Startup folder is never touched, and
// the tooltip says what the switch does here.
TEST_F(TrayTest, StartAtLoginWritesAndRemovesTheAutostartEntry) {
  // TempHome gives a fresh home folder. APPDATA is saved and pointed at an empty folder so the
  // Windows path can be checked without touching a real one.
  test::TempHome home;
  QTemporaryDir appdata;
  const QByteArray old = qgetenv("APPDATA");
  const bool had = qEnvironmentVariableIsSet("APPDATA");
  qputenv("APPDATA", QFile::encodeName(appdata.path()));
  auto w = make_window(true);
  w->switch_tab(4);
  EXPECT_TRUE(
      w->sett_page->btn_run_background->toolTip().contains(QStringLiteral("~/.config/autostart/kestrin.desktop")));
  const QString entry = home.path() + QStringLiteral("/.config/autostart/kestrin.desktop");
  // Each click flips the switch: on, off, then on again. The state, the stored "1" or "0" and the
  // entry on disk follow, and nothing is printed.
  for (const bool on : {true, false, true}) {
    testing::internal::CaptureStdout();
    QTest::mouseClick(w->sett_page->btn_run_background, Qt::LeftButton);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(w->state.run_background_on_startup, on);
    EXPECT_EQ(stored_background(), on ? QStringLiteral("1") : QStringLiteral("0"));
    EXPECT_TRUE(out.empty()) << out;
    EXPECT_EQ(QFileInfo::exists(entry), on);
  }
  QFile file(entry);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QString text = QString::fromUtf8(file.readAll());
  // The Exec line holds this program's own path in double quotes.
  EXPECT_TRUE(
      text.contains(QStringLiteral("\nExec=\"") + QCoreApplication::applicationFilePath() + QStringLiteral("\"\n")))
      << text.toStdString();
  // The Windows Startup folder under APPDATA was never written.
  EXPECT_TRUE(QDir(appdata.path()).isEmpty());
  // The shortcut path is built from APPDATA; with APPDATA unset, the call throws
  // std::runtime_error.
  EXPECT_EQ(MainWindow::get_startup_shortcut_path(),
            appdata.path() + QStringLiteral("/Microsoft/Windows/Start Menu/Programs/Startup/Kestrin.lnk"));
  qunsetenv("APPDATA");
  EXPECT_THROW(MainWindow::get_startup_shortcut_path(), std::runtime_error);
  // The old APPDATA is restored only if it was set before.
  if (had) qputenv("APPDATA", old);

  // A folder that cannot be written: the switch still holds, the step says why.
  QTest::mouseClick(w->sett_page->btn_run_background, Qt::LeftButton);  // off
  // Replacing the autostart folder with a file makes writing the entry fail on the next switch-on.
  ASSERT_TRUE(QDir(home.path() + QStringLiteral("/.config/autostart")).removeRecursively());
  test::write_file(home.path() + QStringLiteral("/.config/autostart"), "a file in the way");
  testing::internal::CaptureStdout();
  QTest::mouseClick(w->sett_page->btn_run_background, Qt::LeftButton);  // on
  const std::string out = testing::internal::GetCapturedStdout();
  // rfind with position 0 acts as a starts-with check on the printed reason.
  EXPECT_EQ(out.rfind("Không thể bật startup: ", 0), 0u) << out;
  // The setting is stored as on even though the entry could not be written.
  EXPECT_EQ(stored_background(), QStringLiteral("1"));
}
#endif

}  // namespace
