#include "ui/settings/account_actions.h"

#include "ui/settings/settings_page.h"
#include "ui/shell/background_call.h"
#include "ui/shell/confirm_dialog.h"
#include "ui/shell/modal.h"

#include <QDir>
#include <QFileInfo>

#include <cstdio>
#include <exception>
#include <optional>

namespace kestrin::ui {

AccountActions::AccountActions(DBManager &db, WindowState &state, QWidget *window, AccountHooks hooks, QObject *parent)
    : QObject(parent), db_(db), state_(state), window_(window), hooks_(std::move(hooks)) {}

void AccountActions::on_watermark_changed(const QString &text) {
  QString watermark = text.trimmed();
  if (watermark.isEmpty()) watermark = SettingsPage::DEFAULT_WATERMARK;
  // Kept and stored first: later uploads send it even when the backend
  // update below fails.
  state_.watermark_text = watermark;
  QString local_error;
  try {
    db_.set_app_setting(QStringLiteral("watermark_text"), watermark);
  } catch (const std::exception &e) {
    local_error = QString::fromUtf8(e.what());
    std::printf("Lỗi lưu cài đặt: %s\n", e.what());
    std::fflush(stdout);
  }

  // The owner's address and the update go out off the GUI thread: a stalled
  // server never holds the window, and a credential-store prompt may wait
  // for the user as long as it takes.
  std::optional<BackendClient> backend;
  QString web_error;
  try {
    backend.emplace(hooks_.backend());
  } catch (const std::exception &e) {
    web_error = QString::fromUtf8(e.what());
  }
  const auto report = [this, local_error](const QString &error) {
    if (hooks_.watermark_busy) hooks_.watermark_busy(false);
    if (!error.isEmpty()) {
      QString message = QStringLiteral("Không thể cập nhật watermark:\n") + error;
      if (!local_error.isEmpty()) {
        message += QStringLiteral("\n\nWatermark mới cũng chưa lưu được trên máy tính này:\n") + local_error;
      }
      Modal::warning(window_, QStringLiteral("Lỗi cập nhật"), message);
    } else if (!local_error.isEmpty()) {
      // The web has it; this computer kept the old one.
      Modal::warning(window_, QStringLiteral("Chưa lưu trên máy"),
                     QStringLiteral("Đã cập nhật watermark cho tất cả album của bạn trên web, nhưng máy tính này "
                                    "không lưu được watermark mới và vẫn giữ watermark cũ cho lần mở sau:\n") +
                         local_error);
    } else {
      Modal::information(window_, QStringLiteral("Đã lưu"),
                         QStringLiteral("Đã cập nhật watermark cho tất cả album của bạn."));
    }
    Q_EMIT watermark_done();
  };
  if (!backend) {
    report(web_error);
    return;
  }
  if (hooks_.watermark_busy) hooks_.watermark_busy(true);
  run_in_background<bool>(
      this, [client = *backend, watermark]() mutable { return client.update_my_albums_watermark(watermark); },
      [report](BackgroundResult<bool> result) { report(result.ok() ? QString() : result.error); });
}

void AccountActions::logout_account() {
  if (signing_out_) return;
  ConfirmDialog confirm(QStringLiteral("Đăng xuất Google"),
                        QStringLiteral("Bạn có chắc muốn đăng xuất tài khoản Google \nkhỏi Kestrin không?"));
  if (Modal::exec(confirm) != QDialog::Accepted) return;
  signing_out_ = true;
  // Nothing of this account may go on once its sign-in and catalog are gone:
  // first the timers, then the uploads, which are waited for until they
  // have ended (their last catalog writes land before it closes).
  if (hooks_.stop_background) hooks_.stop_background();
  if (hooks_.stop_uploads) {
    hooks_.stop_uploads([this] { finish_sign_out(); });
  } else {
    finish_sign_out();
  }
}

void AccountActions::finish_sign_out() {
  // No thread may store a credential again, then nothing writes the catalog,
  // then both go.
  if (hooks_.refuse_credential_writes) hooks_.refuse_credential_writes();
  if (hooks_.close_catalog) hooks_.close_catalog();
  hooks_.logout_google();
  const QString folder = hooks_.data_folder ? hooks_.data_folder() : QString();
  const QFileInfo left(folder);
  if (!folder.isEmpty() && (left.exists() || left.isSymLink())) {
    // The next account must not sign in over this one's catalog: say so.
    Modal::warning(window_, QStringLiteral("Chưa xóa hết dữ liệu"),
                   QStringLiteral("Đã đăng xuất Google, nhưng không xóa được thư mục dữ liệu của Kestrin:\n%1\n\n"
                                  "Hãy xóa thư mục này trước khi đăng nhập tài khoản Google khác, để tài khoản đó "
                                  "không dùng lại danh mục album của tài khoản này.")
                       .arg(QDir::toNativeSeparators(folder)));
  }
  Modal::information(window_, QStringLiteral("Đã đăng xuất"),
                     QStringLiteral("Bạn đã đăng xuất Google. Ứng dụng sẽ đóng lại."));
  hooks_.quit();
}

}  // namespace kestrin::ui
