// The start-up gate end to end: the real Secret Service, the emulator's OAuth
// endpoints set through the deployment's KESTRIN_* variables, and the real
// browser opener, pointed through BROWSER at a helper that presses "Allow".
#include "ui/shell/signin_gate.h"
#include "cloud_emulator.h"
#include "core/cloud/google_auth.h"
#include "core/cloud/keychain_thread.h"
#include "signin/blocking_keychain.h"
#include "signin/keyring_fixture.h"
#include "support/patience.h"
#include "ui/shell/modal.h"
#include "ui/signin/welcome_dialog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include <QDateTime>
#include <QLabel>
#include <QPushButton>
#include <QTest>

namespace kestrin::ui {
namespace {

const std::string CLIENT_ID = "gate-test.apps.googleusercontent.com";
const std::string CLIENT_SECRET = "GOCSPX-gate";

class ScopedEnv final {
 public:
  void set(const char *name, const QByteArray &value) {
    saved_.emplace_back(name, qgetenv(name), qEnvironmentVariableIsSet(name));
    qputenv(name, value);
  }
  ~ScopedEnv() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (std::get<2>(*it)) {
        qputenv(std::get<0>(*it), std::get<1>(*it));
      } else {
        qunsetenv(std::get<0>(*it));
      }
    }
  }

 private:
  std::vector<std::tuple<const char *, QByteArray, bool>> saved_;
};

TEST(SigninGate, EmptyStoreShowsTheScreenAClickSignsInAndTheNextStartGoesStraightOn) {
  KESTRIN_REQUIRE_THROWAWAY_KEYRING();
  KeychainThread::shared().remove(APP_NAME, TOKEN_KEY);
  emulator::CloudEmulator emu;
  emu.start();
  emu.register_client(CLIENT_ID, CLIENT_SECRET);
  ScopedEnv env;
  env.set("KESTRIN_GOOGLE_AUTH_URI", QByteArray::fromStdString(emu.auth_uri()));
  env.set("KESTRIN_GOOGLE_TOKEN_URI", QByteArray::fromStdString(emu.token_uri()));
  env.set("KESTRIN_GOOGLE_USERINFO_URI", QByteArray::fromStdString(emu.userinfo_uri()));
  env.set("KESTRIN_CLIENT_SECRET_B64", QByteArray::fromStdString(emu.client_config_b64(CLIENT_ID, CLIENT_SECRET)));
  env.set("BROWSER", KESTRIN_CONSENT_BROWSER);

  int screens = 0;
  Modal::Hooks hooks;
  hooks.exec = [&](QDialog &dialog) {
    ++screens;
    auto *screen = qobject_cast<WelcomeDialog *>(&dialog);
    if (screen == nullptr) return int(QDialog::Rejected);
    screen->show();
    QTest::mouseClick(screen->btn_login, Qt::LeftButton);
    EXPECT_TRUE(QTest::qWaitFor([&] { return screen->result() == QDialog::Accepted; }, test::PATIENCE_MS));
    return screen->result();
  };
  Modal::set_hooks(hooks);

  EXPECT_TRUE(run_signin_gate());
  EXPECT_EQ(screens, 1);
  EXPECT_TRUE(run_signin_gate()) << "signed in now";
  EXPECT_EQ(screens, 1) << "no screen the second time";
  EXPECT_EQ(get_google_email(), QStringLiteral("photographer@example.com"));

  Modal::clear_hooks();
  logout_google();
  EXPECT_EQ(KeychainThread::shared().read(APP_NAME, TOKEN_KEY), std::nullopt);
}

TEST(SigninGateNoStore, TheScreenSaysTheStoreIsMissing) {
  if (!kestrin::test::no_keyring_run()) GTEST_SKIP() << "runs only in the ctest entry without a Secret Service";
  bool said = false;
  Modal::Hooks hooks;
  hooks.exec = [&](QDialog &dialog) {
    auto *screen = qobject_cast<WelcomeDialog *>(&dialog);
    said = screen != nullptr && screen->store_label->isVisibleTo(screen) && !screen->btn_login->isEnabled();
    return int(QDialog::Rejected);
  };
  Modal::set_hooks(hooks);
  EXPECT_FALSE(run_signin_gate());
  Modal::clear_hooks();
  EXPECT_TRUE(said);
}

using Op = KeychainJob::Op;
using Result = KeychainJob::Result;

// One answer of the stand-in store, to the next job, which must be `op`.
struct StoreStep {
  Op op;
  Result result;
  QString data;
  QString error_text;
};

struct StoreCase {
  const char *name;
  std::vector<StoreStep> steps;
  bool signed_in;    // the gate's result
  bool screen;       // the sign-in screen was shown
  bool click;        // the test presses the sign-in button
  bool store_label;  // the screen says there is no store, button off
  const char *box;   // title of the box the sign-in ended with, or nothing
};

QString stored_sign_in() {
  GoogleCredentials c;
  c.token = QStringLiteral("ya29.stored");
  c.refresh_token = QStringLiteral("1//refresh");
  c.token_uri = QStringLiteral("http://127.0.0.1:9/token");
  c.client_id = QString::fromStdString(CLIENT_ID);
  c.scopes = SCOPES;
  c.expiry = QDateTime::currentDateTimeUtc().addSecs(3600);
  return c.to_json();
}

// The gate and the sign-in worker over a store that answers only when the test
// says so: a slow store is waited for, and only an absent or refusing store is
// "no store"; a store failure is never a cancelled sign-in. The endpoints come
// from the client configuration alone.
TEST(SigninGateStandInStore, EachStoreBehaviourEndsAsTheUserNeeds) {
  const QString denied = QStringLiteral("Access to the keyring was denied; the user cancelled the prompt");
  const StoreCase cases[] = {
      {"slow store answering a sign-in",
       {{Op::Read, Result::Ok, stored_sign_in(), {}}},
       true,
       false,
       false,
       false,
       nullptr},
      {"store hanging, then answering no entry; the save waits as well",
       {{Op::Read, Result::NotFound, {}, {}}, {Op::Read, Result::NotFound, {}, {}}, {Op::Write, Result::Ok, {}, {}}},
       true,
       true,
       true,
       false,
       nullptr},
      {"store refusing the save",
       {{Op::Read, Result::NotFound, {}, {}},
        {Op::Read, Result::NotFound, {}, {}},
        {Op::Write, Result::AccessDenied, {}, denied}},
       false,
       true,
       true,
       false,
       "Không lưu được đăng nhập"},
      {"store refusing at start", {{Op::Read, Result::AccessDenied, {}, denied}}, false, true, false, true, nullptr},
      {"no store at all",
       {{Op::Read, Result::Unavailable, {}, QStringLiteral("The name org.freedesktop.secrets was not provided")}},
       false,
       true,
       false,
       true,
       nullptr},
  };
  emulator::CloudEmulator emu;
  emu.start();
  emu.register_client(CLIENT_ID, CLIENT_SECRET);
  ScopedEnv env;
  env.set("KESTRIN_GOOGLE_USERINFO_URI", QByteArray::fromStdString(emu.userinfo_uri()));
  env.set("KESTRIN_CLIENT_SECRET_B64", QByteArray::fromStdString(emu.client_config_b64(CLIENT_ID, CLIENT_SECRET)));
  env.set("BROWSER", KESTRIN_CONSENT_BROWSER);

  for (const StoreCase &c : cases) {
    SCOPED_TRACE(c.name);
    auto owned = std::make_unique<test::BlockingKeychain>();
    test::BlockingKeychain *store = owned.get();
    KeychainThread keychain(std::move(owned));
    std::atomic<int> boxes{0};

    // The store's side: each job waits until the screen has had every chance
    // to give up on it, then gets its answer.
    auto answers = std::async(std::launch::async, [&] {
      for (std::size_t i = 0; i < c.steps.size(); ++i) {
        const std::optional<KeychainJob> job = store->wait_started(i + 1);
        if (!job) {
          ADD_FAILURE() << "job " << i + 1 << " never came";
          return;
        }
        EXPECT_EQ(job->op, c.steps[i].op) << "job " << i + 1;
        EXPECT_EQ(boxes.load(), 0) << "nothing was said while the store was still busy";
        store->answer(c.steps[i].result, c.steps[i].data, c.steps[i].error_text);
      }
    });

    bool screen = false, store_label = false, button_on = false;
    std::vector<QString> titles;
    Modal::Hooks hooks;
    hooks.message = [&](QMessageBox::Icon, const QString &title, const QString &, QMessageBox::StandardButtons) {
      titles.push_back(title);
      ++boxes;
      return QMessageBox::Ok;
    };
    hooks.exec = [&](QDialog &dialog) {
      auto *w = qobject_cast<WelcomeDialog *>(&dialog);
      if (w == nullptr) return int(QDialog::Rejected);
      screen = true;
      store_label = w->store_label->isVisibleTo(w);
      button_on = w->btn_login->isEnabled();
      if (!c.click) return int(QDialog::Rejected);
      w->show();
      QTest::mouseClick(w->btn_login, Qt::LeftButton);
      EXPECT_TRUE(QTest::qWaitFor([&] { return w->result() == QDialog::Accepted || boxes > 0; }, test::PATIENCE_MS));
      if (boxes > 0) {
        EXPECT_TRUE(w->btn_login->isEnabled()) << "the user can try again";
      }
      return w->result();
    };
    Modal::set_hooks(hooks);

    EXPECT_EQ(run_signin_gate(&keychain), c.signed_in);
    Modal::clear_hooks();
    answers.get();
    EXPECT_EQ(screen, c.screen);
    EXPECT_EQ(store_label, c.store_label);
    if (c.screen) {
      EXPECT_EQ(button_on, !c.store_label);
    }
    EXPECT_EQ(store->started().size(), c.steps.size());
    if (c.box != nullptr) {
      ASSERT_EQ(titles.size(), 1u);
      EXPECT_EQ(titles[0], QString::fromUtf8(c.box));
    } else {
      EXPECT_TRUE(titles.empty());
    }
  }
}

}  // namespace
}  // namespace kestrin::ui
