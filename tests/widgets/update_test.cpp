// The update offer and the installer download against the emulator's manifest
// and installers: what is offered, how the offer looks, the progress, the
// signature check and the start of the installer by a stand-in opener.
#include "cloud_emulator.h"
#include "core/config/deployment_settings.h"
#include "support/emulator_suite.h"
#include "support/patience.h"
#include "ui/shell/main_window.h"
#include "ui/shell/modal.h"
#include "ui/update/update_checker.h"
#include "ui/update/update_dialog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QProgressBar>
#include <QProgressDialog>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <optional>

using namespace kestrin;
using namespace kestrin::ui;

namespace {

// Keeps the labels' order, so comparing against an expected list also checks the order in which
// the dialog holds its changelog rows.
QStringList label_texts(const QList<QLabel *> &labels) {
  QStringList out;
  for (const QLabel *l : labels) out << l->text();
  return out;
}

// A table of cases, each building a fresh dialog for the same pair of versions and comparing its
// changelog_labels, more_label, wrapping, text format, row layout and size. The expected lists
// show that an empty changelog falls back to two default lines, that eight entries keep the first
// six plus a "+ 2" remainder line, and that each shown entry is its text after a bullet and a
// space.
TEST(UpdateDialog, ShowsSixChangesAtMostAndTheDefaultsForNone) {
  struct Case {
    const char *name;
    QStringList changelog;
    QStringList shown;
    QString more;
  };
  // eight.mid(0, 6) later gives the first six entries, whose shown form equals eight_shown.
  // Exactly six entries are therefore all shown, with no remainder line, while eight are cut at
  // six.
  QStringList eight;
  for (int i = 1; i <= 8; ++i) eight << QStringLiteral("Thay đổi %1").arg(i);
  QStringList eight_shown;
  for (int i = 1; i <= 6; ++i) eight_shown << QStringLiteral("• Thay đổi %1").arg(i);
  // The markup case expects "<b>x</b>" to appear literally. Together with the PlainText check
  // below, this means changelog text is never rendered as rich text.
  const Case cases[] = {
      {"empty", {}, {QStringLiteral("• Cải thiện độ ổn định"), QStringLiteral("• Sửa một số lỗi nhỏ")}, {}},
      {"eight", eight, eight_shown, QStringLiteral("+ 2 thay đổi khác")},
      {"six", eight.mid(0, 6), eight_shown, {}},
      {"markup stays text", {QStringLiteral("<b>x</b>")}, {QStringLiteral("• <b>x</b>")}, {}},
      {"long lines wrap",
       QStringList(6, QStringLiteral("Tải ảnh lên Google Drive nhanh hơn khi album có hàng nghìn ảnh")),
       QStringList(6, QStringLiteral("• Tải ảnh lên Google Drive nhanh hơn khi album có hàng nghìn ảnh")),
       {}},
  };
  for (const Case &c : cases) {
    UpdateDialog dialog(QStringLiteral("1.0.2"), QStringLiteral("1.0.3"), c.changelog);
    EXPECT_EQ(label_texts(dialog.changelog_labels), c.shown) << c.name;
    // more_label may be null. A null label counts as an empty QString, so a case with {} accepts
    // either no label or an empty one.
    EXPECT_EQ(dialog.more_label ? dialog.more_label->text() : QString(), c.more) << c.name;
    for (const QLabel *l : dialog.changelog_labels) {
      EXPECT_TRUE(l->wordWrap());
      EXPECT_EQ(l->textFormat(), Qt::PlainText);
    }
    // Every line gets the room it needs: none is drawn over the next.
    dialog.show();
    // The remainder line is appended so that it is held to the same no-overlap rule as the
    // changelog rows.
    QList<QLabel *> rows = dialog.changelog_labels;
    if (dialog.more_label != nullptr) rows << dialog.more_label;
    // A row's height must be at least heightForWidth at its real width, so wrapped text is not
    // clipped. In Qt, bottom() is top + height - 1, so y > bottom() lets rows touch but not
    // overlap: a row at 0 with height 20 has bottom 19, so the next may start at 20.
    for (qsizetype i = 0; i < rows.size(); ++i) {
      EXPECT_GE(rows[i]->height(), rows[i]->heightForWidth(rows[i]->width())) << c.name << " line " << i;
      if (i > 0) {
        EXPECT_GT(rows[i]->y(), rows[i - 1]->geometry().bottom()) << c.name << " line " << i;
      }
    }
    // The width is fixed at 520 in every case, while the height only has 420 as a floor, so long
    // wrapped lines make the dialog grow downwards.
    EXPECT_EQ(dialog.width(), 520);
    EXPECT_GE(dialog.height(), 420);
  }
}

// Passes a version over 20000 characters long and six changelog entries, each made of two
// 20000-character words. Each text must be cut to the lengths asserted, and the shown dialog must
// still fit the primary screen's available height at the fixed width.
TEST(UpdateDialog, HostileTextsAreCutAndTheOfferNeverOutgrowsTheScreen) {
  const QString huge(20000, QLatin1Char('x'));
  UpdateDialog dialog(QStringLiteral("1.0.2"), QStringLiteral("1.0.3-") + huge, QStringList(6, huge + u' ' + huge));
  dialog.show();
  // The length checked is the label's whole text, bullet included.
  for (const QLabel *l : dialog.changelog_labels) EXPECT_LE(l->text().size(), 242);
  // The new-version label is found by its text prefix, since the dialog exposes no member for it.
  // Its text stays within 40 characters although the version alone has more than 20000.
  for (const QLabel *l : dialog.findChildren<QLabel *>()) {
    if (l->text().startsWith(QStringLiteral("Bản mới"))) {
      EXPECT_LE(l->text().size(), 40) << l->text().size();
    }
  }
  const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  EXPECT_LE(dialog.height(), screen.height());
  EXPECT_EQ(dialog.width(), 520);
}

// Checks the same frame for an ordinary and a forced offer. The offered 1.0.1 is older than the
// current 1.0.2, which shows that the dialog displays whatever versions it is given without
// comparing them.
TEST(UpdateDialog, FrameVersionsAndButtonsForOrdinaryAndForcedOffers) {
  for (const bool forced : {false, true}) {
    UpdateDialog dialog(QStringLiteral("1.0.2"), QStringLiteral("1.0.1"), {}, forced);
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Cập nhật Kestrin"));
    EXPECT_EQ(dialog.size(), QSize(520, 420));  // a short list keeps the usual size
    EXPECT_TRUE(dialog.windowFlags() & Qt::FramelessWindowHint);
    // No parent: the offer is a top-level window, not a child of any widget.
    EXPECT_EQ(dialog.parent(), nullptr);
    QStringList texts;
    for (const QLabel *l : dialog.findChildren<QLabel *>()) texts << l->text();
    // QStringList::contains compares whole strings, so each label must match exactly, including
    // the two spaces between the word and the version.
    for (const char *t : {"Có bản cập nhật mới", "Kestrin đã sẵn sàng nâng cấp để ổn định hơn.", "Hiện tại  1.0.2", "→",
                          "Bản mới  1.0.1", "Thay đổi trong bản này"}) {
      EXPECT_TRUE(texts.contains(QString::fromUtf8(t))) << t;
    }
    EXPECT_EQ(dialog.btn_update->text(), QStringLiteral("Cập nhật ngay"));
    EXPECT_EQ(dialog.btn_update->height(), 44);
    // When forced, btn_later is null rather than hidden, and the button count confirms that the
    // update button is the only one.
    EXPECT_EQ(dialog.btn_later != nullptr, !forced);
    EXPECT_EQ(dialog.findChildren<QPushButton *>().size(), forced ? 1 : 2);
    if (!forced) {
      EXPECT_EQ(dialog.btn_later->text(), QStringLiteral("Để sau"));
    }

    // Esc rejects, also when forced.
    dialog.open();
    // open() shows the dialog without blocking, so the key press can reach it. Esc gives Rejected
    // and leaves should_update false even for a forced offer, so a forced offer can still be
    // dismissed.
    QTest::keyClick(&dialog, Qt::Key_Escape);
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    EXPECT_FALSE(dialog.should_update);
  }
  // A separate dialog covers the accepting path: clicking btn_update accepts and sets
  // should_update.
  UpdateDialog dialog(QStringLiteral("1.0.2"), QStringLiteral("1.0.3"), {});
  dialog.open();
  dialog.btn_update->click();
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  EXPECT_TRUE(dialog.should_update);
}

// One checker against the emulator, with its modal answers given ahead of
// time and a stand-in package installer ("gdebi-gtk") in the folder it
// searches, which records its arguments.
class UpdateCheckerTest : public test::EmulatorSuite {
 protected:
  // Selects how the exec hook answers an UpdateDialog. Later is the default. A forced offer has a
  // null btn_later, so tests that force an offer set Update or Escape.
  enum class Answer { Update, Later, Escape };

  void SetUp() override {
    EmulatorSuite::SetUp();
    emu_->set_release_installer(std::string(3 * 1024 * 1024, 'k'));
    emu_->set_release_statement(std::nullopt);
    set_manifest("1.0.3", emu_->release_url("signed"));
    // record sits inside bin, so the opener's output lives in the fixture's own temporary folder.
    record = bin.filePath(QStringLiteral("opened.txt"));
    write_opener(QStringLiteral("gdebi-gtk"));

    settings.set(DeploymentSettings::VERSION_URL, QString::fromStdString(emu_->version_url()));
    settings.set(DeploymentSettings::UPDATE_PUBLIC_KEY, QString::fromStdString(emu_->release_public_key()));

    Modal::Hooks hooks;
    // Only an UpdateDialog is answered automatically; any other dialog still runs its real exec.
    // The dialog's own result after the simulated answer is returned, and offered and
    // offer_had_later record what the checker showed.
    hooks.exec = [this](QDialog &dialog) {
      auto *offer = qobject_cast<UpdateDialog *>(&dialog);
      if (offer == nullptr) return dialog.exec();
      offered = true;
      offer_had_later = offer->btn_later != nullptr;
      offer->open();
      if (answer == Answer::Update)
        offer->btn_update->click();
      else if (answer == Answer::Later)
        offer->btn_later->click();
      else
        QTest::keyClick(offer, Qt::Key_Escape);
      return offer->result();
    };
    // Each message box is stored as "title|text" and answered with Ok, so tests inspect boxes
    // instead of seeing a window.
    hooks.message = [this](QMessageBox::Icon, const QString &title, const QString &text, QMessageBox::StandardButtons) {
      boxes << title + QStringLiteral("|") + text;
      return QMessageBox::Ok;
    };
    Modal::set_hooks(hooks);
  }
  // set_hooks is called on the class, not on an instance, so the hooks are cleared after each
  // test.
  void TearDown() override { Modal::clear_hooks(); }

  // A program that writes its arguments, one a line, to `record`.
  void write_opener(const QString &name) {
    QFile opener(bin.filePath(name));
    ASSERT_TRUE(opener.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // The arguments go to record.part first and are then renamed to record. wait_opened, which
    // polls for record to exist, therefore never reads a list that is only half written.
    opener.write("#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"" + record.toLocal8Bit() +
                 ".part\"\nmv \"" + record.toLocal8Bit() + ".part\" \"" + record.toLocal8Bit() + "\"\n");
    opener.close();
    // Owner read, write and execute: the file has to be executable for the checker to start it
    // from search_path.
    opener.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  }

  // Each checker is pinned to Linux with no AppImage path, downloads under the fixture's temp
  // folder, looks for installers only in bin and treats 1.0.3 as the offered version. Tests
  // override these fields before use.
  std::unique_ptr<UpdateChecker> make_checker() {
    auto checker = std::make_unique<UpdateChecker>(settings, &window);
    checker->platform = QStringLiteral("Linux");
    checker->appimage.clear();
    checker->download_dir = temp.filePath(QStringLiteral("cache/Kestrin/updates"));
    checker->search_path = {bin.path()};
    checker->offered_version = QStringLiteral("1.0.3");
    return checker;
  }
  // The arguments the stand-in was started with, once it has run.
  QStringList wait_opened() {
    // QTRY_VERIFY_WITH_TIMEOUT returns from the function it sits in when it fails, so it is
    // wrapped in a lambda called at once. On timeout, the open below fails and an empty list is
    // returned.
    [&] { QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(record), test::PATIENCE_MS); }();
    QFile opened(record);
    if (!opened.open(QIODevice::ReadOnly)) return {};
    const QStringList args = QString::fromLocal8Bit(opened.readAll()).split(u'\n', Qt::SkipEmptyParts);
    opened.close();
    // Removing record lets a later start within the same test be awaited afresh.
    QFile::remove(record);
    return args;
  }
  // Runs the whole check and waits for its answer to be handled.
  void run_check(UpdateChecker &checker) {
    QSignalSpy done(&checker, &UpdateChecker::check_finished);
    checker.check_for_update();
    // The check counts as handled only if check_finished fires within PATIENCE_MS of the wait
    // starting.
    ASSERT_TRUE(done.wait(test::PATIENCE_MS));
  }
  void set_manifest(const char *version, const std::string &download_url, bool force = false) {
    emu_->set_update_manifest({{"version", version}, {"download_url", download_url}, {"force_update", force}});
  }
  // filter() matches anywhere in the string, so this keeps every box whose "title|text" contains
  // the error title and the separator.
  QStringList errors() const { return boxes.filter(QStringLiteral("Lỗi cập nhật|")); }

  DeploymentSettings settings;
  QWidget window;
  QTemporaryDir temp, bin;
  QString record;
  Answer answer = Answer::Later;
  bool offered = false;
  bool offer_had_later = false;
  QStringList boxes;
};

// Each case sets the release statement and the manifest, runs a full check with the default Later
// answer and asserts whether an offer appeared. 1.0.10 is offered while 1.0.2 is not, although
// "1.0.10" sorts before "1.0.2" as text, so the parts are compared as numbers. 1.0.1 is offered
// only when it is a rollback whose statement does not name another version.
TEST_F(UpdateCheckerTest, OffersNewerVersionsAndAnOlderOneOnlyWhenSignedAsARollback) {
  struct Case {
    const char *version;
    std::optional<std::string> signed_version;
    bool rollback;
    bool offered;
  };
  for (const Case &c : {Case{"1.0.2", {}, false, false}, Case{"1.0.3", {}, false, true},
                        Case{"1.0.10", {}, false, true}, Case{"", {}, false, false}, Case{"1.0.1", {}, false, false},
                        Case{"1.0.1", {}, true, true}, Case{"1.0.1", std::string("1.0.3"), true, false},
                        Case{"1.0.2-rc1", {}, false, false}, Case{"not a version", {}, false, false}}) {
    offered = false;
    // A rollback statement naming 1.0.3 does not make the 1.0.1 manifest offerable: the
    // statement's version must agree with the manifest's.
    emu_->set_release_statement(c.signed_version, c.rollback);
    set_manifest(c.version, emu_->release_url("signed"));
    auto checker = make_checker();
    QSignalSpy quit(checker.get(), &UpdateChecker::quit_requested);
    run_check(*checker);
    EXPECT_EQ(offered, c.offered) << c.version << (c.rollback ? " rollback" : "");
    // "Để sau": no installer is fetched, nothing ends.
    for (const auto &r : emu_->requests_to("/releases/")) {
      EXPECT_TRUE(r.path.ends_with(".sig")) << c.version << " " << r.path;
    }
    EXPECT_EQ(quit.count(), 0);
    // Cleared so that each case's request check sees only its own requests.
    emu_->clear_requests();
  }
}

// A malformed version.json response ends the check with a single stdout line, with no offer and no
// message box.
TEST_F(UpdateCheckerTest, AFailedCheckOnlyWritesALine) {
  emu_->add_fault(emulator::Fault::malformed().on("/version.json"));
  auto checker = make_checker();
  testing::internal::CaptureStdout();
  run_check(*checker);
  const std::string out = testing::internal::GetCapturedStdout();
  // rfind starting at position 0 can only match at index 0, so this is a prefix test.
  EXPECT_EQ(out.rfind("Check update failed: ", 0), 0u) << out;
  EXPECT_FALSE(offered);
  EXPECT_TRUE(boxes.isEmpty());
}

// (manifest version, signed version, served file) → started or refused.
TEST_F(UpdateCheckerTest, OnlyTheSignedFileOfTheOfferedVersionIsStarted) {
  // Each case calls download_and_run_update directly, with no offer, and sets offered_version to
  // the manifest version. refusal is a fragment expected in the one error box; when it is null,
  // the installer must start with a single argument and quit_requested must fire once.
  struct Case {
    const char *name;
    const char *manifest_version;
    std::optional<std::string> signed_version;
    bool rollback;
    std::string url;
    const char *refusal;  // none: started
  };
  // The refusals cover a statement naming another version, an older version without rollback,
  // bytes with a different digest, no signature, a signature from another key, a file signed under
  // a Windows installer name and a plain http address.
  const Case cases[] = {
      {"newer, signed", "1.0.3", {}, false, emu_->release_url("signed"), nullptr},
      {"signed for another version", "1.0.3", std::string("1.0.4"), false, emu_->release_url("signed"),
       "phiên bản 1.0.4"},
      {"an old installer under a new version", "1.0.3", std::string("1.0.1"), false, emu_->release_url("signed"),
       "phiên bản 1.0.1"},
      {"older, not a rollback", "1.0.1", std::string("1.0.1"), false, emu_->release_url("signed"), "cũ hơn"},
      {"older, signed rollback", "1.0.1", std::string("1.0.1"), true, emu_->release_url("signed"), nullptr},
      {"bytes other than signed", "1.0.3", {}, false, emu_->release_url("wrong-digest"), "SHA-256"},
      {"unsigned", "1.0.3", {}, false, emu_->release_url("unsigned"), "không có chữ ký số"},
      {"another key", "1.0.3", {}, false, emu_->release_url("badsig"), "không đúng"},
      {"signed for Windows", "1.0.3", {}, false, emu_->release_url("signed", "KestrinSetup.exe"), "KestrinSetup.exe"},
      {"plain http elsewhere", "1.0.3", {}, false, "http://releases.example.com/k.deb", "https"},
  };
  for (const Case &c : cases) {
    boxes.clear();
    // record is removed so that a file left by an earlier case cannot spoil this case's check of
    // whether the installer was started.
    QFile::remove(record);
    emu_->set_release_statement(c.signed_version, c.rollback);
    auto checker = make_checker();
    checker->offered_version = QString::fromLatin1(c.manifest_version);
    QSignalSpy quit(checker.get(), &UpdateChecker::quit_requested);
    checker->download_and_run_update(QString::fromStdString(c.url));
    if (c.refusal == nullptr) {
      EXPECT_EQ(checker->last_outcome(), UpdateChecker::Outcome::Started) << c.name;
      EXPECT_TRUE(errors().isEmpty()) << c.name << ": " << errors().join(u'\n').toStdString();
      const QStringList args = wait_opened();
      ASSERT_EQ(args.size(), 1) << c.name;
      // The started file has the same name in every case, the 1.0.1 rollback included, so the
      // saved name does not follow offered_version.
      EXPECT_EQ(QFileInfo(args[0]).fileName(), QStringLiteral("kestrin_1.0.3_amd64.deb")) << c.name;
      EXPECT_EQ(quit.count(), 1) << c.name;
    } else {
      ASSERT_EQ(errors().size(), 1) << c.name << ": " << boxes.join(u'\n').toStdString();
      // The reason comes after a fixed first line that ends in a newline.
      EXPECT_TRUE(errors()[0].startsWith(QStringLiteral("Lỗi cập nhật|Không thể tải bản cập nhật:\n"))) << c.name;
      EXPECT_TRUE(errors()[0].contains(QString::fromUtf8(c.refusal))) << c.name << ": " << errors()[0].toStdString();
      // Only Started is excluded, so any other outcome passes for a refusal.
      EXPECT_NE(checker->last_outcome(), UpdateChecker::Outcome::Started) << c.name;
      EXPECT_EQ(quit.count(), 0) << c.name;
      EXPECT_FALSE(QFile::exists(record)) << c.name;
    }
  }
  // No public key configured: nothing is accepted.
  boxes.clear();
  // Replacing settings before make_checker gives the new checker a default DeploymentSettings with
  // no public key. The single error then names the missing setting.
  settings = DeploymentSettings();
  emu_->set_release_statement(std::nullopt);
  auto checker = make_checker();
  checker->download_and_run_update(QString::fromStdString(emu_->release_url("signed")));
  ASSERT_EQ(errors().size(), 1);
  EXPECT_TRUE(errors()[0].contains(QStringLiteral("UPDATE_PUBLIC_KEY")));
}

// The verified package path is the opener's only argument, and that file holds exactly the served
// bytes. One box mentions the password prompt without claiming the update is installed, and a quit
// is requested.
TEST_F(UpdateCheckerTest, APackageIsHandedToTheInstallerWhichWillAskForThePasswordNeverReportedInstalled) {
  auto checker = make_checker();
  QSignalSpy quit(checker.get(), &UpdateChecker::quit_requested);
  checker->download_and_run_update(QString::fromStdString(emu_->release_url("signed")));
  const QStringList args = wait_opened();
  ASSERT_EQ(args.size(), 1);
  QFile file(args[0]);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_EQ(file.readAll().toStdString(), emu_->release_installer());
  ASSERT_EQ(boxes.size(), 1);
  EXPECT_TRUE(boxes[0].contains(QStringLiteral("hỏi mật khẩu"))) << boxes[0].toStdString();
  EXPECT_FALSE(boxes[0].contains(QStringLiteral("Đã cài"))) << boxes[0].toStdString();
  EXPECT_EQ(quit.count(), 1);
}

TEST_F(UpdateCheckerTest, WithoutAPackageInstallerItSaysWhereTheFileIsAndKeepsRunningEvenWhenForced) {
  QFile::remove(bin.filePath(QStringLiteral("gdebi-gtk")));
  answer = Answer::Update;
  set_manifest("1.0.3", emu_->release_url("signed"), true);
  auto checker = make_checker();
  QSignalSpy quit(checker.get(), &UpdateChecker::quit_requested);
  run_check(*checker);
  ASSERT_TRUE(offered);
  EXPECT_FALSE(offer_had_later);
  ASSERT_EQ(boxes.size(), 1);
  // The message must name the folder in canonical form, with links and dot segments resolved.
  const QString folder = QDir(checker->download_dir).canonicalPath();
  EXPECT_TRUE(boxes[0].contains(QStringLiteral("sudo apt install ./kestrin_1.0.3_amd64.deb")))
      << boxes[0].toStdString();
  // The folder named holds the verified file.
  const QStringList lines = boxes[0].split(u'\n');
  // Any line that begins with the folder is accepted, and that whole line is then used as the
  // directory holding the file.
  const auto at = std::find_if(lines.begin(), lines.end(), [&](const QString &l) { return l.startsWith(folder); });
  ASSERT_NE(at, lines.end()) << boxes[0].toStdString();
  QFile file(QDir(*at).filePath(QStringLiteral("kestrin_1.0.3_amd64.deb")));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_EQ(file.readAll().toStdString(), emu_->release_installer());
  EXPECT_EQ(quit.count(), 0) << "nothing was started: the program goes on";
  EXPECT_EQ(checker->last_outcome(), UpdateChecker::Outcome::NotStarted);
}

// With appimage set, the served AppImage replaces the existing file at the same path, is made
// executable and is started directly. The folder then holds only that file, hidden files counted,
// so no temporary or backup copy remains beside it.
TEST_F(UpdateCheckerTest, AnAppImageIsReplacedInPlaceAndStartedDirectly) {
  QTemporaryDir apps;
  const QString appimage = apps.filePath(QStringLiteral("Kestrin-x86_64.AppImage"));
  {
    QFile old(appimage);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("old version");
  }
  QStringList started;
  auto checker = make_checker();
  checker->appimage = appimage;
  // The process launch is replaced: program and arguments are appended, so {appimage} alone means
  // it was started with no arguments.
  checker->start_installer = [&](const InstallerLaunch &launch) { started << launch.program << launch.arguments; };
  QSignalSpy quit(checker.get(), &UpdateChecker::quit_requested);
  checker->download_and_run_update(QString::fromStdString(emu_->release_url("signed", "Kestrin-x86_64.AppImage")));
  EXPECT_TRUE(boxes.isEmpty()) << boxes.join(u'\n').toStdString();
  EXPECT_EQ(started, QStringList{appimage});
  QFile now(appimage);
  ASSERT_TRUE(now.open(QIODevice::ReadOnly));
  EXPECT_EQ(now.readAll().toStdString(), emu_->release_installer());
  EXPECT_TRUE(QFileInfo(appimage).isExecutable());
  EXPECT_EQ(QDir(apps.path()).entryList(QDir::Files | QDir::Hidden).size(), 1) << "nothing left beside it";
  EXPECT_EQ(quit.count(), 1);

  // A file signed for a package does not replace an AppImage.
  boxes.clear();
  // A fresh checker with the same AppImage path is given the package release; the error names
  // ".AppImage", and the folder still holds one file.
  checker = make_checker();
  checker->appimage = appimage;
  checker->download_and_run_update(QString::fromStdString(emu_->release_url("signed")));
  ASSERT_EQ(errors().size(), 1);
  EXPECT_TRUE(errors()[0].contains(QStringLiteral(".AppImage"))) << errors()[0].toStdString();
  EXPECT_EQ(QDir(apps.path()).entryList(QDir::Files | QDir::Hidden).size(), 1);
}

// TMPDIR is pointed at a shared folder that holds links to a victim file under three installer
// names, a writable file under the package's name and a link at the download folder. The linked
// folder must be refused, the later download must land outside shared, and neither the victim nor
// the planted file may change.
TEST_F(UpdateCheckerTest, PlantedLinksAndFilesInTheTemporaryFolderAreNeverWrittenThrough) {
  // Another local user plants, in the shared temporary folder, a link under
  // every name an update was once written to, and a world-writable file.
  QTemporaryDir shared;
  const QByteArray old_tmp = qgetenv("TMPDIR");
  qputenv("TMPDIR", QFile::encodeName(shared.path()));
  QTemporaryDir victims;
  const QString victim = victims.filePath(QStringLiteral("studio_pro.db"));
  {
    QFile v(victim);
    ASSERT_TRUE(v.open(QIODevice::WriteOnly));
    v.write("the catalog");
  }
  for (const char *name : {"Kestrin.AppImage", "KestrinSetup.exe", "Kestrin.dmg"}) {
    ASSERT_TRUE(QFile::link(victim, QDir(shared.path()).filePath(QString::fromLatin1(name))));
  }
  const QString open_file = QDir(shared.path()).filePath(QStringLiteral("kestrin_1.0.3_amd64.deb"));
  {
    QFile f(open_file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("planted");
    f.setPermissions(QFileDevice::Permissions(0x6666));
  }
  // And a link where the program's own download folder would be made.
  auto checker = make_checker();
  // The download folder is itself a link to the victims' folder; the single error shows it is
  // refused rather than written through.
  checker->download_dir = shared.filePath(QStringLiteral("updates"));
  ASSERT_TRUE(QFile::link(victims.path(), checker->download_dir));
  checker->download_and_run_update(QString::fromStdString(emu_->release_url("signed")));
  ASSERT_EQ(errors().size(), 1) << "a linked download folder is refused";

  boxes.clear();
  // This checker keeps make_checker's download_dir under the fixture's temp folder, which was
  // created before TMPDIR changed. The started file's path must not lie inside shared.
  checker = make_checker();
  checker->download_and_run_update(QString::fromStdString(emu_->release_url("signed")));
  const QStringList args = wait_opened();
  ASSERT_EQ(args.size(), 1);
  EXPECT_FALSE(args[0].startsWith(shared.path()));
  qputenv("TMPDIR", old_tmp);

  // After both runs the victim keeps its content and is alone in its folder, and the planted file
  // keeps its own, so no link and no writable file was written through.
  QFile v(victim);
  ASSERT_TRUE(v.open(QIODevice::ReadOnly));
  EXPECT_EQ(v.readAll(), QByteArray("the catalog"));
  EXPECT_EQ(QDir(victims.path()).entryList(QDir::Files).size(), 1);
  QFile planted(open_file);
  ASSERT_TRUE(planted.open(QIODevice::ReadOnly));
  EXPECT_EQ(planted.readAll(), QByteArray("planted"));
}

// Every manifest here is forced. An empty address and an unsigned installer each give one error
// and no quit, Esc gives neither, and only a started installer requests a quit.
TEST_F(UpdateCheckerTest, AForcedUpdateQuitsOnlyOnceStartedOrCancelledByTheUser) {
  struct Case {
    const char *name;
    std::string url;
    Answer answer;
    bool quits;
    int errors;
  };
  const Case cases[] = {
      {"empty address", "", Answer::Update, false, 1},
      {"unsigned installer", emu_->release_url("unsigned"), Answer::Update, false, 1},
      {"Esc", emu_->release_url("signed"), Answer::Escape, false, 0},
      {"started", emu_->release_url("signed"), Answer::Update, true, 0},
  };
  for (const Case &c : cases) {
    boxes.clear();
    emu_->clear_requests();
    answer = c.answer;
    set_manifest("1.0.3", c.url, true);
    auto checker = make_checker();
    QSignalSpy quit(checker.get(), &UpdateChecker::quit_requested);
    run_check(*checker);
    EXPECT_FALSE(offer_had_later) << c.name;
    EXPECT_EQ(quit.count(), c.quits ? 1 : 0) << c.name;
    EXPECT_EQ(errors().size(), c.errors) << c.name;
    // An empty download address fails before any request under /releases/ is made.
    if (c.url.empty()) {
      EXPECT_TRUE(emu_->requests_to("/releases/").empty());
    }
    // Waiting also removes record, so the next case starts without it.
    if (c.quits) wait_opened();
  }
}

// For both releases the bar starts at 0 and ends at 100. Only "slow" must show a value in between;
// "stream" must jump straight from 0 to 100.
TEST_F(UpdateCheckerTest, ProgressFollowsTheAnnouncedLengthOrStaysAtZeroUntilTheEnd) {
  for (const char *kind : {"slow", "stream"}) {
    QList<int> values;
    auto checker = make_checker();
    // progress_shown hands over the dialog once it exists. The bar's value at that moment is
    // recorded first, then every change.
    QObject::connect(checker.get(), &UpdateChecker::progress_shown, [&values](QProgressDialog *dialog) {
      EXPECT_EQ(dialog->labelText(), QStringLiteral("Đang tải bản cập nhật..."));
      EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Cập nhật Kestrin"));
      EXPECT_EQ(dialog->windowModality(), Qt::ApplicationModal);
      EXPECT_EQ(dialog->findChild<QPushButton *>()->text(), QStringLiteral("Hủy"));
      auto *bar = dialog->findChild<QProgressBar *>();
      values << bar->value();
      QObject::connect(bar, &QProgressBar::valueChanged, [&values](int v) { values << v; });
    });
    checker->download_and_run_update(QString::fromStdString(emu_->release_url(kind)));
    EXPECT_TRUE(errors().isEmpty()) << kind;
    ASSERT_FALSE(values.isEmpty());
    EXPECT_EQ(values.first(), 0);
    EXPECT_EQ(values.last(), 100);
    // True only if some value lies strictly between 0 and 100.
    const bool between = std::any_of(values.begin(), values.end(), [](int v) { return v > 0 && v < 100; });
    EXPECT_EQ(between, std::string(kind) == "slow") << kind;
    wait_opened();
  }
}

// A forced offer is accepted on the slow release, and Cancel is clicked at the first positive
// value. There is no box, the outcome is Cancelled, one quit is requested, nothing is started and
// a subdirectory remains in download_dir. The next checker's check then empties it.
TEST_F(UpdateCheckerTest, CancelStartsNothingAndTheNextStartClearsTheDownload) {
  answer = Answer::Update;
  set_manifest("1.0.3", emu_->release_url("slow"), true);
  auto checker = make_checker();
  QSignalSpy quit(checker.get(), &UpdateChecker::quit_requested);
  QObject::connect(checker.get(), &UpdateChecker::progress_shown, [](QProgressDialog *dialog) {
    auto *bar = dialog->findChild<QProgressBar *>();
    // The dialog as context ends the connection when the dialog is destroyed, and wasCanceled
    // keeps later values from clicking again.
    QObject::connect(bar, &QProgressBar::valueChanged, dialog, [dialog](int v) {
      if (v > 0 && !dialog->wasCanceled()) dialog->findChild<QPushButton *>()->click();
    });
  });
  run_check(*checker);
  EXPECT_TRUE(boxes.isEmpty());
  EXPECT_EQ(checker->last_outcome(), UpdateChecker::Outcome::Cancelled);
  EXPECT_EQ(quit.count(), 1) << "the user cancelled a forced update";
  EXPECT_FALSE(QFile::exists(record));
  EXPECT_FALSE(QDir(checker->download_dir).entryList(QDir::Dirs | QDir::NoDotAndDotDot).isEmpty());

  // The next start's check clears what this one left.
  set_manifest("1.0.2", emu_->release_url("signed"));
  auto next = make_checker();
  run_check(*next);
  EXPECT_TRUE(QDir(next->download_dir).entryList(QDir::Dirs | QDir::NoDotAndDotDot).isEmpty());
}

// The variable is set only while MainWindow is built and is unset before check_for_update, so the
// version address must be read at construction. The window's update_checker then has to finish a
// check that makes an offer.
TEST_F(UpdateCheckerTest, TheMainWindowForwardsItsCheck) {
  set_manifest("1.0.3", emu_->release_url("signed"));
  qputenv("KESTRIN_VERSION_URL", QByteArray::fromStdString(emu_->version_url()));
  QTemporaryDir data;
  MainWindow w(data.path());
  qunsetenv("KESTRIN_VERSION_URL");
  w.check_for_update();
  ASSERT_NE(w.update_checker, nullptr);
  QSignalSpy done(w.update_checker, &UpdateChecker::check_finished);
  ASSERT_TRUE(done.wait(test::PATIENCE_MS));
  EXPECT_TRUE(offered);
}

}  // namespace
