#pragma once

#include "core/cloud/keychain_thread.h"

#include <QObject>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

namespace kestrin::test {

// A stand-in credential store behind a real keychain thread: every job waits
// until the test answers it, as a store does while its unlock prompt waits for
// the user. Answers go to the oldest job still waiting.
class BlockingKeychain final : public KeychainBackend {
 public:
  void start(const KeychainJob &job, QObject *context, std::function<void(KeychainAnswer)> done) override {
    {
      const std::lock_guard lock(mutex_);
      started_.push_back(job);
      waiting_.push_back({context, std::move(done)});
    }
    cv_.notify_all();
  }

  // Blocks until the n-th job (from 1) has started; nothing after `limit`.
  std::optional<KeychainJob> wait_started(std::size_t n, std::chrono::seconds limit = std::chrono::seconds(60)) {
    std::unique_lock lock(mutex_);
    if (!cv_.wait_for(lock, limit, [&] { return started_.size() >= n; })) return std::nullopt;
    return started_[n - 1];
  }

  std::vector<KeychainJob> started() const {
    const std::lock_guard lock(mutex_);
    return started_;
  }

  void answer(KeychainJob::Result result, const QString &data = {}, const QString &error_text = {}) {
    Waiting w;
    {
      const std::lock_guard lock(mutex_);
      if (waiting_.empty()) return;
      w = std::move(waiting_.front());
      waiting_.pop_front();
    }
    KeychainAnswer a{result, data, error_text};
    QMetaObject::invokeMethod(
        w.context, [done = std::move(w.done), a]() { done(a); }, Qt::QueuedConnection);
  }

 private:
  struct Waiting {
    QObject *context = nullptr;
    std::function<void(KeychainAnswer)> done;
  };
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<KeychainJob> started_;
  std::deque<Waiting> waiting_;
};

}  // namespace kestrin::test
