#pragma once

#include "cloud_emulator.h"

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

}  // namespace kestrin::test
