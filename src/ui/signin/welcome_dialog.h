#pragma once

#include "core/cloud/google_credentials.h"
#include "ui/signin/google_login_worker.h"

#include <QDialog>
#include <QPointer>

#include <optional>

class QLabel;
class QPushButton;

namespace kestrin::ui {

// The sign-in screen shown at start when no usable Google sign-in is stored.
// Accepted after a successful sign-in; Rejected when the user closes it, at
// any moment: a sign-in still running then is abandoned, never waited for.
class WelcomeDialog final : public QDialog {
  Q_OBJECT

 public:
  // `login` replaces the sign-in the worker runs (tests); empty: the real one.
  explicit WelcomeDialog(GoogleLoginWorker::LoginFn login = {}, QWidget *parent = nullptr);
  ~WelcomeDialog() override;
  Q_DISABLE_COPY_MOVE(WelcomeDialog)

  // The operating system's credential store cannot be reached: say so in
  // place of the hint and keep the button off, since a sign-in could not be
  // kept anywhere (and is never kept in plain text).
  void show_store_unavailable();

  void login_google();
  void on_login_success(const kestrin::GoogleCredentials &creds);
  void on_login_failed(const QString &message);
  // A failure of the credential store during the sign-in: said as such, never
  // as a cancel. An absent store also turns the button off.
  void on_store_failed(const QString &message, bool absent);

  std::optional<GoogleCredentials> creds;
  QPointer<GoogleLoginWorker> login_worker;
  QPushButton *btn_login = nullptr;
  QLabel *hint_label = nullptr;
  QLabel *store_label = nullptr;

 private:
  GoogleLoginWorker::LoginFn login_;
};

// The texts the screen shows.
inline const QString LOGIN_BUTTON_TEXT = QStringLiteral("  Đăng nhập bằng Google");
inline const QString LOGIN_BUSY_TEXT = QStringLiteral("  Đang đăng nhập...");
inline const QString STORE_FAILED_TITLE = QStringLiteral("Không lưu được đăng nhập");
inline const QString STORE_FAILED_TEXT = QStringLiteral(
    "Đã đăng nhập Google nhưng kho mật khẩu của hệ điều hành không nhận lưu. "
    "Hãy mở khóa kho mật khẩu rồi đăng nhập lại.\n%1");
inline const QString STORE_UNAVAILABLE_TEXT = QStringLiteral(
    "Không tìm thấy kho mật khẩu của hệ điều hành (Secret Service). Kestrin chỉ lưu đăng nhập Google "
    "trong kho này nên chưa thể đăng nhập. Hãy cài đặt hoặc mở khóa trình quản lý mật khẩu "
    "(ví dụ GNOME Keyring hoặc KWallet) rồi mở lại Kestrin.");

}  // namespace kestrin::ui
