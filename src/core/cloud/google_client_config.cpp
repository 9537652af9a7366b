/*
 * Converts between the Base64 form of an installed-app OAuth client-secrets document and
 * GoogleClientConfig. from_base64 checks each layer in turn (Base64, JSON, an "installed" object,
 * the required members). On failure it throws ClientConfigError naming only the setting and the
 * layer that failed; to_base64 builds the same document back.
 */
#include "core/cloud/google_client_config.h"

#include <QByteArray>

#include <nlohmann/json.hpp>

namespace kestrin {

namespace {

using json = nlohmann::ordered_json;

// Missing, non-string and empty members are treated alike: required ones throw with the member's
// name, and optional ones become empty text.
QString member(const json &obj, const char *name, bool required) {
  const auto it = obj.find(name);
  if (it == obj.end() || !it->is_string() || it->get<std::string>().empty()) {
    if (required)
      throw ClientConfigError(std::string("CLIENT_SECRET_B64: the member \"installed\" lacks \"") + name + "\"");
    return {};
  }
  return QString::fromStdString(it->get<std::string>());
}

}  // namespace

GoogleClientConfig GoogleClientConfig::from_base64(const QString &b64) {
  // Surrounding whitespace is trimmed first; with AbortOnBase64DecodingErrors, any character
  // outside Base64 makes decoding fail instead of being skipped.
  const auto decoded =
      QByteArray::fromBase64Encoding(b64.trimmed().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
  // Text that decodes to nothing also counts as invalid.
  if (!decoded || decoded.decoded.isEmpty()) throw ClientConfigError("CLIENT_SECRET_B64 is not Base64 text");
  json doc;
  try {
    doc = json::parse(decoded.decoded.toStdString());
  } catch (const json::exception &) {
    throw ClientConfigError("CLIENT_SECRET_B64 does not decode to JSON");
  }
  if (!doc.is_object() || !doc.contains("installed") || !doc["installed"].is_object()) {
    throw ClientConfigError("CLIENT_SECRET_B64 has no \"installed\" client (a desktop OAuth client is needed)");
  }
  const json &installed = doc["installed"];
  GoogleClientConfig c;
  c.client_id = member(installed, "client_id", true);
  c.client_secret = member(installed, "client_secret", true);
  c.project_id = member(installed, "project_id", false);
  c.auth_uri = member(installed, "auth_uri", false);
  c.token_uri = member(installed, "token_uri", false);
  c.auth_provider_x509_cert_url = member(installed, "auth_provider_x509_cert_url", false);
  // Non-string entries of redirect_uris are skipped, and a missing or non-array member leaves the
  // list empty.
  if (const auto it = installed.find("redirect_uris"); it != installed.end() && it->is_array()) {
    for (const json &u : *it) {
      if (u.is_string()) c.redirect_uris << QString::fromStdString(u.get<std::string>());
    }
  }
  return c;
}

QString GoogleClientConfig::to_base64() const {
  // ordered_json keeps members in insertion order, so the output is stable; empty optional fields
  // are written as empty strings, which from_base64 reads back as empty.
  json installed;
  installed["client_id"] = client_id.toStdString();
  installed["project_id"] = project_id.toStdString();
  installed["auth_uri"] = auth_uri.toStdString();
  installed["token_uri"] = token_uri.toStdString();
  installed["auth_provider_x509_cert_url"] = auth_provider_x509_cert_url.toStdString();
  installed["client_secret"] = client_secret.toStdString();
  json uris = json::array();
  for (const QString &u : redirect_uris) uris.push_back(u.toStdString());
  installed["redirect_uris"] = uris;
  json doc;
  doc["installed"] = installed;
  return QString::fromLatin1(QByteArray::fromStdString(doc.dump()).toBase64());
}

}  // namespace kestrin
