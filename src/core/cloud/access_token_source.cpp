#include "core/cloud/access_token_source.h"

#include <stdexcept>
#include <utility>

namespace kestrin {

SharedAccessToken::SharedAccessToken(Loader loader, Clock &clock) : loader_(std::move(loader)), clock_(clock) {}

bool SharedAccessToken::fresh(const GoogleCredentials &creds) const {
  return creds.valid(clock_.utc_now());
}

QString SharedAccessToken::access_token() {
  std::unique_lock lock(mutex_);
  if (current_ && fresh(*current_)) return current_->token;
  return load_locked(lock, current_ ? current_->token : QString());
}

QString SharedAccessToken::renew(const QString &rejected) {
  std::unique_lock lock(mutex_);
  // Another thread has already replaced the refused token.
  if (current_ && current_->token != rejected && !loading_) return current_->token;
  return load_locked(lock, rejected);
}

QString SharedAccessToken::load_locked(std::unique_lock<std::mutex> &lock, const QString &stale) {
  if (loading_) {
    // One load at a time: wait for the one under way and take its result.
    const std::uint64_t waited_for = generation_;
    done_.wait(lock, [&] { return generation_ != waited_for; });
    if (failure_) std::rethrow_exception(failure_);
    if (current_) return current_->token;
  }
  loading_ = true;
  ++loads_;
  lock.unlock();
  std::optional<GoogleCredentials> loaded;
  std::exception_ptr failure;
  try {
    loaded = loader_(stale);
    if (loaded->token.isEmpty()) throw std::runtime_error("the Google sign-in gave no access token");
  } catch (...) {
    failure = std::current_exception();
  }
  lock.lock();
  loading_ = false;
  ++generation_;
  failure_ = failure;
  // A failed load keeps what was held: the next caller tries again.
  if (!failure) current_ = std::move(loaded);
  done_.notify_all();
  if (failure) std::rethrow_exception(failure);
  // A token just handed out is used even when its announced life is shorter
  // than the margin: asking again would only fetch another such token.
  return current_->token;
}

int SharedAccessToken::loads() const {
  const std::lock_guard lock(mutex_);
  return loads_;
}

}  // namespace kestrin
