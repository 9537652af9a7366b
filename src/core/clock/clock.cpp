/*
 * Provides the process-wide real clock and a test clock that moves only through sleep_for and
 * advance, with the test clock's state guarded by one mutex.
 */
#include "core/clock/clock.h"

#include <algorithm>
#include <thread>
#include <utility>

namespace kestrin {

namespace {

class SystemClock final : public Clock {
 public:
  TimePoint now() const override { return std::chrono::steady_clock::now(); }
  QDateTime utc_now() const override { return QDateTime::currentDateTimeUtc(); }
  bool sleep_for(std::chrono::milliseconds duration, const std::atomic_bool *cancel) override {
    // Short steps, so a cancel (a sign-out, a quit) is not kept waiting.
    constexpr std::chrono::milliseconds step{50};
    // Example: a 120 ms sleep waits 50, 50, then 20 ms; a duration of zero or less returns true at
    // once unless cancel is already set.
    const TimePoint end = now() + duration;
    for (;;) {
      if (cancel != nullptr && cancel->load()) return false;
      const TimePoint at = now();
      if (at >= end) return true;
      std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(end - at, step));
    }
  }
};

}  // namespace

Clock &system_clock() {
  // Built once, on the first call, as a thread-safe function-local static.
  static SystemClock clock;
  return clock;
}

ManualClock::ManualClock(QDateTime start_utc) : start_utc_(std::move(start_utc)) {}

Clock::TimePoint ManualClock::now() const {
  const std::lock_guard lock(mutex_);
  return TimePoint{} + elapsed_;
}

QDateTime ManualClock::utc_now() const {
  const std::lock_guard lock(mutex_);
  return start_utc_.addMSecs(elapsed_.count());
}

bool ManualClock::sleep_for(std::chrono::milliseconds duration, const std::atomic_bool *cancel) {
  const std::lock_guard lock(mutex_);
  // Recorded even when the cancel flag makes it return false.
  sleeps_.push_back(duration);
  if (cancel != nullptr && cancel->load()) return false;
  // A negative duration is recorded but does not move time back.
  elapsed_ += std::max(duration, std::chrono::milliseconds{0});
  return true;
}

void ManualClock::advance(std::chrono::milliseconds duration) {
  const std::lock_guard lock(mutex_);
  elapsed_ += duration;
}

std::vector<std::chrono::milliseconds> ManualClock::sleeps() const {
  const std::lock_guard lock(mutex_);
  return sleeps_;
}

}  // namespace kestrin
