#pragma once

#include "core/clock/clock.h"
#include "core/cloud/google_credentials.h"

#include <QString>

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>

namespace kestrin {

// The access token of the signed-in account, shared by every thread of one
// upload job (the job's own and its pool's): a token that nears its end is
// renewed before a request, and one that Drive refused is renewed once.
// Only one thread renews at a time; the others wait for its result, so a
// pool of six makes one refresh, not six.
class AccessTokenSource {
 public:
  virtual ~AccessTokenSource() = default;
  // A token for the next request. Throws with a text when none can be had.
  virtual QString access_token() = 0;
  // Drive answered 401 to `rejected`: a new token. Threads that saw the same
  // token refused share one renewal; a token already renewed by another
  // thread is returned as it is.
  virtual QString renew(const QString &rejected) = 0;
};

// The shared logic over a loader that fetches a credential. The loader is
// told which token is stale (empty at first): it must then return another
// token, which normally means a refresh at Google's token endpoint.
class SharedAccessToken final : public AccessTokenSource {
 public:
  using Loader = std::function<GoogleCredentials(const QString &stale_token)>;

  // `clock` decides when the held token nears its end (the margin tied to
  // its announced life); it must outlive this object.
  explicit SharedAccessToken(Loader loader, Clock &clock = system_clock());

  QString access_token() override;
  QString renew(const QString &rejected) override;

  // How many times the loader ran (benchmarks, tests).
  int loads() const;

 private:
  bool fresh(const GoogleCredentials &creds) const;
  QString load_locked(std::unique_lock<std::mutex> &lock, const QString &stale);

  Loader loader_;
  Clock &clock_;
  mutable std::mutex mutex_;
  std::condition_variable done_;
  std::optional<GoogleCredentials> current_;
  bool loading_ = false;
  std::uint64_t generation_ = 0;  // grows with every finished load
  std::exception_ptr failure_;    // of the last finished load, if it failed
  int loads_ = 0;
};

}  // namespace kestrin
