// The redirect listener answering a browser over real loopback HTTP.
#include "core/cloud/loopback_receiver.h"
#include "core/net/http_client.h"
#include "support/patience.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace kestrin {
namespace {

using namespace std::chrono_literals;

// A plain GET to the receiver's loopback port, where target carries the path and query as a
// browser would send them.
HttpResponse browse(const LoopbackReceiver &r, const std::string &target) {
  HttpRequest req;
  req.url = "http://127.0.0.1:" + std::to_string(r.port()) + target;
  return http_request(req);
}

// Runs the browser side on another thread while the test thread waits.
struct Browser {
  std::vector<std::string> targets;
  // Filled only by the browser thread. The test reads it after joining, in the same order as
  // targets.
  std::vector<HttpResponse> answers;
  std::thread thread;
  void start(const LoopbackReceiver &r) {
    // The lambda captures this and the receiver by reference, so both must outlive the thread. The
    // destructor's join covers this for a Browser that dies first.
    thread = std::thread([this, &r] {
      for (const auto &t : targets) answers.push_back(browse(r, t));
    });
  }
  // Joining here keeps a test that ends early from destroying a joinable std::thread, which would
  // call std::terminate.
  ~Browser() {
    if (thread.joinable()) thread.join();
  }
};

TEST(LoopbackReceiver, RefusesStrangersAndReturnsTheCodeOfItsOwnState) {
  LoopbackReceiver r;
  EXPECT_EQ(r.redirect_uri(), QStringLiteral("http://127.0.0.1:%1/").arg(r.port()));
  Browser b;
  // In order: a stranger path, the wrong state, no state, no code, then the right state with a
  // percent-encoded code.
  b.targets = {"/favicon.ico", "/?code=stolen&state=other", "/?code=nostate", "/?state=s1", "/?state=s1&code=4%2Fabc"};
  b.start(r);
  // The first four requests are answered with 404 or 400 and the wait goes on. It returns with the
  // decoded code of the fifth, 4%2Fabc becoming 4/abc.
  EXPECT_EQ(r.wait_for_code(QStringLiteral("s1"), 10s), QStringLiteral("4/abc"));
  b.thread.join();
  ASSERT_EQ(b.answers.size(), 5u);
  EXPECT_EQ(b.answers[0].status, 404);
  EXPECT_EQ(b.answers[1].status, 400) << "wrong state";
  EXPECT_EQ(b.answers[2].status, 400) << "missing state";
  EXPECT_EQ(b.answers[3].status, 400) << "no code";
  EXPECT_EQ(b.answers[4].status, 200);
  EXPECT_EQ(QString::fromStdString(b.answers[4].body), SIGNIN_SUCCESS_PAGE);
  EXPECT_EQ(b.answers[4].header("Content-Type").value_or(""), "text/plain; charset=utf-8");

  // The listener is closed once the code is in.
  EXPECT_THROW(browse(r, "/?state=s1&code=again"), HttpError);
}

TEST(LoopbackReceiver, EndingsWithoutACode) {
  const struct {
    const char *name;
    std::string target;  // empty: nobody comes
    bool cancel;
    const char *says;
  } cases[] = {
      {"consent refused", "/?error=access_denied&state=s1", false, "access_denied"},
      {"error code with junk", "/?error=access_denied%3Cscript%3E&state=s1", false, "access_deniedscript"},
      {"no redirect in time", "", false, "timed out"},
      {"cancelled", "", true, "cancelled"},
  };
  for (const auto &c : cases) {
    LoopbackReceiver r;
    // The flag starts true for the cancelled case, so that wait ends at once with nobody calling.
    std::atomic_bool cancel{c.cancel};
    Browser b;
    if (!c.target.empty()) b.targets = {c.target};
    b.start(r);
    try {
      // Where nobody comes, a 300 ms limit ends the wait. The other cases get test::PATIENCE, so a
      // slow machine cannot turn them into timeouts.
      r.wait_for_code(QStringLiteral("s1"), c.target.empty() ? 300ms : test::PATIENCE, &cancel);
      ADD_FAILURE() << c.name;
    } catch (const SignInError &e) {
      EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << c.name << ": " << e.what();
    }
  }
}

}  // namespace
}  // namespace kestrin
