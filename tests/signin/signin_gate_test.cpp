// The start-up gate end to end: the real Secret Service, the emulator's OAuth
// endpoints set through the deployment's KESTRIN_* variables, and the real
// browser opener, pointed through BROWSER at a helper that presses "Allow".
#include "ui/shell/signin_gate.h"
#include "cloud_emulator.h"
#include "core/cloud/google_auth.h"
#include "core/cloud/keychain_thread.h"
#include "signin/keyring_fixture.h"
#include "ui/shell/modal.h"
#include "ui/signin/welcome_dialog.h"

#include <gtest/gtest.h>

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
    EXPECT_TRUE(QTest::qWaitFor([&] { return screen->result() == QDialog::Accepted; }, 30000));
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

}  // namespace
}  // namespace kestrin::ui
