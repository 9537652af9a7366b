#pragma once

#include <gtest/gtest.h>

#include <QtGlobal>

namespace kestrin::test {

// Tests that write real credential-store entries run only inside
// scripts/with-keyring, whose keyring is thrown away afterwards; anywhere else
// they would touch the entries of the person running them.
inline bool throwaway_keyring() {
  return qEnvironmentVariable("KESTRIN_THROWAWAY_KEYRING") == QLatin1String("1");
}

#define KESTRIN_REQUIRE_THROWAWAY_KEYRING()                                                       \
  do {                                                                                            \
    if (!::kestrin::test::throwaway_keyring()) GTEST_SKIP() << "run inside scripts/with-keyring"; \
  } while (false)

// Set by the ctest entries that start the tests without any Secret Service.
inline bool no_keyring_run() {
  return qEnvironmentVariable("KESTRIN_TEST_NO_KEYRING") == QLatin1String("1");
}

}  // namespace kestrin::test
