// Screenshots of the settings page and of the tray icon's menu, taken from
// the X server's own pixels (run under Xvfb with a tray such as trayer:
// scripts/settings-screenshots does both).
//   kestrin-settings-shots OUT_DIR
#include "core/net/http_client.h"
#include "core/photos/thumbnail.h"
#include "shot_support.h"
#include "ui/settings/settings_page.h"
#include "ui/shell/main_window.h"
#include "ui/shell/theme.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMenu>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QSystemTrayIcon>

#include <cstdio>
#include <functional>

using kestrin::shots::settle;

namespace {

bool wait_for(const std::function<bool()> &ready, int ms) {
  QElapsedTimer t;
  t.start();
  while (!ready()) {
    if (t.elapsed() > ms) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 50);
  }
  return true;
}

// What the screen shows in `area`, as the X server has it.
bool shoot(const QRect &area, const QString &path) {
  QScreen *screen = QGuiApplication::primaryScreen();
  return screen->grabWindow(0, area.x(), area.y(), area.width(), area.height()).save(path);
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: kestrin-settings-shots OUT_DIR\n");
    return 2;
  }
  const kestrin::shots::ShotApp app(argc, argv, /*offscreen=*/false);
  const QString out = kestrin::shots::out_folder(argv[1]);

  kestrin::ui::MainWindow w;
  // No window manager under Xvfb: place the window over the screen by hand.
  w.showNormal();
  w.setGeometry(0, 0, 1600, 960);
  w.switch_tab(4);
  settle(800);
  kestrin::ui::SettingsPage &page = *w.sett_page;
  // Every switch off first (grouping starts on), then every switch on.
  for (QPushButton *b : {page.btn_group_album, page.btn_auto_sync, page.btn_run_background}) {
    if (b->property("on").toBool()) b->click();
  }
  settle(400);
  const QRect window_area = w.frameGeometry();
  bool ok = shoot(window_area, out + QStringLiteral("/settings-off.png"));

  page.btn_group_album->click();
  page.btn_auto_sync->click();
  page.btn_run_background->click();
  settle(400);
  ok = shoot(window_area, out + QStringLiteral("/settings-on.png")) && ok;

  page.btn_edit_watermark->click();
  // Typed over the selected text, as the edit button leaves it.
  page.input_watermark->insert(QStringLiteral("ĐÃ THANH TOÁN 2025"));
  settle(400);
  ok = shoot(window_area, out + QStringLiteral("/settings-watermark-edit.png")) && ok;

  // The tray menu, opened with a real right click on the icon in the tray.
  if (!wait_for([&] { return w.tray->isSystemTrayAvailable() && w.tray->geometry().isValid(); }, 10000)) {
    std::fprintf(stderr, "no system tray took the icon (is trayer running?)\n");
    return 1;
  }
  w.hide();
  settle(300);
  const QRect icon = w.tray->geometry();
  QProcess::execute(QStringLiteral("xdotool"),
                    {QStringLiteral("mousemove"), QString::number(icon.center().x()),
                     QString::number(icon.center().y()), QStringLiteral("click"), QStringLiteral("3")});
  QMenu *menu = w.tray->contextMenu();
  if (!wait_for([&] { return menu->isVisible(); }, 5000)) {
    std::fprintf(stderr, "the right click opened no menu\n");
    return 1;
  }
  settle(400);
  const QRect area =
      icon.united(menu->geometry()).adjusted(-160, -60, 40, 40) & QGuiApplication::primaryScreen()->geometry();
  ok = shoot(area, out + QStringLiteral("/tray-menu.png")) && ok;
  menu->hide();
  return ok ? 0 : 1;
}
