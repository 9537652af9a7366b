#include "ui/shell/signin_gate.h"

#include "core/cloud/credential_store.h"
#include "core/cloud/google_auth.h"
#include "core/config/deployment_settings.h"
#include "ui/shell/modal.h"
#include "ui/signin/welcome_dialog.h"

namespace kestrin::ui {

namespace {

GoogleAuth google_auth(CredentialStore *store) {
  GoogleAuthConfig config = GoogleAuthConfig::from_settings(DeploymentSettings::load());
  config.store = store;
  return GoogleAuth(std::move(config));
}

}  // namespace

bool run_signin_gate(CredentialStore *store) {
  bool no_store = false;
  try {
    // Waits as long as the store takes: a locked keyring asks the user first.
    if (google_auth(store).has_google_login()) return true;
  } catch (const CredentialStoreError &e) {
    // No store, or one that refuses: the screen says so. Any other failure of
    // the store leaves the button on, so the user can try again.
    no_store = e.unreachable();
  } catch (const std::exception &) {
    // Any other failure of the load (the legacy file cannot be deleted, say)
    // leaves no usable sign-in: show the screen.
  }
  GoogleLoginWorker::LoginFn login;
  if (store != nullptr) {
    login = [store]() -> std::optional<GoogleCredentials> { return google_auth(store).ensure_google_login(); };
  }
  WelcomeDialog dialog(std::move(login));
  if (no_store) dialog.show_store_unavailable();
  return Modal::exec(dialog) == QDialog::Accepted;
}

}  // namespace kestrin::ui
