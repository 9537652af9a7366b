#pragma once

#include "core/net/http_client.h"

#include <QUrl>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kestrin::test {

// Stands in for the user's browser: opens the emulator's consent page, presses
// "Allow" or "Deny" and follows the redirect to the program's loopback
// listener, on a thread of its own as a real browser would.
class FakeBrowser final {
 public:
  enum class Act { Allow, Deny, Ignore, TamperStateThenAllow };

  explicit FakeBrowser(Act act = Act::Allow) : act_(act) {}
  ~FakeBrowser() { join(); }
  FakeBrowser(const FakeBrowser &) = delete;
  FakeBrowser &operator=(const FakeBrowser &) = delete;

  void set_act(Act act) { act_ = act; }
  // The opener to put into GoogleAuthConfig::open_browser.
  void open(const QUrl &url);
  void join();

  int opened() const;
  std::vector<std::string> opened_urls() const;
  // Status and body of every answer the loopback listener gave.
  std::vector<std::pair<long, std::string>> listener_answers() const;

 private:
  void browse(std::string url, Act act);

  Act act_;
  mutable std::mutex mutex_;
  std::vector<std::string> opened_;
  std::vector<std::pair<long, std::string>> answers_;
  std::vector<std::thread> threads_;
};

}  // namespace kestrin::test
