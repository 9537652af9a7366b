#pragma once

#include "core/cloud/google_credentials.h"

#include <QString>
#include <QThread>

#include <functional>
#include <optional>

namespace kestrin::ui {

// Runs the Google sign-in off the GUI thread so the sign-in screen stays alive
// while the user is in the browser. It touches no widget; its outcome reaches
// the screen only through its queued signals.
class GoogleLoginWorker final : public QThread {
  Q_OBJECT

 public:
  // The sign-in to run; nothing means "no credential". By default
  // ensure_google_login() with the deployment's settings.
  using LoginFn = std::function<std::optional<GoogleCredentials>()>;

  explicit GoogleLoginWorker(LoginFn login = {}, QObject *parent = nullptr);
  ~GoogleLoginWorker() override = default;
  Q_DISABLE_COPY_MOVE(GoogleLoginWorker)

 Q_SIGNALS:
  void success(const kestrin::GoogleCredentials &creds);
  void failed(const QString &message);
  // The credential store failed (none at all when `absent`), not the sign-in.
  void store_failed(const QString &message, bool absent);

 protected:
  void run() override;

 private:
  LoginFn login_;
};

}  // namespace kestrin::ui
