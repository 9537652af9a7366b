// Puts a valid, unexpired Google sign-in into the credential store, so an
// end-to-end run starts past the sign-in screen. Only for the throw-away
// keyring of scripts/with-keyring.
#include "core/cloud/google_auth.h"
#include "core/config/deployment_settings.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char **argv) {
  QCoreApplication app(argc, argv);
  if (qgetenv("KESTRIN_THROWAWAY_KEYRING") != "1") {
    std::fprintf(stderr, "store_test_token: refuses to write outside scripts/with-keyring\n");
    return 2;
  }
  kestrin::GoogleCredentials creds;
  creds.token = QStringLiteral("e2e-access-token");
  creds.refresh_token = QStringLiteral("e2e-refresh-token");
  creds.token_uri = QStringLiteral("http://127.0.0.1:1/token");
  creds.client_id = QStringLiteral("e2e-client");
  creds.scopes = kestrin::SCOPES;
  creds.expiry = QDateTime::currentDateTimeUtc().addDays(1);
  try {
    kestrin::GoogleAuth auth(kestrin::GoogleAuthConfig::from_settings(kestrin::DeploymentSettings::load()));
    auth.save_token_secure(creds);
  } catch (const std::exception &e) {
    std::fprintf(stderr, "store_test_token: %s\n", e.what());
    return 1;
  }
  return 0;
}
