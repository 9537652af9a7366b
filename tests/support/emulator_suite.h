#pragma once

#include "cloud_emulator.h"
#include "core/cloud/google_account.h"

#include <QByteArray>
#include <QtGlobal>

#include <gtest/gtest.h>

#include <string>

namespace kestrin::test {

// One emulator on 127.0.0.1 (free port) per test suite, with its faults and
// recorded requests cleared before each test. Stopping waits for idle client
// connections to time out, so starting one per test would cost a second each.
class EmulatorSuite : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Error texts carry the request address, and the upload job takes any
    // text naming "429" or "403" for a rate limit: a port with those digits
    // would turn a test's injected 500 into one.
    for (;;) {
      emu_ = new emulator::CloudEmulator();
      emu_->start();
      const std::string port = std::to_string(emu_->port());
      if (port.find("429") == std::string::npos && port.find("403") == std::string::npos) break;
      delete emu_;
    }
  }
  static void TearDownTestSuite() {
    delete emu_;
    emu_ = nullptr;
  }
  void SetUp() override {
    emu_->clear_faults();
    emu_->clear_requests();
  }

  static inline emulator::CloudEmulator *emu_ = nullptr;
};

// The gallery backend's settings pointed at `emu`, and taken away again.
inline void use_emulator_backend(const emulator::CloudEmulator &emu) {
  qputenv("KESTRIN_API_BASE_URL", QByteArray::fromStdString(emu.api_base_url()));
  qputenv("KESTRIN_WEB_BASE_URL", QByteArray::fromStdString(emu.web_base_url()));
  qputenv("KESTRIN_APP_API_SECRET", QByteArray::fromStdString(emu.api_secret()));
}
inline void forget_emulator_backend() {
  qunsetenv("KESTRIN_API_BASE_URL");
  qunsetenv("KESTRIN_WEB_BASE_URL");
  qunsetenv("KESTRIN_APP_API_SECRET");
}

// The signed-in photographer, as the backend client names the owner.
class PhotographerAccount final : public GoogleAccount {
 public:
  QString email() override { return QStringLiteral("photographer@example.com"); }
};

}  // namespace kestrin::test
