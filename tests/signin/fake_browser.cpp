/*
 * Each open() records the fully encoded URL and starts a thread that runs browse() with the act
 * current at that moment. browse() fetches the consent page, pulls out the request id, posts the
 * chosen decision and follows the returned Location to the loopback listener, storing each
 * listener reply under the mutex. join() swaps the thread list out before joining, and the
 * destructor calls it.
 */
#include "signin/fake_browser.h"

#include <regex>

namespace kestrin::test {

namespace {

HttpResponse get(const std::string &url) {
  HttpRequest req;
  req.url = url;
  return http_request(req);
}

}  // namespace

void FakeBrowser::open(const QUrl &url) {
  const std::lock_guard lock(mutex_);
  opened_.push_back(url.toString(QUrl::FullyEncoded).toStdString());
  // The act is passed by value, so a later set_act changes only the opens that follow.
  threads_.emplace_back(&FakeBrowser::browse, this, opened_.back(), act_);
}

void FakeBrowser::join() {
  std::vector<std::thread> threads;
  {
    const std::lock_guard lock(mutex_);
    // Joining outside the lock leaves the mutex free for browse() threads to record answers.
    // Threads that start meanwhile go into the new vector.
    threads.swap(threads_);
  }
  for (auto &t : threads) t.join();
}

int FakeBrowser::opened() const {
  const std::lock_guard lock(mutex_);
  return static_cast<int>(opened_.size());
}

std::vector<std::string> FakeBrowser::opened_urls() const {
  const std::lock_guard lock(mutex_);
  return opened_;
}

std::vector<std::pair<long, std::string>> FakeBrowser::listener_answers() const {
  const std::lock_guard lock(mutex_);
  return answers_;
}

void FakeBrowser::browse(std::string url, Act act) {
  if (act == Act::Ignore) return;
  try {
    const HttpResponse page = get(url);
    std::smatch m;
    static const std::regex request_id(R"re(name="request" value="([^"]+)")re");
    if (!std::regex_search(page.body, m, request_id)) return;
    // For "H/o/oauth2/v2/auth?…" base is "H". Without that marker, npos keeps the whole URL.
    const std::string base = url.substr(0, url.find("/o/oauth2/"));
    HttpRequest press;
    press.method = "POST";
    press.url = base + "/o/oauth2/v2/auth/consent";
    press.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
    press.body = HttpBody("request=" + m[1].str() + "&decision=" + (act == Act::Deny ? "deny" : "allow"));
    const HttpResponse decided = http_request(press);
    const std::string location = decided.header("Location").value_or("");
    // With no redirect, nothing reaches the listener and no answer is recorded.
    if (location.empty()) return;
    if (act == Act::TamperStateThenAllow) {
      // The forged request goes first, so its refusal comes before the genuine redirect's answer.
      const std::string forged = std::regex_replace(location, std::regex("state=[^&]*"), "state=forged");
      const HttpResponse refused = get(forged);
      const std::lock_guard lock(mutex_);
      answers_.emplace_back(refused.status, refused.body);
    }
    const HttpResponse landed = get(location);
    const std::lock_guard lock(mutex_);
    answers_.emplace_back(landed.status, landed.body);
  } catch (const std::exception &) {
    // The program may have stopped listening: a browser shows an error page.
  }
}

}  // namespace kestrin::test
