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

#include <QFile>
#include <QLabel>
#include <QProgressBar>
#include <QProgressDialog>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <optional>

using namespace kestrin;
using namespace kestrin::ui;

namespace {

QStringList label_texts(const QList<QLabel *> &labels) {
  QStringList out;
  for (const QLabel *l : labels) out << l->text();
  return out;
}

TEST(UpdateDialog, ShowsSixChangesAtMostAndTheDefaultsForNone) {
  struct Case {
    const char *name;
    QStringList changelog;
    QStringList shown;
    QString more;
  };
  QStringList eight;
  for (int i = 1; i <= 8; ++i) eight << QStringLiteral("Thay đổi %1").arg(i);
  QStringList eight_shown;
  for (int i = 1; i <= 6; ++i) eight_shown << QStringLiteral("• Thay đổi %1").arg(i);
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
    EXPECT_EQ(dialog.more_label ? dialog.more_label->text() : QString(), c.more) << c.name;
    for (const QLabel *l : dialog.changelog_labels) {
      EXPECT_TRUE(l->wordWrap());
      EXPECT_EQ(l->textFormat(), Qt::PlainText);
    }
    // Every line gets the room it needs: none is drawn over the next.
    dialog.show();
    QList<QLabel *> rows = dialog.changelog_labels;
    if (dialog.more_label != nullptr) rows << dialog.more_label;
    for (qsizetype i = 0; i < rows.size(); ++i) {
      EXPECT_GE(rows[i]->height(), rows[i]->heightForWidth(rows[i]->width())) << c.name << " line " << i;
      if (i > 0) {
        EXPECT_GT(rows[i]->y(), rows[i - 1]->geometry().bottom()) << c.name << " line " << i;
      }
    }
    EXPECT_EQ(dialog.width(), 520);
    EXPECT_GE(dialog.height(), 420);
  }
}

TEST(UpdateDialog, FrameVersionsAndButtonsForOrdinaryAndForcedOffers) {
  for (const bool forced : {false, true}) {
    UpdateDialog dialog(QStringLiteral("1.0.2"), QStringLiteral("1.0.1"), {}, forced);
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Cập nhật Kestrin"));
    EXPECT_EQ(dialog.size(), QSize(520, 420));  // a short list keeps the usual size
    EXPECT_TRUE(dialog.windowFlags() & Qt::FramelessWindowHint);
    EXPECT_EQ(dialog.parent(), nullptr);
    QStringList texts;
    for (const QLabel *l : dialog.findChildren<QLabel *>()) texts << l->text();
    for (const char *t : {"Có bản cập nhật mới", "Kestrin đã sẵn sàng nâng cấp để ổn định hơn.", "Hiện tại  1.0.2", "→",
                          "Bản mới  1.0.1", "Thay đổi trong bản này"}) {
      EXPECT_TRUE(texts.contains(QString::fromUtf8(t))) << t;
    }
    EXPECT_EQ(dialog.btn_update->text(), QStringLiteral("Cập nhật ngay"));
    EXPECT_EQ(dialog.btn_update->height(), 44);
    EXPECT_EQ(dialog.btn_later != nullptr, !forced);
    EXPECT_EQ(dialog.findChildren<QPushButton *>().size(), forced ? 1 : 2);
    if (!forced) {
      EXPECT_EQ(dialog.btn_later->text(), QStringLiteral("Để sau"));
    }

    // Esc rejects, also when forced.
    dialog.open();
    QTest::keyClick(&dialog, Qt::Key_Escape);
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    EXPECT_FALSE(dialog.should_update);
  }
  UpdateDialog dialog(QStringLiteral("1.0.2"), QStringLiteral("1.0.3"), {});
  dialog.open();
  dialog.btn_update->click();
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  EXPECT_TRUE(dialog.should_update);
}

// One checker against the emulator, with its modal answers given ahead of
// time and a stand-in "xdg-open" on PATH that records its arguments.
class UpdateCheckerTest : public test::EmulatorSuite {
 protected:
  enum class Answer { Update, Later, Escape };

  void SetUp() override {
    EmulatorSuite::SetUp();
    emu_->set_release_installer(std::string(3 * 1024 * 1024, 'k'));
    old_path = qgetenv("PATH");
    record = bin.filePath(QStringLiteral("opened.txt"));
    QFile opener(bin.filePath(QStringLiteral("xdg-open")));
    ASSERT_TRUE(opener.open(QIODevice::WriteOnly));
    opener.write("#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"" + record.toLocal8Bit() +
                 ".part\"\nmv \"" + record.toLocal8Bit() + ".part\" \"" + record.toLocal8Bit() + "\"\n");
    opener.close();
    opener.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qputenv("PATH", bin.path().toLocal8Bit() + ':' + old_path);

    settings.set(DeploymentSettings::VERSION_URL, QString::fromStdString(emu_->version_url()));
    settings.set(DeploymentSettings::UPDATE_PUBLIC_KEY, QString::fromStdString(emu_->release_public_key()));

    Modal::Hooks hooks;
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
    hooks.message = [this](QMessageBox::Icon, const QString &title, const QString &text, QMessageBox::StandardButtons) {
      boxes << title + QStringLiteral("|") + text;
      return QMessageBox::Ok;
    };
    Modal::set_hooks(hooks);
  }
  void TearDown() override {
    Modal::clear_hooks();
    qputenv("PATH", old_path);
  }

  std::unique_ptr<UpdateChecker> make_checker() {
    auto checker = std::make_unique<UpdateChecker>(settings, &window);
    checker->platform = QStringLiteral("Linux");
    checker->temp_dir = temp.path();
    return checker;
  }
  QString installer_path() const { return temp.filePath(QStringLiteral("Kestrin.AppImage")); }
  // Waits for the stand-in opener to have run, and forgets its record.
  void wait_opened() {
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(record), test::PATIENCE_MS);
    QFile::remove(record);
  }
  // Runs the whole check and waits for its answer to be handled.
  void run_check(UpdateChecker &checker) {
    QSignalSpy done(&checker, &UpdateChecker::check_finished);
    checker.check_for_update();
    ASSERT_TRUE(done.wait(test::PATIENCE_MS));
  }
  void set_manifest(const char *version, const std::string &download_url, bool force = false) {
    emu_->set_update_manifest({{"version", version}, {"download_url", download_url}, {"force_update", force}});
  }

  DeploymentSettings settings;
  QWidget window;
  QTemporaryDir temp, bin;
  QString record;
  QByteArray old_path;
  Answer answer = Answer::Later;
  bool offered = false;
  bool offer_had_later = false;
  QStringList boxes;
};

TEST_F(UpdateCheckerTest, OffersAnyOtherVersionAndNothingForTheSameOrNone) {
  struct Case {
    const char *version;
    bool offered;
  };
  for (const Case &c : {Case{"1.0.2", false}, Case{"1.0.1", true}, Case{"1.0.3", true}, Case{"", false}}) {
    offered = false;
    set_manifest(c.version, emu_->release_url("signed"));
    auto checker = make_checker();
    QSignalSpy quit(checker.get(), &UpdateChecker::quit_requested);
    run_check(*checker);
    EXPECT_EQ(offered, c.offered) << c.version;
    // "Để sau": nothing is fetched, nothing ends.
    EXPECT_TRUE(emu_->requests_to("/releases/").empty()) << c.version;
    EXPECT_EQ(quit.count(), 0);
  }
}

TEST_F(UpdateCheckerTest, AFailedCheckOnlyWritesALine) {
  emu_->add_fault(emulator::Fault::malformed().on("/version.json"));
  auto checker = make_checker();
  testing::internal::CaptureStdout();
  run_check(*checker);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.rfind("Check update failed: ", 0), 0u) << out;
  EXPECT_FALSE(offered);
  EXPECT_TRUE(boxes.isEmpty());
}

TEST_F(UpdateCheckerTest, AForcedUpdateQuitsAfterEmptyUrlFailureOrSuccessButNotAfterEsc) {
  struct Case {
    const char *name;
    std::string url;
    Answer answer;
    bool quits;
    int boxes;
  };
  const Case cases[] = {
      {"empty address", "", Answer::Update, true, 0},
      {"unsigned installer", emu_->release_url("unsigned"), Answer::Update, true, 1},
      {"Esc", emu_->release_url("signed"), Answer::Escape, false, 0},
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
    EXPECT_EQ(boxes.size(), c.boxes) << c.name;
    if (c.url.empty()) {
      EXPECT_TRUE(emu_->requests_to("/releases/").empty());
    }
  }
  EXPECT_FALSE(QFile::exists(record));
}

TEST_F(UpdateCheckerTest, AGoodInstallerIsStartedByTheOpenerWithoutAShellAndTheProgramQuits) {
  // A file name a shell would split and expand.
  QTemporaryDir odd(QDir::tempPath() + QStringLiteral("/kestrin update $(x) 'q'-XXXXXX"));
  auto checker = make_checker();
  checker->temp_dir = odd.path();
  QSignalSpy quit(checker.get(), &UpdateChecker::quit_requested);
  checker->download_and_run_update(QString::fromStdString(emu_->release_url("signed")));
  EXPECT_TRUE(boxes.isEmpty()) << boxes.join(u'\n').toStdString();
  EXPECT_EQ(quit.count(), 1);
  const QString path = odd.filePath(QStringLiteral("Kestrin.AppImage"));
  QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(record), test::PATIENCE_MS);
  QFile opened(record);
  ASSERT_TRUE(opened.open(QIODevice::ReadOnly));
  EXPECT_EQ(QString::fromLocal8Bit(opened.readAll()), path + u'\n');
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_EQ(file.readAll().toStdString(), emu_->release_installer());
}

TEST_F(UpdateCheckerTest, RefusedInstallersAreNotStartedAndTheBoxSaysWhy) {
  struct Case {
    const char *name;
    std::string url;
    bool with_key;
    const char *reason;
  };
  const Case cases[] = {
      {"unsigned", emu_->release_url("unsigned"), true, "không có chữ ký số"},
      {"wrongly signed", emu_->release_url("badsig"), true, "Chữ ký số của bản cài đặt không đúng"},
      {"wrong digest", emu_->release_url("wrong-digest"), true, "SHA-256"},
      {"signed for another platform", emu_->release_url("signed", "KestrinSetup.exe"), true, "KestrinSetup.exe"},
      {"plain http elsewhere", "http://releases.example.com/Kestrin.AppImage", true, "https"},
      {"no public key", emu_->release_url("signed"), false, "UPDATE_PUBLIC_KEY"},
  };
  for (const Case &c : cases) {
    boxes.clear();
    if (!c.with_key) settings = DeploymentSettings();
    auto checker = make_checker();
    QSignalSpy quit(checker.get(), &UpdateChecker::quit_requested);
    checker->download_and_run_update(QString::fromStdString(c.url));
    ASSERT_EQ(boxes.size(), 1) << c.name;
    EXPECT_TRUE(boxes[0].startsWith(QStringLiteral("Lỗi cập nhật|Không thể tải bản cập nhật:\n"))) << c.name;
    EXPECT_TRUE(boxes[0].contains(QString::fromUtf8(c.reason))) << c.name << ": " << boxes[0].toStdString();
    EXPECT_EQ(quit.count(), 0) << c.name;
  }
  EXPECT_FALSE(QFile::exists(record));
}

TEST_F(UpdateCheckerTest, ProgressFollowsTheAnnouncedLengthOrStaysAtZeroUntilTheEnd) {
  for (const char *kind : {"slow", "stream"}) {
    QList<int> values;
    auto checker = make_checker();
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
    EXPECT_TRUE(boxes.isEmpty()) << kind;
    ASSERT_FALSE(values.isEmpty());
    EXPECT_EQ(values.first(), 0);
    EXPECT_EQ(values.last(), 100);
    const bool between = std::any_of(values.begin(), values.end(), [](int v) { return v > 0 && v < 100; });
    EXPECT_EQ(between, std::string(kind) == "slow") << kind;
    wait_opened();
  }
}

TEST_F(UpdateCheckerTest, CancelLeavesAPartialFileStartsNothingAndTheNextDownloadReplacesIt) {
  auto checker = make_checker();
  QSignalSpy quit(checker.get(), &UpdateChecker::quit_requested);
  QObject::connect(checker.get(), &UpdateChecker::progress_shown, [](QProgressDialog *dialog) {
    auto *bar = dialog->findChild<QProgressBar *>();
    QObject::connect(bar, &QProgressBar::valueChanged, dialog, [dialog](int v) {
      if (v > 0 && !dialog->wasCanceled()) dialog->findChild<QPushButton *>()->click();
    });
  });
  checker->download_and_run_update(QString::fromStdString(emu_->release_url("slow")));
  EXPECT_TRUE(boxes.isEmpty());
  EXPECT_EQ(quit.count(), 0);
  const qint64 partial = QFileInfo(installer_path()).size();
  EXPECT_GT(partial, 0);
  EXPECT_LT(partial, static_cast<qint64>(emu_->release_installer().size()));
  EXPECT_FALSE(QFile::exists(record));

  auto again = make_checker();
  again->download_and_run_update(QString::fromStdString(emu_->release_url("signed")));
  EXPECT_EQ(QFileInfo(installer_path()).size(), static_cast<qint64>(emu_->release_installer().size()));
  wait_opened();
}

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
