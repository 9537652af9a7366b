#include "ui/shell/signin_gate.h"

#include "core/cloud/credential_store.h"
#include "core/cloud/google_auth.h"
#include "ui/shell/modal.h"
#include "ui/signin/welcome_dialog.h"

namespace kestrin::ui {

bool run_signin_gate() {
  bool store_unavailable = false;
  try {
    if (has_google_login()) return true;
  } catch (const CredentialStoreError &) {
    // No Secret Service, a locked store or no answer: the screen says so.
    store_unavailable = true;
  } catch (const std::exception &) {
    // Any other failure of the load (the legacy file cannot be deleted, say)
    // leaves no usable sign-in: show the screen.
  }
  WelcomeDialog dialog;
  if (store_unavailable) dialog.show_store_unavailable();
  return Modal::exec(dialog) == QDialog::Accepted;
}

}  // namespace kestrin::ui
