#pragma once

#include <QDateTime>
#include <QMetaType>
#include <QString>
#include <QStringList>

#include <optional>

namespace kestrin {

// The access the sign-in asks for and a stored credential must carry.
inline const QStringList SCOPES = {
    QStringLiteral("openid"),
    QStringLiteral("https://www.googleapis.com/auth/userinfo.email"),
    QStringLiteral("https://www.googleapis.com/auth/drive.file"),
};

// An access token counts as expired this long before its expiry time, so a
// request started with it does not run into the end of its lifetime. A token
// whose announced life is short gets a tenth of that life instead, so a
// 60-second token is not "expired on arrival".
inline constexpr qint64 EXPIRY_MARGIN_SECS = 300;

// A Google OAuth credential in the "authorized user" form of Google's client
// libraries. The token texts are secrets: nothing here prints them.
struct GoogleCredentials {
  QString token;          // the access token
  QString refresh_token;  // empty when Google issued none
  QString token_uri;
  QString client_id;
  QString client_secret;  // in memory only: the stored text never carries it
  QStringList scopes;
  std::optional<QDateTime> expiry;  // UTC; none means "does not expire"
  // The access token's life as the token endpoint announced it (expires_in),
  // in seconds; none for a credential stored without it.
  std::optional<qint64> lifetime;

  // How long before `expiry` the token counts as expired.
  qint64 expiry_margin_secs() const;

  bool expired(const QDateTime &now = QDateTime::currentDateTimeUtc()) const;
  // Has an access token that has not expired.
  bool valid(const QDateTime &now = QDateTime::currentDateTimeUtc()) const;
  // Valid, or expired with a refresh token.
  bool usable(const QDateTime &now = QDateTime::currentDateTimeUtc()) const;

  // The JSON text kept in the credential store.
  QString to_json() const;
  // Builds a credential from that text; nothing when it is not JSON, not an
  // object, has a member of the wrong type or no access and no refresh token.
  static std::optional<GoogleCredentials> from_json(const QString &text);
};

// True when a credential is given and its recorded scopes contain every one
// of SCOPES; a credential without recorded scopes fails.
bool token_has_required_scopes(const GoogleCredentials *creds);

}  // namespace kestrin

Q_DECLARE_METATYPE(kestrin::GoogleCredentials)
