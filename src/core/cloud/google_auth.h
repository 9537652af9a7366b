#pragma once

#include "core/clock/clock.h"
#include "core/cloud/access_token_source.h"
#include "core/cloud/credential_store.h"
#include "core/cloud/google_account.h"
#include "core/cloud/google_client_config.h"
#include "core/cloud/google_credentials.h"
#include "core/net/http_client.h"

#include <QString>
#include <QUrl>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

namespace kestrin {

class DeploymentSettings;

// Service and account name of the credential-store entry.
inline const QString APP_NAME = QStringLiteral("Kestrin");
inline const QString TOKEN_KEY = QStringLiteral("google_oauth_token");
// The plain-text token file of an older version, in the data folder: never
// read, only deleted.
inline const QString OLD_TOKEN_FILE_NAME = QStringLiteral("google_token.json");

// Who may run the browser sign-in. Only the sign-in screen does: background
// work (the upload job and its pool, the selection pass, the automatic sync,
// the backend's owner address) takes the stored sign-in, refreshed when
// needed, or fails with SignInRequiredError, and never opens a browser.
enum class SignIn { Interactive, StoredOnly };

// No usable sign-in is stored (never signed in, signed out, or Google ended
// the sign-in: its refresh token was refused). The text is Vietnamese: it
// reaches the user as it is (an upload card's end message).
class SignInRequiredError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Everything the sign-in reaches outside itself. from_settings() gives the
// program's own; tests point it at the emulator and shorten the waits.
struct GoogleAuthConfig {
  // Overrides of the client configuration's endpoints; empty: its auth_uri
  // and token_uri (Google's public addresses when it has none).
  QString auth_uri;
  QString token_uri;
  QString userinfo_uri;
  // CLIENT_SECRET_B64; decoded in memory when the flow or a refresh needs it.
  // Empty: the setting is missing, which those steps report by name.
  QString client_secret_b64;
  // The data folder; empty: get_app_dir() at each use.
  QString app_dir;
  // Null: the process's keychain thread.
  CredentialStore *store = nullptr;
  // Opens the authorization address; null: the system's default browser.
  std::function<void(const QUrl &)> open_browser;
  std::chrono::milliseconds redirect_timeout{std::chrono::seconds(60)};
  HttpTimeouts http_timeouts{std::chrono::seconds(30), std::chrono::seconds(30)};
  // When set and turned true, a waiting sign-in ends at once ("cancelled").
  const std::atomic_bool *cancel = nullptr;
  // Decides when an access token has expired; null: the system clock.
  Clock *clock = nullptr;

  static GoogleAuthConfig from_settings(const DeploymentSettings &settings);
};

// Google sign-in and its credential-store entry. Holds nothing between calls:
// every operation reads the entry afresh, so any number of threads may use
// their own instances (or one) at once; after a refresh the last write wins.
class GoogleAuth final {
 public:
  explicit GoogleAuth(GoogleAuthConfig config);

  // True when load_saved_creds() yields a credential.
  bool has_google_login();
  // The stored credential if usable (refreshed when expired), otherwise the
  // interactive browser sign-in, whose result is stored. With
  // SignIn::StoredOnly, stored_credentials() instead. Throws with a text.
  GoogleCredentials ensure_google_login(SignIn mode = SignIn::Interactive);
  // The signed-in account's address from Google's userinfo (signing in first
  // when needed and allowed). Throws with a text.
  QString get_google_email(SignIn mode = SignIn::Interactive);
  // The non-interactive load for background work: the stored credential,
  // refreshed when it has expired or when its access token is
  // `stale_token` (one Drive refused, or one its holder found near its end).
  // Never opens a browser. Throws SignInRequiredError when no usable sign-in
  // is stored or Google refused the refresh token (invalid_grant: the entry
  // is deleted); a refresh that fails for a passing reason (no network, a
  // 5xx, a time-out) throws its own error and keeps the entry.
  GoogleCredentials stored_credentials(const QString &stale_token = {});
  // Deletes the entry, the legacy token file and the data folder; reports
  // nothing. Links inside the folder are removed, never followed.
  void logout_google();

  // The load with its checks, refresh and clean-up. A failing refresh or save
  // prints "LOAD TOKEN ERROR: {error}"; only Google's refusal of the refresh
  // token (invalid_grant) deletes the entry, a passing failure keeps it. A
  // store that cannot be read throws CredentialStoreError.
  std::optional<GoogleCredentials> load_saved_creds();

  void save_token_secure(const GoogleCredentials &creds);
  std::optional<GoogleCredentials> load_token_secure();
  void delete_token_secure();
  void delete_old_plain_token();
  // A fresh access token from the token endpoint; keeps the refresh token
  // unless Google sends a new one.
  GoogleCredentials refresh(const GoogleCredentials &creds);
  // The browser flow alone: loopback listener, consent, code exchange.
  GoogleCredentials run_local_server_flow();

 private:
  CredentialStore &store();
  Clock &clock() const;
  QString app_dir() const;
  QString auth_endpoint(const GoogleClientConfig &client) const;
  QString token_endpoint(const std::optional<GoogleClientConfig> &client) const;

  GoogleAuthConfig config_;
};

// True when a refresh failed because Google refused the refresh token: the
// sign-in has ended. Every other failure is a passing one.
bool ends_sign_in(const std::exception &error);

// The same operations with the deployment's settings, read at each call.
bool has_google_login();
GoogleCredentials ensure_google_login(SignIn mode = SignIn::Interactive);
QString get_google_email(SignIn mode = SignIn::Interactive);
void logout_google();

// An access token source over the stored sign-in with the deployment's
// settings (read at each load), for background work: one refresh for all
// the threads that share it, never a browser.
std::shared_ptr<AccessTokenSource> stored_google_token(Clock &clock = system_clock());

// The account the backend client asks for its owner address. Background work
// (the upload job's publish) uses SignIn::StoredOnly.
class SignedInGoogleAccount final : public GoogleAccount {
 public:
  explicit SignedInGoogleAccount(SignIn mode = SignIn::Interactive) : mode_(mode) {}
  QString email() override { return get_google_email(mode_); }

 private:
  SignIn mode_;
};

// Hands an address to the system's default browser without waiting: the
// platform opener ("xdg-open" on Linux desktops, which honours BROWSER), or
// BROWSER itself where no opener is installed. Throws when none starts.
void open_in_default_browser(const QUrl &url);

}  // namespace kestrin
