#include "ui/settings/account_actions.h"

#include "ui/settings/settings_page.h"
#include "ui/shell/confirm_dialog.h"
#include "ui/shell/modal.h"

#include <QApplication>
#include <QCursor>

#include <cstdio>
#include <exception>

namespace kestrin::ui {

namespace {

// The busy cursor for the length of a blocking call.
class BusyCursor final {
 public:
  BusyCursor() { QApplication::setOverrideCursor(QCursor(Qt::WaitCursor)); }
  ~BusyCursor() { QApplication::restoreOverrideCursor(); }
  BusyCursor(const BusyCursor &) = delete;
  BusyCursor &operator=(const BusyCursor &) = delete;
};

}  // namespace

AccountActions::AccountActions(DBManager &db, WindowState &state, QWidget *window, AccountHooks hooks, QObject *parent)
    : QObject(parent), db_(db), state_(state), window_(window), hooks_(std::move(hooks)) {}

void AccountActions::on_watermark_changed(const QString &text) {
  QString watermark = text.trimmed();
  if (watermark.isEmpty()) watermark = SettingsPage::DEFAULT_WATERMARK;
  // Kept and stored first: later uploads send it even when the backend
  // update below fails.
  state_.watermark_text = watermark;
  try {
    db_.set_app_setting(QStringLiteral("watermark_text"), watermark);
  } catch (const std::exception &e) {
    std::printf("Lỗi lưu cài đặt: %s\n", e.what());
    std::fflush(stdout);
  }

  bool ok = true;
  QString error;
  {
    BusyCursor busy;
    try {
      hooks_.backend().update_my_albums_watermark(watermark);
    } catch (const std::exception &e) {
      ok = false;
      error = QString::fromUtf8(e.what());
    }
  }
  if (ok) {
    Modal::information(window_, QStringLiteral("Đã lưu"),
                       QStringLiteral("Đã cập nhật watermark cho tất cả album của bạn."));
  } else {
    Modal::warning(window_, QStringLiteral("Lỗi cập nhật"), QStringLiteral("Không thể cập nhật watermark:\n") + error);
  }
}

void AccountActions::logout_account() {
  ConfirmDialog confirm(QStringLiteral("Đăng xuất Google"),
                        QStringLiteral("Bạn có chắc muốn đăng xuất tài khoản Google \nkhỏi Kestrin không?"));
  if (Modal::exec(confirm) != QDialog::Accepted) return;
  hooks_.logout_google();
  Modal::information(window_, QStringLiteral("Đã đăng xuất"),
                     QStringLiteral("Bạn đã đăng xuất Google. Ứng dụng sẽ đóng lại."));
  hooks_.quit();
}

}  // namespace kestrin::ui
