/*
 * Holds the rules for a Google OAuth credential's lifetime and its stored JSON form. expired,
 * valid and usable use the expiry, the lifetime and a safety margin to decide whether the access
 * token can be used or must be refreshed. to_json and from_json convert to and from the text kept
 * in the credential store, accepting the formats other writers use. token_has_required_scopes
 * checks a credential against SCOPES.
 */
#include "core/cloud/google_credentials.h"

#include <QRegularExpression>

#include <algorithm>

#include <nlohmann/json.hpp>

namespace kestrin {

namespace {

using json = nlohmann::ordered_json;

// Google's libraries write the expiry as an ISO time in UTC with a "Z".
QString format_expiry(const QDateTime &t) {
  return t.toUTC().toString(Qt::ISODateWithMs);
}

std::optional<QDateTime> parse_expiry(const std::string &text) {
  QString s = QString::fromStdString(text);
  // Python writes microseconds ("...:05.123456Z"); Qt reads at most milliseconds.
  static const QRegularExpression micro(QStringLiteral("(\\.\\d{3})\\d+"));
  // Digits beyond the third fractional one are dropped: ".1234567" becomes ".123".
  s.replace(micro, QStringLiteral("\\1"));
  // Text with neither a trailing Z nor a '+' offset is taken as UTC.
  if (!s.endsWith(QLatin1Char('Z')) && !s.contains(QLatin1Char('+'))) s += QLatin1Char('Z');
  QDateTime t = QDateTime::fromString(s, Qt::ISODateWithMs);
  // Unreadable text yields nothing, which from_json treats as no credential.
  if (!t.isValid()) return std::nullopt;
  return t.toUTC();
}

QString text_member(const json &obj, const char *name) {
  const auto it = obj.find(name);
  // Missing and null both read as empty; any other non-string type throws, which from_json turns
  // into no credential.
  if (it == obj.end() || it->is_null()) return {};
  if (!it->is_string()) throw std::invalid_argument(name);
  return QString::fromStdString(it->get<std::string>());
}

}  // namespace

// The margin is a tenth of the known lifetime, capped at EXPIRY_MARGIN_SECS. A lifetime of 600
// gives 60 unless the cap is lower; without a lifetime the full cap applies.
qint64 GoogleCredentials::expiry_margin_secs() const {
  if (!lifetime) return EXPIRY_MARGIN_SECS;
  return std::clamp<qint64>(*lifetime / 10, 0, EXPIRY_MARGIN_SECS);
}

bool GoogleCredentials::expired(const QDateTime &now) const {
  // With no expiry known, the token is never treated as expired.
  if (!expiry) return false;
  return now.addSecs(expiry_margin_secs()) >= *expiry;
}

bool GoogleCredentials::valid(const QDateTime &now) const {
  return !token.isEmpty() && !expired(now);
}

bool GoogleCredentials::usable(const QDateTime &now) const {
  // Usable means either ready now or renewable; an empty token with no expiry is neither.
  return valid(now) || (expired(now) && !refresh_token.isEmpty());
}

QString GoogleCredentials::to_json() const {
  json obj;
  obj["token"] = token.toStdString();
  // An empty refresh token and a missing expiry are written as null; lifetime is left out when it
  // is unknown.
  obj["refresh_token"] = refresh_token.isEmpty() ? json() : json(refresh_token.toStdString());
  obj["token_uri"] = token_uri.toStdString();
  obj["client_id"] = client_id.toStdString();
  json scope_list = json::array();
  for (const QString &s : scopes) scope_list.push_back(s.toStdString());
  obj["scopes"] = scope_list;
  obj["expiry"] = expiry ? json(format_expiry(*expiry).toStdString()) : json();
  if (lifetime) obj["lifetime"] = *lifetime;
  return QString::fromStdString(obj.dump());
}

std::optional<GoogleCredentials> GoogleCredentials::from_json(const QString &text) {
  try {
    const json obj = json::parse(text.toStdString());
    if (!obj.is_object()) return std::nullopt;
    GoogleCredentials c;
    c.token = text_member(obj, "token");
    c.refresh_token = text_member(obj, "refresh_token");
    c.token_uri = text_member(obj, "token_uri");
    c.client_id = text_member(obj, "client_id");
    c.client_secret = text_member(obj, "client_secret");
    if (const auto it = obj.find("scopes"); it != obj.end() && !it->is_null()) {
      if (it->is_string()) {
        // Some writers keep the scopes as one space-separated text.
        c.scopes = QString::fromStdString(it->get<std::string>()).split(QLatin1Char(' '), Qt::SkipEmptyParts);
      } else if (it->is_array()) {
        for (const json &s : *it) {
          // One non-string entry rejects the whole credential.
          if (!s.is_string()) return std::nullopt;
          c.scopes << QString::fromStdString(s.get<std::string>());
        }
      } else {
        return std::nullopt;
      }
    }
    const QString expiry_text = text_member(obj, "expiry");
    if (!expiry_text.isEmpty()) {
      c.expiry = parse_expiry(expiry_text.toStdString());
      // An expiry that is present but unreadable rejects the credential rather than treating it as
      // never expiring.
      if (!c.expiry) return std::nullopt;
    }
    if (const auto it = obj.find("lifetime"); it != obj.end() && !it->is_null()) {
      // lifetime must be an integer JSON number; a fraction rejects the credential.
      if (!it->is_number_integer()) return std::nullopt;
      c.lifetime = it->get<qint64>();
    }
    // A record with neither an access token nor a refresh token has nothing to use.
    if (c.token.isEmpty() && c.refresh_token.isEmpty()) return std::nullopt;
    return c;
  } catch (const std::exception &) {
    // Not JSON, or a member of the wrong type: not a credential.
    return std::nullopt;
  }
}

bool token_has_required_scopes(const GoogleCredentials *creds) {
  // A null pointer or an empty scope list fails. Otherwise every entry of SCOPES must appear
  // exactly as written; extra scopes are allowed.
  if (creds == nullptr || creds->scopes.isEmpty()) return false;
  for (const QString &s : SCOPES) {
    if (!creds->scopes.contains(s)) return false;
  }
  return true;
}

}  // namespace kestrin
