// The real Secret Service through the one keychain thread.
#include "core/cloud/keychain_thread.h"
#include "signin/keyring_fixture.h"

#include <gtest/gtest.h>

#include <QUuid>

#include <atomic>
#include <thread>
#include <vector>

namespace kestrin {
namespace {

const QString SERVICE = QStringLiteral("KestrinTest");

QString fresh_key() {
  return QStringLiteral("key-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
}

TEST(KeychainThread, WriteReadReplaceDelete) {
  KESTRIN_REQUIRE_THROWAWAY_KEYRING();
  KeychainThread &store = KeychainThread::shared();
  const QString key = fresh_key();

  EXPECT_EQ(store.read(SERVICE, key), std::nullopt);
  EXPECT_NO_THROW(store.remove(SERVICE, key)) << "deleting a missing entry is no error";

  const QString unicode = QStringLiteral("{\"token\":\"ả\\u0000 ghi đè\"}");
  store.write(SERVICE, key, QStringLiteral("first"));
  store.write(SERVICE, key, unicode);
  EXPECT_EQ(store.read(SERVICE, key), unicode);

  store.remove(SERVICE, key);
  EXPECT_EQ(store.read(SERVICE, key), std::nullopt);
}

// qtkeychain crashes when its jobs run on several threads; through the one
// keychain thread, six threads hammering one entry must neither crash nor read
// a value nobody wrote.
TEST(KeychainThread, SixThreadsAtOnce) {
  KESTRIN_REQUIRE_THROWAWAY_KEYRING();
  KeychainThread &store = KeychainThread::shared();
  const QString key = fresh_key();
  std::atomic<int> failures{0};
  std::atomic<int> foreign_values{0};

  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 15; ++i) {
        try {
          if ((i + t) % 3 == 0) {
            store.write(SERVICE, key, QStringLiteral("value-%1-%2").arg(t).arg(i));
          } else if ((i + t) % 7 == 0) {
            store.remove(SERVICE, key);
          } else if (auto v = store.read(SERVICE, key); v && !v->startsWith(QLatin1String("value-"))) {
            ++foreign_values;
          }
        } catch (const std::exception &) {
          ++failures;
        }
      }
    });
  }
  for (auto &th : threads) th.join();

  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(foreign_values.load(), 0);
  store.remove(SERVICE, key);
}

TEST(KeychainThreadNoStore, EveryOperationSaysTheStoreIsUnreachable) {
  if (!test::no_keyring_run()) GTEST_SKIP() << "runs only in the ctest entry without a Secret Service";
  KeychainThread &store = KeychainThread::shared();
  const QString key = fresh_key();
  const auto expect_unreachable = [](const std::function<void()> &op) {
    try {
      op();
      ADD_FAILURE() << "no error without a credential store";
    } catch (const CredentialStoreError &e) {
      EXPECT_TRUE(e.unreachable()) << e.what();
    }
  };
  expect_unreachable([&] { store.read(SERVICE, key); });
  expect_unreachable([&] { store.write(SERVICE, key, QStringLiteral("x")); });
}

}  // namespace
}  // namespace kestrin
