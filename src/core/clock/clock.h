#pragma once

#include <QDateTime>

#include <atomic>
#include <chrono>
#include <mutex>
#include <vector>

namespace kestrin {

// Time as the program's timed behaviour sees it: backoffs between passes,
// token lifetimes, per-album retry waits. The program uses system_clock();
// tests use a ManualClock, so a one-hour backoff is tested at once and no
// test depends on how fast the machine is.
class Clock {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  virtual ~Clock() = default;
  // Monotonic time, for waits and durations.
  virtual TimePoint now() const = 0;
  // Wall-clock time in UTC, for expiry times that come from a server.
  virtual QDateTime utc_now() const = 0;
  // Blocks the calling thread for `duration`, or until `cancel` turns true.
  // Returns false when it ended because of the cancel flag.
  virtual bool sleep_for(std::chrono::milliseconds duration, const std::atomic_bool *cancel = nullptr) = 0;
};

// The real clock, shared by the whole process.
Clock &system_clock();

// A clock that moves only when told to: sleep_for returns at once after
// moving time forward by the duration, and every sleep is recorded.
// Thread-safe.
class ManualClock final : public Clock {
 public:
  explicit ManualClock(QDateTime start_utc = QDateTime(QDate(2026, 1, 1), QTime(9, 0), Qt::UTC));

  TimePoint now() const override;
  QDateTime utc_now() const override;
  bool sleep_for(std::chrono::milliseconds duration, const std::atomic_bool *cancel = nullptr) override;

  void advance(std::chrono::milliseconds duration);
  // Every duration sleep_for was asked for, in order.
  std::vector<std::chrono::milliseconds> sleeps() const;

 private:
  mutable std::mutex mutex_;
  std::chrono::milliseconds elapsed_{0};
  QDateTime start_utc_;
  std::vector<std::chrono::milliseconds> sleeps_;
};

}  // namespace kestrin
