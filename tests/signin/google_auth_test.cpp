// Google sign-in against the emulator's OAuth endpoints, with the real Secret
// Service holding the entry and a real loopback listener.
#include "core/cloud/google_auth.h"
#include "cloud_emulator.h"
#include "core/cloud/keychain_thread.h"
#include "core/cloud/loopback_receiver.h"
#include "signin/fake_browser.h"
#include "signin/keyring_fixture.h"
#include "support/patience.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QUrlQuery>

#include <atomic>
#include <thread>

namespace kestrin {
namespace {

using namespace std::chrono_literals;
using emulator::CloudEmulator;
using test::FakeBrowser;

// The emulator registers this ID once for the suite. config() passes the same ID and secret to
// GoogleAuth through client_config_b64, so the emulator recognises every request.
const std::string CLIENT_ID = "kestrin-test.apps.googleusercontent.com";
// Besides registration, this value is only used to check that the stored entry does not contain
// it.
const std::string CLIENT_SECRET = "GOCSPX-test-secret";

// Each test gets a fresh temporary data folder and fake browser. The emulator and the keychain
// entry are shared across tests, so SetUp resets both before every test.
class GoogleAuthTest : public ::testing::Test {
 protected:
  // One emulator for the suite: stopping one waits for the idle keep-alive
  // connections of the HTTP layer to time out.
  static void SetUpTestSuite() {
    emu_ = new CloudEmulator();
    emu_->start();
    // The client is registered before any test asks for a consent URL.
    emu_->register_client(CLIENT_ID, CLIENT_SECRET);
  }
  static void TearDownTestSuite() {
    // Deleting the emulator stops it, once, after the last test of the suite.
    delete emu_;
    emu_ = nullptr;
  }

  void SetUp() override {
    // The test is skipped unless it runs under the throwaway keyring, so nothing below touches the
    // real entry of the person running the tests.
    KESTRIN_REQUIRE_THROWAWAY_KEYRING();
    // Tests change the shared emulator, for example to a 1s token lifetime. Resetting lifetime,
    // email and consent mode here gives every test the defaults its assertions expect.
    emu_->set_access_token_lifetime(std::chrono::hours(1));
    emu_->set_account_email("photographer@example.com");
    emu_->set_consent(emulator::Consent::Ask);
    ASSERT_TRUE(data_.isValid());
    // Each test starts with no entry, so a sign-in left by an earlier test cannot make
    // has_google_login true.
    KeychainThread::shared().remove(APP_NAME, TOKEN_KEY);
  }
  void TearDown() override {
    // Any browser thread still acting is joined first, so a late redirect cannot store a
    // credential after the entry is removed.
    browser_.join();
    // TearDown runs even when SetUp skipped, so the same guard protects the real entry here.
    if (test::throwaway_keyring()) KeychainThread::shared().remove(APP_NAME, TOKEN_KEY);
  }

  // The config points every endpoint, the base64 client configuration and the data folder at the
  // test setup. Its opener hands the URL to the fake browser instead of a real one.
  GoogleAuthConfig config() {
    GoogleAuthConfig c;
    c.auth_uri = QString::fromStdString(emu_->auth_uri());
    c.token_uri = QString::fromStdString(emu_->token_uri());
    c.userinfo_uri = QString::fromStdString(emu_->userinfo_uri());
    c.client_secret_b64 = QString::fromStdString(emu_->client_config_b64(CLIENT_ID, CLIENT_SECRET));
    c.app_dir = data_.path();
    c.open_browser = [this](const QUrl &url) { browser_.open(url); };
    // This bounds how long ensure_google_login waits for the redirect. The timeout case replaces
    // it with 400ms.
    c.redirect_timeout = test::PATIENCE;
    return c;
  }
  // Each call builds a new GoogleAuth, so calls share state only through the keychain entry and
  // the data folder, as separate program starts would.
  GoogleAuth auth() { return GoogleAuth(config()); }

  std::optional<QString> stored() { return KeychainThread::shared().read(APP_NAME, TOKEN_KEY); }
  void store(const QString &text) { KeychainThread::shared().write(APP_NAME, TOKEN_KEY, text); }
  // This is the legacy token file's path inside the data folder. The file is never created here.
  QString legacy_file() const { return QDir(data_.path()).filePath(OLD_TOKEN_FILE_NAME); }

  // Signs in through the browser flow and returns what was stored.
  GoogleCredentials sign_in() {
    // The act must be set before ensure_google_login, because the opener fires during that call.
    browser_.set_act(FakeBrowser::Act::Allow);
    GoogleCredentials c = auth().ensure_google_login();
    // Joining makes the browser's listener answers complete before callers inspect them.
    browser_.join();
    return c;
  }

  // Being inline static, the pointer needs no definition outside the class. All tests of the suite
  // share it.
  static inline CloudEmulator *emu_ = nullptr;
  QTemporaryDir data_;
  FakeBrowser browser_;
};

// Reading the legacy file before any sign-in must not count as a login, and the file must be
// deleted at that first load. The browser sign-in must then store a credential that later calls
// reuse without opening the browser again.
TEST_F(GoogleAuthTest, BrowserSignInIsStoredAndUsedAfterwards) {
  // A plain-text token file from the old format is placed in the data folder before GoogleAuth
  // first loads.
  test::write_file(legacy_file(), "{\"token\":\"old plain text\"}");
  // With no keychain entry, the legacy file's contents do not make has_google_login true.
  EXPECT_FALSE(auth().has_google_login());
  EXPECT_FALSE(QFile::exists(legacy_file())) << "the legacy file goes at the first load, unread";

  const GoogleCredentials creds = sign_in();
  EXPECT_FALSE(creds.token.isEmpty());
  EXPECT_FALSE(creds.refresh_token.isEmpty()) << "offline access gives a refresh token";

  // What the browser was sent to.
  ASSERT_EQ(browser_.opened(), 1);
  // The first opened URL is the authorization request. Parsing its query checks the parameters the
  // browser was sent with.
  const QUrlQuery q(QUrl(QString::fromStdString(browser_.opened_urls()[0])));
  EXPECT_EQ(q.queryItemValue(QStringLiteral("access_type")), QStringLiteral("offline"));
  EXPECT_EQ(q.queryItemValue(QStringLiteral("code_challenge_method")), QStringLiteral("S256"));
  // FullyDecoded lets the space-joined scope list compare as plain text rather than with percent
  // escapes.
  EXPECT_EQ(q.queryItemValue(QStringLiteral("scope"), QUrl::FullyDecoded), SCOPES.join(QLatin1Char(' ')));
  EXPECT_TRUE(q.queryItemValue(QStringLiteral("redirect_uri"), QUrl::FullyDecoded)
                  .startsWith(QLatin1String("http://127.0.0.1:")));
  // The state parameter must be at least 32 characters long.
  EXPECT_GE(q.queryItemValue(QStringLiteral("state")).size(), 32);
  // Each answer is the HTTP status and body the loopback listener sent the browser. One redirect
  // means one answer, a 200 with the success page.
  const auto answers = browser_.listener_answers();
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].first, 200);
  EXPECT_EQ(QString::fromStdString(answers[0].second), SIGNIN_SUCCESS_PAGE);

  // The entry: the credential without the client secret.
  const std::optional<QString> text = stored();
  ASSERT_TRUE(text);
  // The stored JSON must not contain the client secret, even though the credential was built with
  // it.
  EXPECT_FALSE(text->contains(QString::fromStdString(CLIENT_SECRET)));
  // The stored text parses back to the same refresh token that ensure_google_login returned.
  EXPECT_EQ(GoogleCredentials::from_json(*text)->refresh_token, creds.refresh_token);

  // Later calls use the entry and never open the browser again.
  EXPECT_TRUE(auth().has_google_login());
  // The email comes from the stored entry, and matches the account email the emulator was given in
  // SetUp.
  EXPECT_EQ(auth().get_google_email(), QStringLiteral("photographer@example.com"));
  // The count is still one, from sign_in; none of the later calls opened the browser.
  EXPECT_EQ(browser_.opened(), 1);
}

// Each case must end ensure_google_login with an exception whose text contains `says`, and must
// leave no entry in the store.
TEST_F(GoogleAuthTest, SignInsThatEndWithoutACredentialStoreNothing) {
  const struct {
    const char *name;
    FakeBrowser::Act act;
    std::chrono::milliseconds wait;
    const char *says;
  } cases[] = {
      {"consent denied", FakeBrowser::Act::Deny, test::PATIENCE, "access_denied"},
      {"no redirect within the limit", FakeBrowser::Act::Ignore, 400ms, "timed out"},
  };
  for (const auto &c : cases) {
    browser_.set_act(c.act);
    GoogleAuthConfig cfg = config();
    // The ignore case uses 400ms so its timeout fires quickly. The deny case keeps the full
    // patience, because its denial arrives as a redirect.
    cfg.redirect_timeout = c.wait;
    try {
      GoogleAuth(cfg).ensure_google_login();
      // Reaching this line means no exception was thrown, which fails the case.
      ADD_FAILURE() << c.name;
    } catch (const std::exception &e) {
      EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << c.name << ": " << e.what();
    }
    // The join comes before the next case, so a lingering browser thread cannot answer the next
    // case's listener.
    browser_.join();
    EXPECT_EQ(stored(), std::nullopt) << c.name;
  }
}

// The browser first calls the listener with a wrong state, then follows the real redirect. The
// listener answers the first call 400 and keeps waiting, so the second call, answered 200, still
// completes the sign-in.
TEST_F(GoogleAuthTest, ARedirectWithAForeignStateIsRefusedAndTheRealOneStillCounts) {
  browser_.set_act(FakeBrowser::Act::TamperStateThenAllow);
  const GoogleCredentials creds = auth().ensure_google_login();
  browser_.join();
  const auto answers = browser_.listener_answers();
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[0].first, 400);
  EXPECT_EQ(answers[1].first, 200);
  EXPECT_TRUE(stored());
}

// Each case is an entry shape. It checks whether load_saved_creds returns a credential, whether
// the entry survives, and whether an error line is printed. Only a missing scope or a refused
// refresh removes the entry.
TEST_F(GoogleAuthTest, LoadRules) {
  const GoogleCredentials signed_in = sign_in();
  GoogleCredentials expired = signed_in;
  // An expiry one minute in the past makes the access token expired while its refresh token stays
  // good with the emulator.
  expired.expiry = QDateTime::currentDateTimeUtc().addSecs(-60);

  GoogleCredentials no_refresh = expired;
  no_refresh.refresh_token.clear();
  GoogleCredentials narrow = signed_in;
  // Removing one required scope leaves the entry covering less than SCOPES asks for.
  narrow.scopes.removeAll(SCOPES[2]);

  const struct {
    const char *name;
    QString entry;
    std::function<void()> before;
    bool usable;
    bool entry_kept;
    bool prints;
  } cases[] = {
      {"valid", signed_in.to_json(), {}, true, true, false},
      {"not JSON", QStringLiteral("not json {"), {}, false, true, false},
      {"missing scopes", narrow.to_json(), {}, false, false, false},
      {"expired without refresh token", no_refresh.to_json(), {}, false, true, false},
      {"expired, refreshed", expired.to_json(), {}, true, true, false},
      {"expired, refresh refused", expired.to_json(),
       [&] { emu_->revoke_refresh_token(signed_in.refresh_token.toStdString()); }, false, false, true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // Every case overwrites the single shared entry.
    store(c.entry);
    // Only the last case has a before step: it revokes the refresh token, so the refresh during
    // load gets invalid_grant. No later case needs that token.
    if (c.before) c.before();
    testing::internal::CaptureStdout();
    const std::optional<GoogleCredentials> loaded = auth().load_saved_creds();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(loaded.has_value(), c.usable);
    EXPECT_EQ(stored().has_value(), c.entry_kept);
    if (c.prints) {
      // Using rfind with position 0 checks that the output starts with the prefix.
      EXPECT_EQ(out.rfind("LOAD TOKEN ERROR: ", 0), 0u) << out;
      EXPECT_NE(out.find("invalid_grant"), std::string::npos) << out;
      // The printed error line must not contain the refresh token.
      EXPECT_EQ(out.find(signed_in.refresh_token.toStdString()), std::string::npos) << "no secret in the line";
    } else {
      EXPECT_EQ(out, "");
    }
    // For the "not JSON" and "expired without refresh token" cases, the entry is kept exactly as
    // written and not rewritten.
    if (c.entry_kept && !c.usable) {
      EXPECT_EQ(*stored(), c.entry) << "left unchanged";
    }
  }
}

// A refresh that fails for a passing reason keeps the stored sign-in: the
// next start with the network back goes on without a new sign-in.
TEST_F(GoogleAuthTest, ARefreshWithoutNetworkKeepsTheSignIn) {
  GoogleCredentials c = sign_in();
  c.expiry = QDateTime::currentDateTimeUtc().addSecs(-60);
  store(c.to_json());
  GoogleAuthConfig cfg = config();
  // Port 1 on loopback refuses the connection, so the refresh fails for lack of network rather
  // than by a refusal from the token endpoint.
  cfg.token_uri = QStringLiteral("http://127.0.0.1:1/token");  // nothing listens there
  testing::internal::CaptureStdout();
  EXPECT_FALSE(GoogleAuth(cfg).has_google_login());
  // The failed refresh still prints a load error line.
  EXPECT_EQ(testing::internal::GetCapturedStdout().rfind("LOAD TOKEN ERROR: ", 0), 0u);
  // The entry is exactly the stored text, neither removed nor rewritten.
  EXPECT_EQ(stored(), c.to_json());
  // With the emulator's own token endpoint, the same entry refreshes successfully.
  EXPECT_TRUE(auth().has_google_login()) << "the network is back";
  EXPECT_EQ(browser_.opened(), 1);
}

// Background work takes the stored sign-in, refreshed when needed, or fails
// with a clear text; it never opens a browser. Only Google's refusal of the
// refresh token ends the sign-in.
TEST_F(GoogleAuthTest, BackgroundWorkNeverOpensTheBrowser) {
  const GoogleCredentials signed_in = sign_in();
  ASSERT_EQ(browser_.opened(), 1);
  GoogleCredentials expired = signed_in;
  expired.expiry = QDateTime::currentDateTimeUtc().addSecs(-60);
  const QString no_network = QStringLiteral("http://127.0.0.1:1/token");
  const struct {
    const char *name;
    std::optional<QString> entry;
    QString token_uri;
    QString stale;      // the token the caller found refused or near its end
    const char *fails;  // null: a credential comes back
    bool refreshes;
    bool entry_kept;
  } cases[] = {
      {"valid", signed_in.to_json(), {}, {}, nullptr, false, true},
      {"expired", expired.to_json(), {}, {}, nullptr, true, true},
      {"its token refused", signed_in.to_json(), {}, signed_in.token, nullptr, true, true},
      {"no entry", std::nullopt, {}, {}, "Chưa đăng nhập Google", false, false},
      {"no network", expired.to_json(), no_network, {}, "failed", true, true},
      {"refresh token refused", expired.to_json(), {}, {}, "Phiên đăng nhập Google đã hết hạn", true, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // The "no entry" case removes the entry instead of storing one.
    if (c.entry) {
      store(*c.entry);
    } else {
      KeychainThread::shared().remove(APP_NAME, TOKEN_KEY);
    }
    // The revocation is triggered by the case's name. It is the last case, so no later case
    // depends on the revoked token.
    if (QString::fromUtf8(c.name) == QStringLiteral("refresh token refused")) {
      emu_->revoke_refresh_token(signed_in.refresh_token.toStdString());
    }
    GoogleAuthConfig cfg = config();
    // An empty token_uri keeps the emulator's endpoint.
    if (!c.token_uri.isEmpty()) cfg.token_uri = c.token_uri;
    testing::internal::CaptureStdout();
    try {
      // When the stale token equals the stored one, the "its token refused" case expects a refresh
      // even though the token has not expired.
      const GoogleCredentials got = GoogleAuth(cfg).stored_credentials(c.stale);
      EXPECT_EQ(c.fails, nullptr);
      // A refresh shows up as a token different from the sign-in's. The "valid" case must return
      // the stored token unchanged.
      EXPECT_EQ(got.token != signed_in.token, c.refreshes);
      if (c.refreshes) {
        // The refreshed token must be saved, not only returned.
        EXPECT_EQ(GoogleCredentials::from_json(*stored())->token, got.token) << "the new token is stored";
      }
    } catch (const std::exception &e) {
      // This ASSERT stops the whole test at the first case that fails without expecting to.
      ASSERT_NE(c.fails, nullptr) << e.what();
      EXPECT_NE(std::string(e.what()).find(c.fails), std::string::npos) << e.what();
    }
    // The captured output is discarded; only the stored state is checked for these cases.
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(stored().has_value(), c.entry_kept);
  }
  // The non-interactive forms of the public operations.
  KeychainThread::shared().remove(APP_NAME, TOKEN_KEY);
  // With StoredOnly and no entry, both public operations throw SignInRequiredError instead of
  // opening the browser.
  EXPECT_THROW(auth().ensure_google_login(SignIn::StoredOnly), SignInRequiredError);
  EXPECT_THROW(auth().get_google_email(SignIn::StoredOnly), SignInRequiredError);
  EXPECT_EQ(browser_.opened(), 1) << "only the first, interactive sign-in opened it";
}

// One refresh for all the threads of an upload pool that find the token
// refused at once; the others wait for it and take its result.
TEST_F(GoogleAuthTest, ThreadsThatShareATokenRefreshItOnce) {
  const GoogleCredentials signed_in = sign_in();
  // The refresh function loads through a new GoogleAuth. renew hands it the token that the caller
  // found refused.
  auto tokens = std::make_shared<SharedAccessToken>(
      [this](const QString &stale) { return GoogleAuth(config()).stored_credentials(stale); });
  // This first token comes from the stored sign-in, without a refresh.
  const QString first = tokens->access_token();
  EXPECT_EQ(first, signed_in.token);
  // Clearing the log leaves out sign_in's own /token exchange, so the count below covers only the
  // renewals.
  emu_->clear_requests();
  std::vector<std::thread> threads;
  std::vector<QString> renewed(6);
  for (int t = 0; t < 6; ++t) {
    // Six threads report the same stale token at the same moment.
    threads.emplace_back([&, t] { renewed[static_cast<std::size_t>(t)] = tokens->renew(first); });
  }
  for (auto &th : threads) th.join();
  // One /token request means one thread refreshed and the other five took its result.
  EXPECT_EQ(emu_->requests_to("/token").size(), 1u);
  for (const QString &token : renewed) EXPECT_EQ(token, renewed[0]);
  EXPECT_NE(renewed[0], first);
  // The renewed token was saved to the store.
  EXPECT_EQ(GoogleCredentials::from_json(*stored())->token, renewed[0]);
}

// The upload pool loads, refreshes and saves from six threads at once: every
// call must get a credential, none may crash, and the entry stays usable.
TEST_F(GoogleAuthTest, SixThreadsLoadingRefreshingAndSavingAtOnce) {
  emu_->set_access_token_lifetime(1s);  // every load finds the token expired and refreshes it
  // Signing in after the lifetime change gives the stored credential the 1s lifetime.
  sign_in();
  std::atomic<int> failures{0};
  // Capturing stdout proves that no thread printed a load error.
  testing::internal::CaptureStdout();
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&] {
      // Each thread has its own GoogleAuth. The threads share only the keychain entry through
      // KeychainThread::shared().
      GoogleAuth mine(config());
      // Four calls in each of six threads make 24 calls that load, refresh and save against the
      // one entry.
      for (int i = 0; i < 4; ++i) {
        try {
          // An empty token counts as a failure, just as an exception does.
          if (mine.ensure_google_login().token.isEmpty()) ++failures;
        } catch (const std::exception &) {
          ++failures;
        }
      }
    });
  }
  for (auto &th : threads) th.join();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(failures.load(), 0);
  // The count is still one, from sign_in.
  EXPECT_EQ(browser_.opened(), 1) << "nobody fell back to a new sign-in";
  EXPECT_TRUE(auth().has_google_login());
}

TEST_F(GoogleAuthTest, SignOutRemovesEntryAndDataFolderButNoLinkTarget) {
  sign_in();
  QTemporaryDir outside;
  // This file sits outside the data folder and is reachable only through the symlink made below.
  const QString kept = test::write_file(outside.filePath(QStringLiteral("keep.txt")));
  // The catalog file and the legacy file inside the data folder must go with the folder.
  test::write_file(QDir(data_.path()).filePath(QStringLiteral("studio_pro.db")));
  test::write_file(legacy_file());
  // The symlink inside the data folder points at the outside folder. Removing the data folder must
  // delete the link without following it.
  ASSERT_TRUE(QFile::link(outside.path(), QDir(data_.path()).filePath(QStringLiteral("link"))));

  auth().logout_google();
  EXPECT_EQ(stored(), std::nullopt);
  // The whole data folder is gone, not just its files.
  EXPECT_FALSE(QFileInfo::exists(data_.path()));
  EXPECT_TRUE(QFile::exists(kept)) << "the link was removed, its target left alone";
  // A second logout finds neither an entry nor a folder, and must not throw.
  EXPECT_NO_THROW(auth().logout_google()) << "signing out twice reports nothing";
}

TEST_F(GoogleAuthTest, EmailWithoutAStoredSignInOpensTheBrowserFirst) {
  browser_.set_act(FakeBrowser::Act::Allow);
  // This email differs from SetUp's default, so the result proves it came from this sign-in.
  emu_->set_account_email("studio@example.com");
  // With no entry, get_google_email runs the interactive sign-in first, then reports the account's
  // email.
  EXPECT_EQ(auth().get_google_email(), QStringLiteral("studio@example.com"));
  EXPECT_EQ(browser_.opened(), 1);
  EXPECT_TRUE(stored());
}

}  // namespace
}  // namespace kestrin
