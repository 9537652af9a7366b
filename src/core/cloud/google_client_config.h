#pragma once

#include <QString>
#include <QStringList>

#include <stdexcept>

namespace kestrin {

// CLIENT_SECRET_B64 could not be turned into a client configuration. The text
// says what is wrong and never carries the value.
class ClientConfigError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The OAuth client of an installed application: Google's client-secrets JSON
// document (one top-level member "installed") as Base64 text. Decoded in
// memory only; nothing of it is ever written out.
struct GoogleClientConfig {
  QString client_id;
  QString project_id;
  QString auth_uri;
  QString token_uri;
  QString auth_provider_x509_cert_url;
  QString client_secret;
  QStringList redirect_uris;

  // Base64, then UTF-8 text, then JSON. Throws ClientConfigError.
  static GoogleClientConfig from_base64(const QString &b64);
  // The inverse, for deployments and tests that build a configuration.
  QString to_base64() const;
};

}  // namespace kestrin
