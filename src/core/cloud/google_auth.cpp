/*
 * Implements Google sign-in and the storage of its result in a credential store. Every GoogleAuth
 * operation starts from the store entry. load_saved_creds and stored_credentials read the entry,
 * check its scopes and expiry, refresh it through the token endpoint when needed and write the
 * result back. run_local_server_flow gets a first credential through the browser and a loopback
 * listener. GoogleAuthConfig supplies the endpoints, store, clock and folder, each with a fallback
 * resolved when it is used; the free functions wrap one throwaway instance per call, and
 * ends_sign_in decides which refresh failures delete the entry.
 */
#include "core/cloud/google_auth.h"

#include "core/cloud/google_client_config.h"
#include "core/cloud/keychain_thread.h"
#include "core/cloud/loopback_receiver.h"
#include "core/cloud/oauth_pkce.h"
#include "core/config/deployment_settings.h"
#include "core/paths/app_paths.h"
#include "core/paths/native_path.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QUrlQuery>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <filesystem>
#include <system_error>

namespace kestrin {

namespace {

using json = nlohmann::json;

std::string utf8(const QString &s) {
  return s.toStdString();
}

// Joins the pairs in their given order as name=value separated by '&', with both sides passed
// through percent_encode; an empty list gives an empty body.
std::string form_encode(const std::vector<std::pair<std::string, std::string>> &fields) {
  std::string body;
  for (const auto &[name, value] : fields) {
    if (!body.empty()) body += '&';
    body += percent_encode(name) + '=' + percent_encode(value);
  }
  return body;
}

// A POST to the token endpoint; every secret of the form is kept out of any
// error text.
json post_token_form(const QString &token_uri, const std::vector<std::pair<std::string, std::string>> &fields,
                     std::vector<std::string> secrets, const HttpTimeouts &timeouts) {
  HttpRequest request;
  request.method = "POST";
  request.url = utf8(token_uri);
  request.headers = {{"Content-Type", "application/x-www-form-urlencoded"}, {"Accept", "application/json"}};
  request.body = HttpBody(form_encode(fields));
  request.timeouts = timeouts;
  // The answer is capped at 1 MiB.
  request.max_body = 1024 * 1024;
  request.secrets = std::move(secrets);
  const HttpResponse response = http_request(request);
  // Any status other than 200 becomes the error built by status_error, which ends_sign_in later
  // inspects for invalid_grant.
  if (response.status != 200) throw status_error(request, response);
  // Parsing without exceptions turns a body that is not JSON into a discarded value. That value
  // fails is_object below, so it is reported as BadAnswer rather than as a parse error.
  json answer = json::parse(response.body, nullptr, false);
  if (!answer.is_object() || !answer.contains("access_token") || !answer["access_token"].is_string()) {
    throw HttpError(HttpError::Kind::BadAnswer,
                    "the token endpoint " + request.url + " answered without an access token", response.status);
  }
  return answer;
}

// Gives empty text when the member is missing or is not a string, so callers treat both like an
// absent member.
QString text_of(const json &obj, const char *name) {
  const auto it = obj.find(name);
  return it != obj.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
}

// Applies a token answer: a new access token, its lifetime, and the refresh
// token and scopes when the answer carries them.
void apply_token_answer(GoogleCredentials &creds, const json &answer, const QDateTime &now) {
  creds.token = text_of(answer, "access_token");
  const QString refresh = text_of(answer, "refresh_token");
  // An answer without a refresh token keeps the one the credential already holds.
  if (!refresh.isEmpty()) creds.refresh_token = refresh;
  const QString scope = text_of(answer, "scope");
  // The granted scopes arrive as one space-separated text; when the answer has none, the caller's
  // list stays.
  if (!scope.isEmpty()) creds.scopes = scope.split(QLatin1Char(' '), Qt::SkipEmptyParts);
  if (const auto it = answer.find("expires_in"); it != answer.end() && it->is_number()) {
    // Fractions are truncated: expires_in 3599.9 gives a lifetime of 3599 and an expiry of now
    // plus 3599 seconds, which expiry_margin_secs then shortens.
    const auto life = static_cast<qint64>(it->get<double>());
    creds.expiry = now.addSecs(life);
    creds.lifetime = life;
  } else {
    // Without expires_in both are cleared, and a credential with no expiry is never counted as
    // expired.
    creds.expiry.reset();
    creds.lifetime.reset();
  }
}

void print_load_error(const std::exception &e) {
  // Flushed at once so the line does not wait in the output buffer.
  std::printf("LOAD TOKEN ERROR: %s\n", e.what());
  std::fflush(stdout);
}

const char *const NOT_SIGNED_IN = "Chưa đăng nhập Google. Hãy mở lại Kestrin và đăng nhập để tiếp tục.";
const char *const SIGN_IN_ENDED =
    "Phiên đăng nhập Google đã hết hạn hoặc bị thu hồi. Hãy mở lại Kestrin và đăng nhập lại.";

// Blank or whitespace-only text reports the missing setting by name; anything else is decoded, and
// a malformed value throws ClientConfigError from from_base64.
GoogleClientConfig client_config(const QString &b64) {
  if (b64.trimmed().isEmpty()) throw MissingSettingError(DeploymentSettings::CLIENT_SECRET_B64);
  return GoogleClientConfig::from_base64(b64);
}

}  // namespace

GoogleAuthConfig GoogleAuthConfig::from_settings(const DeploymentSettings &settings) {
  GoogleAuthConfig config;
  // The client configuration names the endpoints; these settings only
  // override it (the emulator, the sandbox).
  config.auth_uri = settings.given(DeploymentSettings::GOOGLE_AUTH_URI).value_or(QString());
  // When no override is given these become empty text, which lets the client configuration decide
  // in auth_endpoint and token_endpoint.
  config.token_uri = settings.given(DeploymentSettings::GOOGLE_TOKEN_URI).value_or(QString());
  config.userinfo_uri = settings.require(DeploymentSettings::GOOGLE_USERINFO_URI);
  config.client_secret_b64 = settings.value(DeploymentSettings::CLIENT_SECRET_B64).value_or(QString());
  return config;
}

GoogleAuth::GoogleAuth(GoogleAuthConfig config) : config_(std::move(config)) {}

// Precedence: the configured override, then the client configuration's auth_uri, then the
// deployment's default value read from a fresh DeploymentSettings.
QString GoogleAuth::auth_endpoint(const GoogleClientConfig &client) const {
  if (!config_.auth_uri.isEmpty()) return config_.auth_uri;
  if (!client.auth_uri.isEmpty()) return client.auth_uri;
  return *DeploymentSettings().value(DeploymentSettings::GOOGLE_AUTH_URI);
}

// Same precedence as auth_endpoint, except the client may be absent when no CLIENT_SECRET_B64 is
// configured and a refresh runs on the stored client data.
QString GoogleAuth::token_endpoint(const std::optional<GoogleClientConfig> &client) const {
  if (!config_.token_uri.isEmpty()) return config_.token_uri;
  if (client && !client->token_uri.isEmpty()) return client->token_uri;
  return *DeploymentSettings().value(DeploymentSettings::GOOGLE_TOKEN_URI);
}

// This accessor and store() and app_dir() resolve their fallbacks anew at each call; nothing is
// cached in config_.
Clock &GoogleAuth::clock() const {
  return config_.clock != nullptr ? *config_.clock : system_clock();
}

CredentialStore &GoogleAuth::store() {
  return config_.store != nullptr ? *config_.store : KeychainThread::shared();
}

QString GoogleAuth::app_dir() const {
  return config_.app_dir.isEmpty() ? get_app_dir() : config_.app_dir;
}

void GoogleAuth::save_token_secure(const GoogleCredentials &creds) {
  store().write(APP_NAME, TOKEN_KEY, creds.to_json());
}

std::optional<GoogleCredentials> GoogleAuth::load_token_secure() {
  // Read errors from the store propagate. A missing or empty entry means not signed in, and so
  // does text that from_json rejects.
  const std::optional<QString> text = store().read(APP_NAME, TOKEN_KEY);
  if (!text || text->isEmpty()) return std::nullopt;
  return GoogleCredentials::from_json(*text);
}

void GoogleAuth::delete_token_secure() {
  try {
    store().remove(APP_NAME, TOKEN_KEY);
  } catch (const std::exception &) {
    // Nothing to report: a missing entry or an unreachable store both leave
    // no usable sign-in behind.
  }
}

void GoogleAuth::delete_old_plain_token() {
  const QString path = QDir(app_dir()).filePath(OLD_TOKEN_FILE_NAME);
  const QFileInfo info(path);
  // QFileInfo::exists follows links, so a dangling link reports false; the isSymLink check still
  // lets such a link be removed.
  if (!info.exists() && !info.isSymLink()) return;
  QFile file(path);
  // A failed removal throws, which stops load_saved_creds, stored_credentials and
  // ensure_google_login before they read the store.
  if (!file.remove()) {
    throw std::runtime_error("cannot delete the old token file " + utf8(QDir::toNativeSeparators(path)) + ": " +
                             utf8(file.errorString()));
  }
}

GoogleCredentials GoogleAuth::refresh(const GoogleCredentials &creds) {
  if (creds.refresh_token.isEmpty()) throw std::runtime_error("the stored Google sign-in has no refresh token");
  QString client_id = creds.client_id;
  QString client_secret = creds.client_secret;
  std::optional<GoogleClientConfig> client;
  if (!config_.client_secret_b64.isEmpty()) {
    client = client_config(config_.client_secret_b64);
    // The configured client replaces the stored one only when the stored id is empty or matches
    // it; a credential issued to another client keeps its own id and secret.
    if (client_id.isEmpty() || client_id == client->client_id) {
      client_id = client->client_id;
      client_secret = client->client_secret;
    }
  }
  // Both the id and the secret must be known after that choice; otherwise the missing setting is
  // reported by name.
  if (client_id.isEmpty() || client_secret.isEmpty()) throw MissingSettingError(DeploymentSettings::CLIENT_SECRET_B64);

  // The endpoint used is recorded in the result's token_uri.
  const QString token_uri = token_endpoint(client);
  const json answer = post_token_form(token_uri,
                                      {{"grant_type", "refresh_token"},
                                       {"refresh_token", utf8(creds.refresh_token)},
                                       {"client_id", utf8(client_id)},
                                       {"client_secret", utf8(client_secret)}},
                                      {utf8(creds.refresh_token), utf8(client_secret)}, config_.http_timeouts);
  // Starting from a copy keeps every field the answer does not replace, including the refresh
  // token, and the scopes when the answer names none.
  GoogleCredentials fresh = creds;
  fresh.client_id = client_id;
  fresh.client_secret = client_secret;
  fresh.token_uri = token_uri;
  apply_token_answer(fresh, answer, clock().utc_now());
  return fresh;
}

std::optional<GoogleCredentials> GoogleAuth::load_saved_creds() {
  // Runs outside the try below, so a failure to delete the old file reaches the caller instead of
  // being printed.
  delete_old_plain_token();
  std::optional<GoogleCredentials> creds = load_token_secure();
  if (!creds) return std::nullopt;
  try {
    // A credential missing any required scope is deleted, not refreshed, so the next interactive
    // sign-in asks for every scope again.
    if (!token_has_required_scopes(&*creds)) {
      delete_token_secure();
      return std::nullopt;
    }
    const QDateTime now = clock().utc_now();
    if (creds->valid(now)) return creds;
    // Only an expired token that has a refresh token is refreshed. A credential with no access
    // token and no expiry is neither valid nor expired, so it yields nothing and the entry stays.
    if (creds->expired(now) && !creds->refresh_token.isEmpty()) {
      GoogleCredentials fresh = refresh(*creds);
      // If this save fails, the catch below drops the fresh token; ends_sign_in is false for a
      // non-HTTP error, so the entry stays.
      save_token_secure(fresh);
      return fresh;
    }
    return std::nullopt;
  } catch (const std::exception &e) {
    print_load_error(e);
    // A passing failure (no network, a 5xx, a full or locked store) keeps
    // the sign-in for the next try; only Google's refusal ends it.
    if (ends_sign_in(e)) delete_token_secure();
    return std::nullopt;
  }
}

GoogleCredentials GoogleAuth::stored_credentials(const QString &stale_token) {
  delete_old_plain_token();
  std::optional<GoogleCredentials> creds = load_token_secure();
  if (!creds) throw SignInRequiredError(NOT_SIGNED_IN);
  if (!token_has_required_scopes(&*creds)) {
    delete_token_secure();
    throw SignInRequiredError(NOT_SIGNED_IN);
  }
  // Another thread or job may have stored a newer token already.
  if (creds->valid(clock().utc_now()) && (stale_token.isEmpty() || creds->token != stale_token)) return *creds;
  // A token that cannot be used and has no refresh token cannot be renewed; this throws
  // SIGN_IN_ENDED without deleting the entry.
  if (creds->refresh_token.isEmpty()) throw SignInRequiredError(SIGN_IN_ENDED);
  GoogleCredentials fresh;
  try {
    fresh = refresh(*creds);
  } catch (const std::exception &e) {
    print_load_error(e);
    // Passing failures are rethrown unchanged and the entry stays; only invalid_grant deletes it
    // and becomes SignInRequiredError.
    if (!ends_sign_in(e)) throw;
    delete_token_secure();
    throw SignInRequiredError(SIGN_IN_ENDED);
  }
  try {
    save_token_secure(fresh);
  } catch (const std::exception &e) {
    // The new token serves this caller all the same; the stored refresh
    // token still works for the next one.
    print_load_error(e);
  }
  return fresh;
}

bool GoogleAuth::has_google_login() {
  return load_saved_creds().has_value();
}

GoogleCredentials GoogleAuth::run_local_server_flow() {
  const GoogleClientConfig client = client_config(config_.client_secret_b64);
  // The listener opens before the browser does. Its address is the redirect_uri sent both in the
  // consent request and in the code exchange below.
  LoopbackReceiver receiver;
  const QString redirect_uri = receiver.redirect_uri();
  // wait_for_code is given this state to match against the redirect. The verifier stays in memory:
  // only its S256 challenge goes into the address, and the verifier itself is sent with the code.
  const QString state = make_oauth_state();
  const QString verifier = make_pkce_verifier();

  QUrl url(auth_endpoint(client));
  QUrlQuery query(url);
  query.addQueryItem(QStringLiteral("response_type"), QStringLiteral("code"));
  query.addQueryItem(QStringLiteral("client_id"), client.client_id);
  query.addQueryItem(QStringLiteral("redirect_uri"), redirect_uri);
  query.addQueryItem(QStringLiteral("scope"), SCOPES.join(QLatin1Char(' ')));
  query.addQueryItem(QStringLiteral("state"), state);
  query.addQueryItem(QStringLiteral("code_challenge"), pkce_challenge(verifier));
  query.addQueryItem(QStringLiteral("code_challenge_method"), QStringLiteral("S256"));
  query.addQueryItem(QStringLiteral("access_type"), QStringLiteral("offline"));
  // QUrlQuery leaves "+", ":" and "/" as they are; encode the values fully so
  // the address reads the same to every server.
  QString encoded;
  // Values are taken fully decoded and re-encoded with QUrl::toPercentEncoding, which leaves only
  // unreserved characters unchanged; the fixed ASCII names go in as written.
  for (const auto &[name, value] : query.queryItems(QUrl::FullyDecoded)) {
    if (!encoded.isEmpty()) encoded += QLatin1Char('&');
    encoded += name + QLatin1Char('=') + QString::fromLatin1(QUrl::toPercentEncoding(value));
  }
  url.setQuery(encoded, QUrl::StrictMode);

  // A configured opener, when set, replaces the system browser entirely.
  if (config_.open_browser) {
    config_.open_browser(url);
  } else {
    open_in_default_browser(url);
  }
  // Blocks until wait_for_code returns the code for this state; the wait is bounded by
  // redirect_timeout and config_.cancel.
  const QString code = receiver.wait_for_code(state, config_.redirect_timeout, config_.cancel);
  receiver.close();

  const QString token_uri = token_endpoint(client);
  const json answer = post_token_form(token_uri,
                                      {{"grant_type", "authorization_code"},
                                       {"code", utf8(code)},
                                       {"redirect_uri", utf8(redirect_uri)},
                                       {"client_id", utf8(client.client_id)},
                                       {"client_secret", utf8(client.client_secret)},
                                       {"code_verifier", utf8(verifier)}},
                                      {utf8(code), utf8(client.client_secret), utf8(verifier)}, config_.http_timeouts);
  GoogleCredentials creds;
  creds.token_uri = token_uri;
  creds.client_id = client.client_id;
  creds.client_secret = client.client_secret;
  // Preset to the requested scopes; apply_token_answer replaces them with the granted list when
  // the answer has a scope member.
  creds.scopes = SCOPES;
  apply_token_answer(creds, answer, clock().utc_now());
  if (!token_has_required_scopes(&creds)) {
    // The consent screen lets the user untick a scope; such a sign-in would
    // only be thrown away at the next load.
    QStringList missing;
    // Collects each requested scope that is absent from the granted list, in SCOPES order.
    for (const QString &s : SCOPES) {
      if (!creds.scopes.contains(s)) missing << s;
    }
    throw SignInError("Google sign-in did not grant all requested access; missing: " +
                      utf8(missing.join(QLatin1Char(' '))));
  }
  return creds;
}

GoogleCredentials GoogleAuth::ensure_google_login(SignIn mode) {
  // StoredOnly never reaches the browser flow; Interactive tries the stored sign-in first.
  if (mode == SignIn::StoredOnly) return stored_credentials();
  if (std::optional<GoogleCredentials> saved = load_saved_creds()) return *saved;
  GoogleCredentials creds = run_local_server_flow();
  // Saved before the old file is deleted. A failing save throws, so the caller gets no credential
  // even though the sign-in succeeded.
  save_token_secure(creds);
  delete_old_plain_token();
  return creds;
}

QString GoogleAuth::get_google_email(SignIn mode) {
  const GoogleCredentials creds = ensure_google_login(mode);
  HttpRequest request;
  request.url = utf8(config_.userinfo_uri);
  request.headers = {{"Authorization", "Bearer " + utf8(creds.token)}, {"Accept", "application/json"}};
  request.timeouts = config_.http_timeouts;
  request.max_body = 1024 * 1024;
  // The access token is listed as a secret so that no error text carries it.
  request.secrets = {utf8(creds.token)};
  const HttpResponse response = http_request(request);
  if (response.status != 200) throw status_error(request, response);
  const json answer = json::parse(response.body, nullptr, false);
  // A body that is not a JSON object, or lacks a string email, yields an empty address, which is
  // reported as BadAnswer.
  const QString email = answer.is_object() ? text_of(answer, "email") : QString();
  if (email.isEmpty()) {
    throw HttpError(HttpError::Kind::BadAnswer, "the userinfo answer from " + request.url + " has no email",
                    response.status);
  }
  return email;
}

void GoogleAuth::logout_google() {
  // The entry goes first and outside the try, so it is removed even when the folder clean-up
  // fails; delete_token_secure itself never throws.
  delete_token_secure();
  try {
    delete_old_plain_token();
    const std::filesystem::path dir = native_fs_path(app_dir());
    std::error_code ec;
    // remove_all never follows a link: a link inside the folder, or the
    // folder itself being one, is removed as a link and its target stays.
    if (std::filesystem::exists(std::filesystem::symlink_status(dir, ec))) std::filesystem::remove_all(dir, ec);
  } catch (const std::exception &) {
    // The first failure ends the clean-up; whatever was not removed stays.
  }
}

// Each wrapper loads the deployment's settings afresh and uses a throwaway GoogleAuth, so a change
// to the settings applies from the next call.
bool has_google_login() {
  return GoogleAuth(GoogleAuthConfig::from_settings(DeploymentSettings::load())).has_google_login();
}

GoogleCredentials ensure_google_login(SignIn mode) {
  return GoogleAuth(GoogleAuthConfig::from_settings(DeploymentSettings::load())).ensure_google_login(mode);
}

QString get_google_email(SignIn mode) {
  return GoogleAuth(GoogleAuthConfig::from_settings(DeploymentSettings::load())).get_google_email(mode);
}

bool ends_sign_in(const std::exception &error) {
  // Only an HttpError of kind Status whose reason is invalid_grant qualifies. Time-outs, other
  // statuses, store errors and any non-HTTP exception count as passing failures.
  const auto *http = dynamic_cast<const HttpError *>(&error);
  return http != nullptr && http->kind() == HttpError::Kind::Status && http->reason() == "invalid_grant";
}

std::shared_ptr<AccessTokenSource> stored_google_token(Clock &clock) {
  return std::make_shared<SharedAccessToken>(
      [&clock](const QString &stale) {
        GoogleAuthConfig config = GoogleAuthConfig::from_settings(DeploymentSettings::load());
        config.clock = &clock;
        return GoogleAuth(std::move(config)).stored_credentials(stale);
      },
      clock);
}

void logout_google() {
  try {
    GoogleAuth(GoogleAuthConfig::from_settings(DeploymentSettings::load())).logout_google();
  } catch (const std::exception &) {
    // Sign-out reports nothing.
  }
}

void open_in_default_browser(const QUrl &url) {
  // Fully encoded, so the started program receives the address as plain ASCII.
  const QString address = url.toString(QUrl::FullyEncoded);
  const QString platform = current_platform_name();
  // Windows and macOS use their platform command with no fallback; any other platform tries
  // xdg-open and then BROWSER.
  if (platform == QLatin1String(PLATFORM_WINDOWS) || platform == QLatin1String(PLATFORM_MACOS)) {
    const OpenCommand cmd = open_command_for(platform, address);
    if (!QProcess::startDetached(cmd.program, cmd.arguments)) {
      throw std::runtime_error("cannot start the web browser (" + utf8(cmd.program) + ")");
    }
    return;
  }
  if (!QStandardPaths::findExecutable(QStringLiteral("xdg-open")).isEmpty()) {
    // If xdg-open is found but fails to start, the code falls through to BROWSER rather than
    // throwing.
    if (QProcess::startDetached(QStringLiteral("xdg-open"), {address})) return;
  }
  // BROWSER is a colon-separated list of commands, "%s" standing for the address.
  const QStringList browsers = qEnvironmentVariable("BROWSER").split(QLatin1Char(':'), Qt::SkipEmptyParts);
  for (const QString &entry : browsers) {
    // Example: BROWSER="viewer --new %s:plain" tries viewer with the arguments --new and the
    // address, then plain with the address appended; the first one that starts wins.
    QStringList args = QProcess::splitCommand(entry);
    if (args.isEmpty()) continue;
    const QString program = args.takeFirst();
    bool placed = false;
    for (QString &a : args) {
      // Every argument containing %s has it replaced, so the address may appear more than once.
      if (a.contains(QLatin1String("%s"))) {
        a.replace(QLatin1String("%s"), address);
        placed = true;
      }
    }
    if (!placed) args << address;
    if (QProcess::startDetached(program, args)) return;
  }
  // Reached when BROWSER is unset or empty, or when none of its entries starts.
  throw std::runtime_error("cannot open the web browser: no xdg-open and no usable BROWSER");
}

}  // namespace kestrin
