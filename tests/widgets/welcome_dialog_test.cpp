// The sign-in screen with real widgets; the sign-in itself is replaced by a
// function so each outcome can be chosen.
#include "ui/signin/welcome_dialog.h"
#include "support/patience.h"
#include "ui/shell/modal.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <future>

namespace kestrin::ui {
namespace {

// One message box caught by the Modal hook, kept so a test can compare its icon, title and text
// with what it expects.
struct Box {
  QMessageBox::Icon icon;
  QString title, text;
};

// SetUp routes the Modal message hook into boxes and answers each box Ok, so no real window opens
// and no click is needed. TearDown clears the hooks so a later test starts with none installed.
class WelcomeDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Modal::Hooks hooks;
    hooks.message = [this](QMessageBox::Icon icon, const QString &title, const QString &text,
                           QMessageBox::StandardButtons) {
      boxes.push_back({icon, title, text});
      return QMessageBox::Ok;
    };
    Modal::set_hooks(hooks);
  }
  void TearDown() override { Modal::clear_hooks(); }

  // Boxes in the order they were shown. The failure test counts them to prove that each attempt
  // added exactly one.
  std::vector<Box> boxes;
};

// A credential with token "t" and the SCOPES list. The success test reads the token back from the
// dialog to match it.
GoogleCredentials some_creds() {
  GoogleCredentials c;
  c.token = QStringLiteral("t");
  c.scopes = SCOPES;
  return c;
}

TEST_F(WelcomeDialogTest, LayoutAndTexts) {
  WelcomeDialog d;
  EXPECT_EQ(d.windowTitle(), QStringLiteral("Kestrin Login"));
  EXPECT_EQ(d.size(), QSize(520, 420));
  // A minimum equal to the maximum means the window cannot be resized.
  EXPECT_EQ(d.minimumSize(), d.maximumSize());
  EXPECT_EQ(d.btn_login->text(), QStringLiteral("  Đăng nhập bằng Google"));
  EXPECT_EQ(d.btn_login->objectName(), QStringLiteral("LoginBtn"));
  EXPECT_EQ(d.btn_login->height(), 54);
  EXPECT_FALSE(d.btn_login->icon().isNull());
  const auto *subtitle = d.findChild<QLabel *>(QStringLiteral("Subtitle"));
  ASSERT_NE(subtitle, nullptr);
  EXPECT_EQ(subtitle->text(), QStringLiteral("Đăng nhập Google để tiếp tục vào Workspace"));
  EXPECT_EQ(d.hint_label->text(), QStringLiteral("Tài khoản Google chỉ dùng để xác thực đăng nhập."));
  // isVisibleTo works before show(). The store label stays hidden until show_store_unavailable is
  // called.
  EXPECT_FALSE(d.store_label->isVisibleTo(&d));
}

TEST_F(WelcomeDialogTest, SuccessAcceptsWithTheCredential) {
  WelcomeDialog d([] { return std::optional(some_creds()); });
  d.show();
  QTest::mouseClick(d.btn_login, Qt::LeftButton);
  // These checks run straight after the click, before any waiting, so the busy text and the
  // disabled button must come from the click itself and not from the finished sign-in.
  EXPECT_EQ(d.btn_login->text(), QStringLiteral("  Đang đăng nhập..."));
  EXPECT_FALSE(d.btn_login->isEnabled());
  // qWaitFor spins the event loop for up to PATIENCE_MS, which lets the worker's result reach the
  // dialog.
  ASSERT_TRUE(QTest::qWaitFor([&] { return d.result() == QDialog::Accepted; }, test::PATIENCE_MS));
  ASSERT_TRUE(d.creds);
  EXPECT_EQ(d.creds->token, QStringLiteral("t"));
  // A successful sign-in shows no message box at all.
  EXPECT_TRUE(boxes.empty());
}

// The failure text only picks the box, by five words in any case.
TEST_F(WelcomeDialogTest, FailuresPickTheirBoxAndTheButtonComesBack) {
  // Each row gives the text of the exception the sign-in throws, and whether it must count as a
  // cancel (Information box) or a failure (Warning box). For example, "ACCESS_DENIED" in capitals
  // still counts as a cancel, while a connection error does not.
  const struct {
    const char *name;
    std::optional<QString> thrown;  // none: the sign-in returns no credential
    bool cancelled;
  } cases[] = {
      {"refused consent in capitals", QStringLiteral("Google sign-in refused: ACCESS_DENIED"), true},
      {"time-out", QStringLiteral("Google sign-in timed out: no redirect"), true},
      {"Timeout word", QStringLiteral("Timeout"), true},
      {"cancelled", QStringLiteral("Google sign-in cancelled"), true},
      {"connection refused", QStringLiteral("POST http://127.0.0.1:1/token: Couldn't connect to server"), false},
      {"no credential", std::nullopt, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    boxes.clear();
    int runs = 0;
    // runs counts the calls, so the test can prove that the second click calls the function again.
    WelcomeDialog d([&]() -> std::optional<GoogleCredentials> {
      ++runs;
      if (c.thrown) throw std::runtime_error(c.thrown->toStdString());
      return std::nullopt;
    });
    d.show();
    // Two clicks per case show that after a failure the button is usable again and that each
    // attempt shows its own box.
    for (int attempt = 1; attempt <= 2; ++attempt) {
      QTest::mouseClick(d.btn_login, Qt::LeftButton);
      // The button coming back on marks the end of an attempt. The box checks below rely on that.
      ASSERT_TRUE(QTest::qWaitFor([&] { return d.btn_login->isEnabled(); }, test::PATIENCE_MS));
      EXPECT_EQ(d.btn_login->text(), QStringLiteral("  Đăng nhập bằng Google"));
      // One box per attempt, so the count equals the attempt number: 1 after the first click, 2
      // after the second.
      ASSERT_EQ(boxes.size(), static_cast<size_t>(attempt));
      const Box &b = boxes.back();
      if (c.cancelled) {
        EXPECT_EQ(b.icon, QMessageBox::Information);
        EXPECT_EQ(b.title, QStringLiteral("Đăng nhập đã hủy"));
        EXPECT_EQ(b.text, QStringLiteral("Bạn đã hủy hoặc đóng cửa sổ đăng nhập Google."));
      } else {
        EXPECT_EQ(b.icon, QMessageBox::Warning);
        EXPECT_EQ(b.title, QStringLiteral("Đăng nhập thất bại"));
        EXPECT_EQ(b.text, QStringLiteral("Không thể đăng nhập Google."));
      }
    }
    EXPECT_EQ(runs, 2) << "a new click starts a fresh sign-in";
    EXPECT_EQ(d.result(), 0) << "still open";
  }
}

// Closing the screen while the browser is still open: the dialog ends at once
// and the abandoned worker neither blocks nor crashes anything when it ends.
TEST_F(WelcomeDialogTest, ClosingDuringASignInAbandonsTheWorker) {
  // The sign-in function blocks on released, so the worker stays busy until the test lets it go,
  // after the dialog is gone. A shared_future is copyable, which lets the lambda hold it by value.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  // QPointer turns null when the worker object is deleted, so the test can watch for self-deletion
  // without keeping a dangling pointer.
  QPointer<GoogleLoginWorker> worker;
  {
    WelcomeDialog d([released] {
      released.wait();
      return std::optional(some_creds());
    });
    d.show();
    QTest::mouseClick(d.btn_login, Qt::LeftButton);
    // The pointer is copied out before the dialog is destroyed at the end of this block.
    worker = d.login_worker;
    ASSERT_TRUE(worker);
    EXPECT_TRUE(worker->isRunning());
    // The worker is still blocked here, yet the dialog must finish as Rejected at once.
    d.close();
    EXPECT_EQ(d.result(), QDialog::Rejected);
  }
  // The dialog no longer exists, so the released worker finishes with nothing left to report to.
  release.set_value();
  ASSERT_TRUE(QTest::qWaitFor([&] { return worker.isNull(); }, test::PATIENCE_MS))
      << "the worker deletes itself when done";
  // The abandoned result must not lead to any message box.
  EXPECT_TRUE(boxes.empty());
}

TEST_F(WelcomeDialogTest, UnreachableStoreIsSaidAndTheButtonStaysOff) {
  WelcomeDialog d;
  // Called before show(). The store label then takes the place of the hint, and the login button
  // stays disabled.
  d.show_store_unavailable();
  d.show();
  EXPECT_TRUE(d.store_label->isVisible());
  EXPECT_FALSE(d.hint_label->isVisible());
  EXPECT_TRUE(d.store_label->text().contains(QStringLiteral("kho mật khẩu")));
  EXPECT_FALSE(d.btn_login->isEnabled());
}

}  // namespace
}  // namespace kestrin::ui
