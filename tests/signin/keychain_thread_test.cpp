// The real Secret Service through the one keychain thread.
#include "core/cloud/keychain_thread.h"
#include "signin/blocking_keychain.h"
#include "signin/keyring_fixture.h"
#include "support/patience.h"

#include <gtest/gtest.h>

#include <QTest>
#include <QUuid>

#include <atomic>
#include <future>
#include <thread>
#include <vector>

namespace kestrin {
namespace {

// This service name differs from APP_NAME, so these tests never touch the program's sign-in entry.
const QString SERVICE = QStringLiteral("KestrinTest");

// A random key for each test keeps tests that share the keyring out of each other's entries.
QString fresh_key() {
  return QStringLiteral("key-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
}

TEST(KeychainThread, WriteReadReplaceDelete) {
  KESTRIN_REQUIRE_THROWAWAY_KEYRING();
  KeychainThread &store = KeychainThread::shared();
  const QString key = fresh_key();

  // A key that was never written reads as nullopt, not as an error.
  EXPECT_EQ(store.read(SERVICE, key), std::nullopt);
  EXPECT_NO_THROW(store.remove(SERVICE, key)) << "deleting a missing entry is no error";

  const QString unicode = QStringLiteral("{\"token\":\"ả\\u0000 ghi đè\"}");
  store.write(SERVICE, key, QStringLiteral("first"));
  store.write(SERVICE, key, unicode);
  EXPECT_EQ(store.read(SERVICE, key), unicode);

  store.remove(SERVICE, key);
  // After removal, the read is back to nullopt.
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
          // Each thread chooses its operation by (i + t): a multiple of 3 writes, else a multiple
          // of 7 removes, else it reads. For t=0 and i=7, 7%3 is 1 and 7%7 is 0, so it removes.
          // Every thread writes 5 times in its 15 steps.
          if ((i + t) % 3 == 0) {
            store.write(SERVICE, key, QStringLiteral("value-%1-%2").arg(t).arg(i));
          } else if ((i + t) % 7 == 0) {
            store.remove(SERVICE, key);
          } else if (auto v = store.read(SERVICE, key); v && !v->startsWith(QLatin1String("value-"))) {
            ++foreign_values;
          }
        } catch (const std::exception &) {
          // Any exception from the store counts as a failure.
          ++failures;
        }
      }
    });
  }
  for (auto &th : threads) th.join();

  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(foreign_values.load(), 0);
  // The key is removed so the test leaves no entry behind.
  store.remove(SERVICE, key);
}

// Without a Secret Service, both read and write must throw CredentialStoreError with unreachable()
// true.
TEST(KeychainThreadNoStore, EveryOperationSaysTheStoreIsUnreachable) {
  if (!test::no_keyring_run()) GTEST_SKIP() << "runs only in the ctest entry without a Secret Service";
  KeychainThread &store = KeychainThread::shared();
  const QString key = fresh_key();
  // The check fails if op returns normally. Any exception other than CredentialStoreError passes
  // through and fails the test.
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

using Op = KeychainJob::Op;
using Result = KeychainJob::Result;

// A store that waits for its user is waited for; meanwhile later calls queue
// behind it and land in the order they were issued, one at a time.
TEST(KeychainThreadStandIn, JobsWaitForTheStoreAndRunOneAtATimeInIssueOrder) {
  auto owned = std::make_unique<test::BlockingKeychain>();
  test::BlockingKeychain *store = owned.get();
  // This is a private KeychainThread over a store that holds each job until answer() is called. It
  // is not the shared one.
  KeychainThread keychain(std::move(owned));

  auto first =
      std::async(std::launch::async, [&] { keychain.write(SERVICE, QStringLiteral("k"), QStringLiteral("1")); });
  // wait_started(1) returns once the first job has reached the store.
  ASSERT_TRUE(store->wait_started(1));
  auto removal = std::async(std::launch::async, [&] { keychain.remove(SERVICE, QStringLiteral("k")); });
  // callers() counts calls inside the KeychainThread; 2 means the removal is queued behind the
  // held write.
  ASSERT_TRUE(QTest::qWaitFor([&] { return keychain.callers() == 2; }, test::PATIENCE_MS));
  auto second =
      std::async(std::launch::async, [&] { keychain.write(SERVICE, QStringLiteral("k"), QStringLiteral("2")); });
  ASSERT_TRUE(QTest::qWaitFor([&] { return keychain.callers() == 3; }, test::PATIENCE_MS));
  // Three callers wait but only one job has started, so jobs reach the store one at a time.
  EXPECT_EQ(store->started().size(), 1u) << "nothing starts while the first job waits";
  EXPECT_EQ(first.wait_for(std::chrono::seconds(0)), std::future_status::timeout) << "the caller still waits";

  // Each answer releases one job and lets the next one start.
  store->answer(Result::Ok);
  ASSERT_TRUE(store->wait_started(2));
  // The deletion gets NotFound, and removal.get() below must still return without throwing.
  store->answer(Result::NotFound);
  ASSERT_TRUE(store->wait_started(3));
  store->answer(Result::Ok);
  first.get();
  removal.get();
  second.get();

  // The store saw the jobs in issue order: write, delete, write.
  const std::vector<KeychainJob> jobs = store->started();
  ASSERT_EQ(jobs.size(), 3u);
  EXPECT_EQ(jobs[0].op, Op::Write);
  EXPECT_EQ(jobs[0].value, QStringLiteral("1"));
  EXPECT_EQ(jobs[1].op, Op::Delete);
  EXPECT_EQ(jobs[2].op, Op::Write);
  EXPECT_EQ(jobs[2].value, QStringLiteral("2"));
}

// The sign-out's refusal: a write already queued behind a job the store is
// still busy with never reaches the store, nor does any later write; reads
// and the deletion go on.
TEST(KeychainThreadStandIn, OnceWritesAreRefusedNoneReachesTheStoreNotEvenAQueuedOne) {
  auto owned = std::make_unique<test::BlockingKeychain>();
  test::BlockingKeychain *store = owned.get();
  KeychainThread keychain(std::move(owned));

  // The read is held inside the store, so later calls queue behind it.
  auto read = std::async(std::launch::async, [&] { return keychain.read(SERVICE, QStringLiteral("k")); });
  ASSERT_TRUE(store->wait_started(1));
  auto queued =
      std::async(std::launch::async, [&] { keychain.write(SERVICE, QStringLiteral("k"), QStringLiteral("late")); });
  // The write is now queued, before writes are refused.
  ASSERT_TRUE(QTest::qWaitFor([&] { return keychain.callers() == 2; }));
  // From here on writes are refused, including the write already waiting in the queue.
  keychain.refuse_writes();
  auto removal = std::async(std::launch::async, [&] { keychain.remove(SERVICE, QStringLiteral("k")); });
  ASSERT_TRUE(QTest::qWaitFor([&] { return keychain.callers() == 3; }));

  // Answering the read releases the queue. The read gets "old", the queued write throws without
  // reaching the store, and the deletion starts as the second job.
  store->answer(Result::Ok, QStringLiteral("old"));
  EXPECT_EQ(read.get(), QStringLiteral("old"));
  EXPECT_THROW(queued.get(), CredentialStoreError);
  ASSERT_TRUE(store->wait_started(2));
  store->answer(Result::Ok);
  removal.get();
  // A write issued after the refusal also throws.
  EXPECT_THROW(keychain.write(SERVICE, QStringLiteral("k"), QStringLiteral("new")), CredentialStoreError);

  const std::vector<KeychainJob> jobs = store->started();
  // Only the read and the deletion reached the store.
  ASSERT_EQ(jobs.size(), 2u);
  EXPECT_EQ(jobs[0].op, Op::Read);
  EXPECT_EQ(jobs[1].op, Op::Delete);
}

// Quitting while a caller waits (an upload thread at quit time): the caller
// gets its answer before the thread stops, and nobody new gets in.
TEST(KeychainThreadStandIn, ShutdownWaitsForEveryCallerInside) {
  auto owned = std::make_unique<test::BlockingKeychain>();
  test::BlockingKeychain *store = owned.get();
  // Holding the KeychainThread in a unique_ptr lets reset() destroy it from another thread while a
  // caller is inside.
  auto keychain = std::make_unique<KeychainThread>(std::move(owned));

  auto reader = std::async(std::launch::async, [&] { return keychain->read(SERVICE, QStringLiteral("k")); });
  ASSERT_TRUE(store->wait_started(1));
  // This pointer is used for closing() and read() while the destructor runs. It is valid only
  // until shutdown finishes.
  KeychainThread *raw = keychain.get();
  // The destructor runs on its own thread because it blocks until the reader is out.
  auto shutdown = std::async(std::launch::async, [&] { keychain.reset(); });
  ASSERT_TRUE(QTest::qWaitFor([&] { return raw->closing(); }, test::PATIENCE_MS));
  try {
    // A call made during shutdown is turned away with Kind::Unavailable.
    raw->read(SERVICE, QStringLiteral("k"));
    ADD_FAILURE() << "a new call during the shutdown got in";
  } catch (const CredentialStoreError &e) {
    EXPECT_EQ(e.kind(), CredentialStoreError::Kind::Unavailable) << e.what();
  }
  // The destructor has not finished while the reader is still inside.
  EXPECT_EQ(shutdown.wait_for(std::chrono::seconds(0)), std::future_status::timeout) << "a caller is still inside";

  // Answering the held read lets the reader return its value; only then does destruction complete.
  store->answer(Result::Ok, QStringLiteral("token"));
  EXPECT_EQ(reader.get(), QStringLiteral("token"));
  shutdown.get();
}

}  // namespace
}  // namespace kestrin
