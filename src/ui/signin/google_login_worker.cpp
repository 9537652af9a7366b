#include "ui/signin/google_login_worker.h"

#include "core/cloud/credential_store.h"
#include "core/cloud/google_auth.h"

namespace kestrin::ui {

GoogleLoginWorker::GoogleLoginWorker(LoginFn login, QObject *parent) : QThread(parent), login_(std::move(login)) {
  qRegisterMetaType<kestrin::GoogleCredentials>();
}

void GoogleLoginWorker::run() {
  try {
    const std::optional<GoogleCredentials> creds = login_ ? login_() : std::optional(ensure_google_login());
    if (creds) {
      Q_EMIT success(*creds);
    } else {
      Q_EMIT failed(QStringLiteral("Không nhận được thông tin đăng nhập."));
    }
  } catch (const CredentialStoreError &e) {
    // The store's own words may say "denied" or "cancel"; it is still not the
    // user stopping the sign-in.
    Q_EMIT store_failed(QString::fromUtf8(e.what()), e.kind() == CredentialStoreError::Kind::Unavailable);
  } catch (const std::exception &e) {
    Q_EMIT failed(QString::fromUtf8(e.what()));
  } catch (...) {
    // Nothing may leave a thread's body.
    Q_EMIT failed(QStringLiteral("unknown failure"));
  }
}

}  // namespace kestrin::ui
