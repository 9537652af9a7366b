// Signing out from the settings page with the real Secret Service: the
// stored sign-in and the data folder go, and the program ends; with an
// upload blocked in the middle of a transfer nothing signs in again, and
// nothing is written once the folder is gone.
#include "cloud_emulator.h"
#include "core/catalog/db_manager.h"
#include "core/catalog/public_id.h"
#include "core/cloud/google_auth.h"
#include "core/cloud/google_credentials.h"
#include "core/cloud/keychain_thread.h"
#include "signin/keyring_fixture.h"
#include "support/patience.h"
#include "support/temp_home.h"
#include "ui/settings/settings_page.h"
#include "ui/shell/confirm_dialog.h"
#include "ui/shell/main_window.h"
#include "ui/shell/modal.h"
#include "ui/upload/upload_page.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

namespace kestrin::ui {
namespace {

// A confirmed sign-out must remove the stored entry and the data folder, and must quit the program
// even with run-in-background and a tray.
TEST(SignOut, ConfirmedRemovesTheSignInAndTheDataFolderAndEndsTheProgram) {
  KESTRIN_REQUIRE_THROWAWAY_KEYRING();
  // An earlier sign-out in this process left the store refusing writes.
  KeychainThread::shared().refuse_writes(false);
  // TempHome provides a temporary home; data_dir() is the data folder that the window and the
  // sign-out use.
  test::TempHome home;
  ASSERT_TRUE(QDir().mkpath(home.data_dir()));
  // The entry is written directly, so there is a sign-in for the sign-out to remove.
  KeychainThread::shared().write(APP_NAME, TOKEN_KEY, QStringLiteral("{\"token\":\"t\",\"refresh_token\":\"r\"}"));

  // This list records each modal in order: the confirmation dialog's title, then the message box
  // as title and text.
  QStringList shown;
  Modal::Hooks hooks;
  hooks.exec = [&](QDialog &dialog) {
    // A dynamic_cast to a reference throws std::bad_cast if the dialog is not a ConfirmDialog.
    shown << dynamic_cast<ConfirmDialog &>(dialog).title_label->text();
    // The confirmation is accepted at once, so the sign-out goes ahead.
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
    // The tray is reported available, so run-in-background would keep the program alive. The test
    // shows that the sign-out's quit still ends it.
    tray.tray_available = [] { return true; };
    MainWindow w(home.data_dir(), tray);
    w.on_run_background_changed(true);
    w.show_from_tray();
    // The window created the catalog in the data folder, which makes the folder's removal below
    // meaningful.
    ASSERT_TRUE(QDir(home.data_dir()).exists(QStringLiteral("studio_pro.db")));

    // The click is queued to run once the event loop has started below.
    QTimer::singleShot(0, &w, [&] { QTest::mouseClick(w.sett_page->btn_logout, Qt::LeftButton); });
    QTimer guard;
    guard.setSingleShot(true);
    // The guard ends the loop with 99 after the patience limit, so a sign-out that never quits
    // fails instead of hanging.
    QObject::connect(&guard, &QTimer::timeout, &guard, [] { QCoreApplication::exit(99); });
    guard.start(test::PATIENCE);
    // Exit code 0 means the sign-out's quit ended the loop before the guard fired.
    EXPECT_EQ(QApplication::exec(), 0);
  }
  // The hooks are cleared only after the window was destroyed at the end of the block.
  Modal::clear_hooks();

  // Exactly two modals appear, in order: the confirmation title, then one message box.
  EXPECT_EQ(shown, (QStringList{QStringLiteral("Đăng xuất Google"),
                                QStringLiteral("Đã đăng xuất: Bạn đã đăng xuất Google. Ứng dụng sẽ đóng lại.")}));
  EXPECT_EQ(KeychainThread::shared().read(APP_NAME, TOKEN_KEY), std::nullopt);
  EXPECT_FALSE(QDir(home.data_dir()).exists()) << "the catalog goes with the data folder";
}

TEST(SignOut, WhileAnUploadIsBlockedNothingSignsInAgainAndNothingIsLeftBehind) {
  KESTRIN_REQUIRE_THROWAWAY_KEYRING();
  // An earlier sign-out in this process left the store refusing writes.
  KeychainThread::shared().refuse_writes(false);
  test::TempHome home;
  ASSERT_TRUE(QDir().mkpath(home.data_dir()));

  emulator::CloudEmulator emu;
  emu.register_client("signout.apps", "signout-secret");
  emu.start();
  // The program reads its endpoints and secrets from these variables, so the window talks only to
  // the emulator.
  const std::pair<const char *, std::string> settings[] = {
      {"KESTRIN_API_BASE_URL", emu.api_base_url()},
      {"KESTRIN_WEB_BASE_URL", emu.web_base_url()},
      {"KESTRIN_APP_API_SECRET", emu.api_secret()},
      {"KESTRIN_CLIENT_SECRET_B64", emu.client_config_b64("signout.apps", "signout-secret")},
      {"KESTRIN_DRIVE_WEB_HOST", emu.drive_web_host()},
      {"KESTRIN_GOOGLE_AUTH_URI", emu.auth_uri()},
      {"KESTRIN_GOOGLE_TOKEN_URI", emu.token_uri()},
      {"KESTRIN_GOOGLE_USERINFO_URI", emu.userinfo_uri()},
      {"KESTRIN_GOOGLE_DRIVE_API", emu.drive_api()},
      {"KESTRIN_GOOGLE_DRIVE_UPLOAD_API", emu.drive_upload_api()},
  };
  // All of these variables are unset again after the window is gone.
  for (const auto &[name, value] : settings) qputenv(name, QByteArray::fromStdString(value));
  // Every way to a browser counts its starts.
  QTemporaryDir bin;
  const QString opened = bin.filePath(QStringLiteral("browser-starts"));
  {
    // This fake xdg-open appends its first argument to browser-starts. That file exists only if
    // something tried to open a browser.
    QFile opener(bin.filePath(QStringLiteral("xdg-open")));
    ASSERT_TRUE(opener.open(QIODevice::WriteOnly));
    opener.write("#!/bin/sh\necho \"$1\" >> \"" + opened.toLocal8Bit() + "\"\n");
    opener.close();
    // Owner execute permission lets the script run as a program.
    opener.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  }
  const QByteArray old_path = qgetenv("PATH");
  // Putting the bin folder first on PATH makes the fake script the xdg-open that gets found.
  qputenv("PATH", bin.path().toLocal8Bit() + ':' + old_path);
  // BROWSER points at the same script, covering openers that use that variable.
  qputenv("BROWSER", QFile::encodeName(bin.filePath(QStringLiteral("xdg-open"))));

  // A good sign-in, and an album whose upload the emulator holds mid-transfer.
  GoogleCredentials creds;
  // The emulator accepts this token, and it stays valid for a day, so the upload needs neither a
  // refresh nor a sign-in.
  creds.token = QString::fromStdString(emu.mint_access_token());
  creds.refresh_token = QStringLiteral("refresh");
  creds.token_uri = QString::fromStdString(emu.token_uri());
  creds.client_id = QStringLiteral("signout.apps");
  creds.client_secret = QStringLiteral("signout-secret");
  creds.scopes = SCOPES;
  creds.expiry = QDateTime::currentDateTimeUtc().addDays(1);
  KeychainThread::shared().write(APP_NAME, TOKEN_KEY, creds.to_json());
  const QString album = home.path() + QStringLiteral("/Pictures/An");
  // Six 200000-byte photos give the upload work that is still under way when the transfer is held.
  for (int i = 0; i < 6; ++i) test::write_file(album + QStringLiteral("/%1.jpg").arg(i), QByteArray(200000, 'p'));
  // Each request to the upload endpoint hangs for 120 seconds, well past the guard, so a transfer
  // is held when the sign-out runs.
  emu.add_fault(emulator::Fault::hang(std::chrono::seconds(120)).on("/upload/drive/v3/files"));

  Modal::Hooks hooks;
  // Every dialog is accepted, the sign-out confirmation included.
  hooks.exec = [](QDialog &) { return int(QDialog::Accepted); };
  QStringList boxes;
  hooks.message = [&](QMessageBox::Icon, const QString &title, const QString &, QMessageBox::StandardButtons) {
    boxes << title;
    return QMessageBox::Ok;
  };
  Modal::set_hooks(hooks);
  {
    TrayHooks tray;
    tray.tray_available = [] { return true; };
    MainWindow w(home.data_dir(), tray);
    const QString public_id = generate_album_public_id();
    // The catalog album lists 6 photos, matching the files written above.
    const auto id = w.db->create_album(QStringLiteral("An"), album, album + QStringLiteral("/0.jpg"), 6,
                                       QStringLiteral("01/02/2025"), public_id);
    UploadJobInput input;
    input.album_id = id;
    input.album_name = QStringLiteral("An");
    input.public_id = public_id;
    input.folder_path = album;
    input.original_folder_name = QStringLiteral("Ảnh Gốc");
    input.edited_folder_name = QStringLiteral("Ảnh Đã Sửa");
    input.watermark_text = QStringLiteral("CHƯA THANH TOÁN");
    w.upload_page->add_upload_task(input);
    // Blocked: a photo is on its way and the server holds it.
    QTRY_VERIFY_WITH_TIMEOUT(!emu.requests_to("/upload/drive/v3/files").empty(), test::PATIENCE_MS);

    QTimer::singleShot(0, &w, [&] { QTest::mouseClick(w.sett_page->btn_logout, Qt::LeftButton); });
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, &guard, [] { QCoreApplication::exit(99); });
    // The guard is given twice the patience for this loop.
    guard.start(2 * test::PATIENCE);
    // Exit code 0 means the quit came from the sign-out before the guard fired, despite the
    // 120-second hang.
    EXPECT_EQ(QApplication::exec(), 0) << "the sign-out ends the program without waiting out the transfer";
    EXPECT_FALSE(QDir(home.data_dir()).exists());
    // Whatever the stopped job still reports finds the catalog closed.
    QTest::qWait(500);
  }
  Modal::clear_hooks();
  qputenv("PATH", old_path);
  qunsetenv("BROWSER");
  for (const auto &[name, value] : settings) qunsetenv(name);
  // Writes are allowed again so that later tests in this process can use the shared store.
  KeychainThread::shared().refuse_writes(false);

  // Only one message box appears, the sign-out's.
  EXPECT_EQ(boxes, QStringList{QStringLiteral("Đã đăng xuất")});
  // No browser start was recorded, so nothing fell back to an interactive sign-in while the upload
  // was blocked.
  EXPECT_FALSE(QFile::exists(opened)) << "a browser was started for a sign-in";
  EXPECT_EQ(KeychainThread::shared().read(APP_NAME, TOKEN_KEY), std::nullopt);
  // The data folder is still gone after the wait, so nothing recreated it.
  EXPECT_FALSE(QDir(home.data_dir()).exists()) << "nothing wrote the catalog again";
  // Once the window is gone, UploadPage::abandoned_jobs() must be 0.
  EXPECT_EQ(UploadPage::abandoned_jobs(), 0);
}

}  // namespace
}  // namespace kestrin::ui
