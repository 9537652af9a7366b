// Signing out from the settings page with the real Secret Service: the
// stored sign-in and the data folder go, and the program ends.
#include "core/cloud/google_auth.h"
#include "core/cloud/keychain_thread.h"
#include "signin/keyring_fixture.h"
#include "support/patience.h"
#include "support/temp_home.h"
#include "ui/settings/settings_page.h"
#include "ui/shell/confirm_dialog.h"
#include "ui/shell/main_window.h"
#include "ui/shell/modal.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>

namespace kestrin::ui {
namespace {

TEST(SignOut, ConfirmedRemovesTheSignInAndTheDataFolderAndEndsTheProgram) {
  KESTRIN_REQUIRE_THROWAWAY_KEYRING();
  test::TempHome home;
  ASSERT_TRUE(QDir().mkpath(home.data_dir()));
  KeychainThread::shared().write(APP_NAME, TOKEN_KEY, QStringLiteral("{\"token\":\"t\",\"refresh_token\":\"r\"}"));

  QStringList shown;
  Modal::Hooks hooks;
  hooks.exec = [&](QDialog &dialog) {
    shown << dynamic_cast<ConfirmDialog &>(dialog).title_label->text();
    return int(QDialog::Accepted);
  };
  hooks.message = [&](QMessageBox::Icon, const QString &title, const QString &text, QMessageBox::StandardButtons) {
    shown << title + QStringLiteral(": ") + text;
    return QMessageBox::Ok;
  };
  Modal::set_hooks(hooks);

  {
    // Background running on and a tray: the application's quit still ends it.
    TrayHooks tray;
    tray.tray_available = [] { return true; };
    MainWindow w(home.data_dir(), tray);
    w.on_run_background_changed(true);
    w.show_from_tray();
    ASSERT_TRUE(QDir(home.data_dir()).exists(QStringLiteral("studio_pro.db")));

    QTimer::singleShot(0, &w, [&] { QTest::mouseClick(w.sett_page->btn_logout, Qt::LeftButton); });
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, &guard, [] { QCoreApplication::exit(99); });
    guard.start(test::PATIENCE);
    EXPECT_EQ(QApplication::exec(), 0);
  }
  Modal::clear_hooks();

  EXPECT_EQ(shown, (QStringList{QStringLiteral("Đăng xuất Google"),
                                QStringLiteral("Đã đăng xuất: Bạn đã đăng xuất Google. Ứng dụng sẽ đóng lại.")}));
  EXPECT_EQ(KeychainThread::shared().read(APP_NAME, TOKEN_KEY), std::nullopt);
  EXPECT_FALSE(QDir(home.data_dir()).exists()) << "the catalog goes with the data folder";
}

}  // namespace
}  // namespace kestrin::ui
