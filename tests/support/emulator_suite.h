#pragma once

#include "cloud_emulator.h"

#include <gtest/gtest.h>

namespace kestrin::test {

// One emulator on 127.0.0.1 (free port) per test suite, with its faults and
// recorded requests cleared before each test. Stopping waits for idle client
// connections to time out, so starting one per test would cost a second each.
class EmulatorSuite : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    emu_ = new emulator::CloudEmulator();
    emu_->start();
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
