#pragma once
// What the screenshot tools share: an account for the stand-in backend, the
// backend settings pointed at the emulator, and a wait that keeps the event
// loop turning so the windows paint.

#include "cloud_emulator.h"
#include "core/cloud/google_account.h"

#include <QApplication>
#include <QByteArray>
#include <QElapsedTimer>

namespace kestrin::shots {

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
