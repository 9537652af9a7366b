// The stored credential's JSON form, the scope test, the client configuration
// and PKCE.
#include "core/cloud/google_credentials.h"
#include "core/cloud/google_client_config.h"
#include "core/cloud/oauth_pkce.h"

#include <gtest/gtest.h>

namespace kestrin {
namespace {

// Every field is filled, and the expiry carries milliseconds, so a round trip shows whether any
// part is lost.
GoogleCredentials sample() {
  GoogleCredentials c;
  c.token = QStringLiteral("ya29.access");
  c.refresh_token = QStringLiteral("1//refresh");
  c.token_uri = QStringLiteral("https://oauth2.googleapis.com/token");
  c.client_id = QStringLiteral("id.apps.googleusercontent.com");
  c.client_secret = QStringLiteral("client-secret");
  c.scopes = SCOPES;
  c.expiry = QDateTime(QDate(2030, 1, 2), QTime(3, 4, 5, 678), Qt::UTC);
  return c;
}

TEST(GoogleCredentials, RoundTripKeepsEverythingButTheClientSecret) {
  const GoogleCredentials c = sample();
  const QString text = c.to_json();
  EXPECT_FALSE(text.contains(QLatin1String("client-secret"))) << "the client secret stays in memory";
  // to_json leaves out the client secret, so from_json gives an empty secret while every other
  // field comes back equal.
  const auto back = GoogleCredentials::from_json(text);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->token, c.token);
  EXPECT_EQ(back->refresh_token, c.refresh_token);
  EXPECT_EQ(back->token_uri, c.token_uri);
  EXPECT_EQ(back->client_id, c.client_id);
  EXPECT_TRUE(back->client_secret.isEmpty());
  EXPECT_EQ(back->scopes, c.scopes);
  EXPECT_EQ(back->expiry, c.expiry);
}

TEST(GoogleCredentials, ReadsTheAuthorizedUserFormOfGoogleLibraries) {
  // As Google's Python library writes it: microseconds, a secret, extra members.
  const auto c = GoogleCredentials::from_json(QStringLiteral(
      R"({"token": "t", "refresh_token": "r", "token_uri": "https://oauth2.googleapis.com/token",)"
      R"( "client_id": "cid", "client_secret": "cs", "scopes": ["openid"], "universe_domain": "googleapis.com",)"
      R"( "account": "", "expiry": "2024-05-01T12:00:00.123456Z"})"));
  ASSERT_TRUE(c);
  EXPECT_EQ(c->client_secret, QStringLiteral("cs"));
  // Six fraction digits are cut down to milliseconds: .123456 becomes 123 ms. Extra members are
  // ignored.
  EXPECT_EQ(c->expiry, QDateTime(QDate(2024, 5, 1), QTime(12, 0, 0, 123), Qt::UTC));
}

TEST(GoogleCredentials, TextsThatAreNoCredential) {
  const struct {
    const char *name;
    const char *text;
  } cases[] = {
      {"not JSON", "definitely not json"},
      {"an array", "[1,2]"},
      {"no tokens at all", R"({"client_id":"x"})"},
      {"token of the wrong type", R"({"token":5})"},
      {"scopes of the wrong type", R"({"token":"t","scopes":{"a":1}})"},
      {"unreadable expiry", R"({"token":"t","expiry":"tomorrow"})"},
  };
  // Each text must give no credential: not JSON, not an object, no token, a member of the wrong
  // type, or an expiry that cannot be read.
  for (const auto &c : cases) {
    EXPECT_FALSE(GoogleCredentials::from_json(QString::fromUtf8(c.text))) << c.name;
  }
}

TEST(GoogleCredentials, ValidExpiredUsable) {
  const QDateTime now(QDate(2030, 1, 1), QTime(0, 0), Qt::UTC);
  const struct {
    const char *name;
    qint64 expires_in;  // seconds after now; -1: no expiry
    bool has_token, has_refresh;
    bool valid, usable;
  } cases[] = {
      {"fresh", 3600, true, false, true, true},
      {"no expiry", -1, true, false, true, true},
      {"within the margin counts as expired", EXPIRY_MARGIN_SECS - 1, true, false, false, false},
      {"expired with refresh token", -10, true, true, false, true},
      {"expired without refresh token", -10, true, false, false, false},
  };
  for (const auto &c : cases) {
    GoogleCredentials cr;
    if (c.has_token) cr.token = QStringLiteral("t");
    if (c.has_refresh) cr.refresh_token = QStringLiteral("r");
    // Any expires_in except -1 sets an expiry, so -10 puts it ten seconds in the past.
    if (c.expires_in >= 0 || c.expires_in < -1) cr.expiry = now.addSecs(c.expires_in);
    EXPECT_EQ(cr.valid(now), c.valid) << c.name;
    EXPECT_EQ(cr.usable(now), c.usable) << c.name;
  }
}

// Passes only when every entry of SCOPES is among the recorded scopes. A null pointer fails.
TEST(GoogleCredentials, ScopeTest) {
  EXPECT_FALSE(token_has_required_scopes(nullptr));
  GoogleCredentials c = sample();
  EXPECT_TRUE(token_has_required_scopes(&c));
  c.scopes = QStringList{SCOPES[2], QStringLiteral("extra"), SCOPES[0], SCOPES[1]};
  EXPECT_TRUE(token_has_required_scopes(&c)) << "order and extra scopes do not matter";
  c.scopes.removeAll(SCOPES[2]);
  EXPECT_FALSE(token_has_required_scopes(&c)) << "drive.file missing";
  c.scopes.clear();
  EXPECT_FALSE(token_has_required_scopes(&c)) << "no recorded scopes";
}

TEST(GoogleClientConfig, DecodesTheInstalledClientAndNamesWhatIsWrong) {
  GoogleClientConfig c;
  c.client_id = QStringLiteral("id.apps.googleusercontent.com");
  c.client_secret = QStringLiteral("GOCSPX-secret");
  c.project_id = QStringLiteral("kestrin");
  c.redirect_uris = {QStringLiteral("http://localhost")};
  // A round trip through to_base64 and from_base64 keeps the id, the secret and the redirect URIs.
  const GoogleClientConfig back = GoogleClientConfig::from_base64(c.to_base64());
  EXPECT_EQ(back.client_id, c.client_id);
  EXPECT_EQ(back.client_secret, c.client_secret);
  EXPECT_EQ(back.redirect_uris, c.redirect_uris);

  // Base64 of a given text, used to build inputs that decode fine but hold the wrong JSON.
  const auto b64 = [](const char *text) { return QString::fromLatin1(QByteArray(text).toBase64()); };
  const struct {
    const char *name;
    QString value;
    const char *says;
  } bad[] = {
      {"not base64", QStringLiteral("%%%not base64%%%"), "not Base64"},
      {"not JSON", b64("hello"), "JSON"},
      {"a web client", b64(R"({"web":{"client_id":"a","client_secret":"b"}})"), "installed"},
      {"no secret", b64(R"({"installed":{"client_id":"a"}})"), "client_secret"},
  };
  // Each bad input must throw ClientConfigError, and the message must name the problem: bad
  // Base64, bad JSON, a client that is not 'installed', or a missing secret.
  for (const auto &c2 : bad) {
    try {
      GoogleClientConfig::from_base64(c2.value);
      ADD_FAILURE() << c2.name;
    } catch (const ClientConfigError &e) {
      EXPECT_NE(std::string(e.what()).find(c2.says), std::string::npos) << c2.name << ": " << e.what();
    }
  }
}

TEST(OAuthPkce, MatchesTheRfcVectorAndIsFreshEachTime) {
  // A fixed verifier must give exactly this challenge.
  EXPECT_EQ(pkce_challenge(QStringLiteral("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk")),
            QStringLiteral("E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM"));
  const QString v = make_pkce_verifier();
  // A verifier is 43 characters long, and two calls give different values; the same goes for the
  // state.
  EXPECT_EQ(v.size(), 43);
  EXPECT_NE(v, make_pkce_verifier());
  EXPECT_NE(make_oauth_state(), make_oauth_state());
}

}  // namespace
}  // namespace kestrin
