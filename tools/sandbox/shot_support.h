#pragma once
// What the screenshot tools share: the program's own start-up steps, an
// account for the stand-in backend, the backend settings pointed at the
// emulator, and a wait that keeps the event loop turning so the windows paint.

#include "cloud_emulator.h"
#include "core/cloud/google_account.h"
#include "core/net/http_client.h"
#include "core/photos/thumbnail.h"
#include "ui/shell/qt_texts.h"
#include "ui/shell/theme.h"

#include <QApplication>
#include <QByteArray>
#include <QDir>
#include <QElapsedTimer>

namespace kestrin::shots {

// The application object with the steps the program takes around it: the
// HTTP layer first, then the image library and the font. `offscreen` picks
// the offscreen platform unless one is named.
class ShotApp {
 public:
  ShotApp(int &argc, char **argv, bool offscreen) : prepared_(prepare(offscreen)), app_(argc, argv) {
    init_image_library(argv[0]);
    ui::apply_app_font();
    ui::install_qt_texts();
  }

 private:
  static bool prepare(bool offscreen) {
    init_http();
    if (offscreen && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    return true;
  }
  bool prepared_;
  QApplication app_;
};

// The folder named by the tool's one argument, made if missing.
inline QString out_folder(const char *argument) {
  const QString out = QString::fromLocal8Bit(argument);
  QDir().mkpath(out);
  return out;
}

class DemoAccount final : public GoogleAccount {
 public:
  QString email() override { return QStringLiteral("photographer@example.com"); }
};

inline void settle(int ms) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < ms) QApplication::processEvents(QEventLoop::AllEvents, 10);
}

inline void use_emulator_backend(const emulator::CloudEmulator &emu) {
  qputenv("KESTRIN_API_BASE_URL", QByteArray::fromStdString(emu.api_base_url()));
  qputenv("KESTRIN_WEB_BASE_URL", QByteArray::fromStdString(emu.web_base_url()));
  qputenv("KESTRIN_APP_API_SECRET", QByteArray::fromStdString(emu.api_secret()));
}

}  // namespace kestrin::shots
