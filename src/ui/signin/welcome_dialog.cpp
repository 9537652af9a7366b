/*
 * Builds the sign-in screen and runs one sign-in at a time on a GoogleLoginWorker thread. The
 * button starts the worker, and the worker's three signals come back to the handlers below on the
 * GUI thread. Success stores the credentials in `creds` and accepts the dialog. A failure puts the
 * button back so the user can try again. A credential-store failure warns the user, and when the
 * store is absent it turns the button off for good. `btn_login` carries the busy state: it is off
 * while a worker runs, and only the failure handlers turn it back on.
 */
#include "ui/signin/welcome_dialog.h"

#include "core/paths/app_paths.h"
#include "ui/shell/modal.h"
#include "ui/shell/theme.h"

#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace kestrin::ui {

namespace {

const QString SHEET = QStringLiteral(
    "QDialog { background: #09090B; }"
    "QLabel { color: white; background: transparent; }"
    "QLabel#Subtitle { color: #A1A1AA; font-size: 14px; font-weight: 500; }"
    "QLabel#Hint { color: #71717A; font-size: 11px; }"
    "QLabel#StoreError { color: #EF4444; font-size: 12px; }"
    "QPushButton#LoginBtn { background: #FAFAFA; color: #09090B; border: none; border-radius: 14px;"
    " padding: 0px 18px; font-size: 14px; font-weight: 800; }"
    "QPushButton#LoginBtn:hover { background: #E4E4E7; }"
    "QPushButton#LoginBtn:pressed { background: #D4D4D8; }"
    "QPushButton#LoginBtn:disabled { background: #3F3F46; color: #A1A1AA; }");

// The words of a failure that mean the user stopped the sign-in.
bool is_cancellation(const QString &message) {
  // Lower-casing makes the match case-insensitive, and it is a substring test. For example, "User
  // CANCELLED" contains "cancel" and counts as a cancellation.
  const QString lower = message.toLower();
  for (const char *word : {"timeout", "timed out", "access_denied", "denied", "cancel"}) {
    if (lower.contains(QLatin1String(word))) return true;
  }
  return false;
}

}  // namespace

// Everything sits between two stretches, so the content stays vertically centred in the fixed
// 520×420 window.
WelcomeDialog::WelcomeDialog(GoogleLoginWorker::LoginFn login, QWidget *parent)
    : QDialog(parent), login_(std::move(login)) {
  setFixedSize(520, 420);
  setWindowTitle(QStringLiteral("Kestrin Login"));
  setWindowIcon(QIcon(resource_path(QStringLiteral("./images/logo.png"))));
  setStyleSheet(SHEET);

  auto *layout = new QVBoxLayout(this);
  layout->setContentsMargins(42, 34, 42, 34);
  layout->setSpacing(16);
  layout->addStretch();

  auto *brand_row = new QWidget(this);
  auto *brand_layout = new QHBoxLayout(brand_row);
  brand_layout->setContentsMargins(0, 0, 0, 0);
  brand_layout->setSpacing(12);
  brand_layout->setAlignment(Qt::AlignCenter);
  auto *logo = new QLabel(brand_row);
  const QString logo_path = resource_path(QStringLiteral("./images/logo.png"));
  // A missing logo file leaves the label empty, and the brand text still shows.
  if (QFile::exists(logo_path)) logo->setPixmap(get_gradient_tinted_pixmap(logo_path, 52));
  auto *brand = new QLabel(brand_word_html(), brand_row);
  brand->setTextFormat(Qt::RichText);
  QFont brand_font = brand->font();
  brand_font.setPixelSize(34);
  brand_font.setWeight(QFont::Medium);
  brand_font.setLetterSpacing(QFont::AbsoluteSpacing, 3);
  brand->setFont(brand_font);
  brand_layout->addWidget(logo);
  brand_layout->addWidget(brand);
  layout->addWidget(brand_row);
  layout->addSpacing(16);

  auto *subtitle = new QLabel(QStringLiteral("Đăng nhập Google để tiếp tục vào Workspace"), this);
  subtitle->setObjectName(QStringLiteral("Subtitle"));
  subtitle->setAlignment(Qt::AlignCenter);
  subtitle->setWordWrap(true);
  layout->addWidget(subtitle);
  layout->addSpacing(22);

  btn_login = new QPushButton(LOGIN_BUTTON_TEXT, this);
  btn_login->setObjectName(QStringLiteral("LoginBtn"));
  btn_login->setFixedHeight(54);
  btn_login->setCursor(Qt::PointingHandCursor);
  btn_login->setIcon(QIcon(resource_path(QStringLiteral("./images/google_icon.png"))));
  btn_login->setIconSize(QSize(22, 22));
  connect(btn_login, &QPushButton::clicked, this, &WelcomeDialog::login_google);
  layout->addWidget(btn_login);
  layout->addSpacing(6);

  hint_label = new QLabel(QStringLiteral("Tài khoản Google chỉ dùng để xác thực đăng nhập."), this);
  hint_label->setObjectName(QStringLiteral("Hint"));
  hint_label->setAlignment(Qt::AlignCenter);
  layout->addWidget(hint_label);

  // Built hidden: only show_store_unavailable() reveals it, taking the place of the hint.
  store_label = new QLabel(STORE_UNAVAILABLE_TEXT, this);
  store_label->setObjectName(QStringLiteral("StoreError"));
  store_label->setTextFormat(Qt::PlainText);
  store_label->setAlignment(Qt::AlignCenter);
  store_label->setWordWrap(true);
  store_label->hide();
  layout->addWidget(store_label);
  layout->addStretch();
}

WelcomeDialog::~WelcomeDialog() {
  // A sign-in still running is abandoned: its signals die with this screen
  // (they are connected with it as context) and the thread deletes itself
  // when it ends. Nothing here waits for it.
  if (login_worker) login_worker->disconnect(this);
}

// Nothing in this class turns the button back on after this, so the screen can then only be
// closed.
void WelcomeDialog::show_store_unavailable() {
  hint_label->hide();
  store_label->show();
  btn_login->setEnabled(false);
}

// The button is turned off before the worker starts, so a second click cannot start a second
// sign-in while one runs.
void WelcomeDialog::login_google() {
  btn_login->setText(LOGIN_BUSY_TEXT);
  btn_login->setEnabled(false);
  // No parent: closing the screen must not destroy a thread that still runs.
  login_worker = new GoogleLoginWorker(login_);
  connect(login_worker, &GoogleLoginWorker::success, this, &WelcomeDialog::on_login_success);
  connect(login_worker, &GoogleLoginWorker::failed, this, &WelcomeDialog::on_login_failed);
  connect(login_worker, &GoogleLoginWorker::store_failed, this, &WelcomeDialog::on_store_failed);
  // The thread frees itself once it ends, and the QPointer in `login_worker` then reads null. The
  // destructor relies on this to tell whether a worker is still alive.
  connect(login_worker, &QThread::finished, login_worker, &QObject::deleteLater);
  login_worker->start();
}

// `creds` is set before accept(), so the caller can read it as soon as exec() returns Accepted.
void WelcomeDialog::on_login_success(const GoogleCredentials &signed_in) {
  creds = signed_in;
  // Back in front of the browser the user just used.
  showNormal();
  raise();
  activateWindow();
  accept();
}

void WelcomeDialog::on_login_failed(const QString &message) {
  // The text only chooses the box; it is never shown.
  if (is_cancellation(message)) {
    Modal::information(this, QStringLiteral("Đăng nhập đã hủy"),
                       QStringLiteral("Bạn đã hủy hoặc đóng cửa sổ đăng nhập Google."));
  } else {
    Modal::warning(this, QStringLiteral("Đăng nhập thất bại"), QStringLiteral("Không thể đăng nhập Google."));
  }
  // Restored only after the box is closed, since the box is modal.
  btn_login->setText(LOGIN_BUTTON_TEXT);
  btn_login->setEnabled(true);
}

void WelcomeDialog::on_store_failed(const QString &message, bool absent) {
  // `%1` receives the store's own message, below the fixed explanation.
  Modal::warning(this, STORE_FAILED_TITLE, STORE_FAILED_TEXT.arg(message));
  btn_login->setText(LOGIN_BUTTON_TEXT);
  btn_login->setEnabled(true);
  // This must run after the button is turned back on above; in the other order an absent store
  // would leave the button enabled.
  if (absent) show_store_unavailable();
}

}  // namespace kestrin::ui
