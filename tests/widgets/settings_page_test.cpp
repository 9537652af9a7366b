// The settings page on its own, and the main window's watermark and sign-out
// handlers behind it, with the gallery backend stood in by the emulator.
#include "ui/settings/settings_page.h"
#include "core/catalog/db_manager.h"
#include "core/cloud/google_account.h"
#include "support/emulator_suite.h"
#include "support/patience.h"
#include "ui/settings/account_actions.h"
#include "ui/shell/confirm_dialog.h"
#include "ui/shell/main_window.h"
#include "ui/shell/modal.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>

#include <ostream>

using namespace kestrin;
using namespace kestrin::ui;

namespace {

// The watermark a fresh page holds and shows as the field's placeholder; the save cases show that
// an empty or blank field is saved as this value.
const QString DEFAULT_WATERMARK = QStringLiteral("CHƯA THANH TOÁN");

// The texts and primary-button visibility of one ConfirmDialog, copied in the exec hook so tests
// can check them after the click that opened it has returned.
struct DialogSeen {
  QString title;
  QString message;
  QString primary;
  bool primary_hidden = false;
  QString secondary;
};

// The reference dynamic_cast throws std::bad_cast when the dialog is not a ConfirmDialog, so any
// other dialog reaching the hook fails the test instead of being read wrongly.
DialogSeen seen(QDialog &dialog) {
  auto &d = dynamic_cast<ConfirmDialog &>(dialog);
  return {d.title_label->text(), d.message_label->text(), d.yes_btn->text(), d.yes_btn->isHidden(), d.no_btn->text()};
}

struct BoxSeen {
  QMessageBox::Icon icon;
  QString title;
  QString text;
};

// Answers every modal box: confirmations with `answer`, message boxes with OK.
class AnsweredBoxes final {
 public:
  // Installs both Modal hooks for the object's lifetime. The lambdas capture this, so the object
  // must outlive every modal call it answers. The default answer refuses each confirmation.
  explicit AnsweredBoxes(int answer = QDialog::Rejected) {
    Modal::Hooks hooks;
    // Records the dialog and returns answer as its result.
    hooks.exec = [this, answer](QDialog &dialog) {
      dialogs.push_back(seen(dialog));
      return answer;
    };
    // Ignores the buttons asked for and returns Ok, recording icon, title and text in call order.
    hooks.message = [this](QMessageBox::Icon icon, const QString &title, const QString &text,
                           QMessageBox::StandardButtons) {
      boxes.push_back({icon, title, text});
      return QMessageBox::Ok;
    };
    Modal::set_hooks(hooks);
  }
  // Clearing on destruction means no later modal call reaches this object's captured this.
  ~AnsweredBoxes() { Modal::clear_hooks(); }
  AnsweredBoxes(const AnsweredBoxes &) = delete;
  AnsweredBoxes &operator=(const AnsweredBoxes &) = delete;

  std::vector<DialogSeen> dialogs;
  std::vector<BoxSeen> boxes;
};

// One spy per page signal, five in all, created on the heap; the caller deletes them with
// qDeleteAll.
QList<QSignalSpy *> spy_all(SettingsPage &page) {
  return {new QSignalSpy(&page, &SettingsPage::album_grouping_changed),
          new QSignalSpy(&page, &SettingsPage::auto_sync_changed),
          new QSignalSpy(&page, &SettingsPage::run_background_changed),
          new QSignalSpy(&page, &SettingsPage::watermark_changed),
          new QSignalSpy(&page, &SettingsPage::logout_requested)};
}

// Assigning a field and calling its update method only refreshes the control. No signal fires, and
// a given watermark leaves the field read-only with the edit button shown.
TEST(SettingsPage, GivingValuesEmitsNothingAndShowsThem) {
  SettingsPage page;
  const QList<QSignalSpy *> spies = spy_all(page);
  page.group_album_enabled = true;
  page.update_group_button();
  page.auto_sync_enabled = true;
  page.update_auto_sync_button();
  page.run_background_enabled = true;
  page.update_run_background_button();
  page.watermark_text = QStringLiteral("ĐÃ THANH TOÁN");
  page.update_watermark_input();
  for (QSignalSpy *spy : spies) EXPECT_EQ(spy->count(), 0) << spy->signal().constData();
  qDeleteAll(spies);
  for (QPushButton *b : {page.btn_group_album, page.btn_auto_sync, page.btn_run_background}) {
    EXPECT_TRUE(b->property("on").toBool());
  }
  EXPECT_EQ(page.input_watermark->text(), QStringLiteral("ĐÃ THANH TOÁN"));
  EXPECT_FALSE(page.input_watermark->isEnabled());
  EXPECT_TRUE(page.btn_save_watermark->isHidden());
  EXPECT_FALSE(page.btn_edit_watermark->isHidden());
}

TEST(SettingsPage, ControlsLookAsDrawn) {
  SettingsPage page;
  EXPECT_EQ(page.btn_group_album->cursor().shape(), Qt::PointingHandCursor);
  EXPECT_EQ(page.btn_auto_sync->cursor().shape(), Qt::PointingHandCursor);
  EXPECT_EQ(page.btn_run_background->cursor().shape(), Qt::ArrowCursor) << "the background switch keeps the arrow";
  for (QPushButton *b : {page.btn_group_album, page.btn_auto_sync, page.btn_run_background}) {
    EXPECT_EQ(b->size(), QSize(72, 36));
    EXPECT_TRUE(b->text().isEmpty());
    EXPECT_FALSE(b->icon().isNull());
  }
  EXPECT_EQ(page.input_watermark->placeholderText(), DEFAULT_WATERMARK);
  EXPECT_EQ(page.input_watermark->width(), 280);
  EXPECT_EQ(page.btn_save_watermark->text(), QStringLiteral("Lưu"));
  EXPECT_EQ(page.btn_logout->text(), QStringLiteral("  Đăng xuất"));
  // Five frames share the MainCard object name; findChildren searches every descendant for that
  // name.
  EXPECT_EQ(page.findChildren<QFrame *>(QStringLiteral("MainCard")).size(), 5);
  // The sign-out card sits below the stretch, at the bottom of the page.
  page.resize(1000, 900);
  page.show();
  // Positions are only final once the page is shown at a size. mapTo gives each widget's top
  // relative to the page, and the check asks for more than 200 pixels between them.
  EXPECT_GT(page.btn_logout->mapTo(&page, QPoint()).y(), page.input_watermark->mapTo(&page, QPoint()).y() + 200);
}

// Member pointers let one test body drive any of the three switches: the button to click, the
// signal it emits and the bool field it flips.
struct SwitchCase {
  const char *name;
  QPushButton *SettingsPage::*button;
  void (SettingsPage::*signal)(bool);
  bool SettingsPage::*field;
};
void PrintTo(const SwitchCase &c, std::ostream *os) {
  *os << c.name;
}

class SwitchClicks : public ::testing::TestWithParam<SwitchCase> {};

// A fresh page starts with each switch off, so the first click emits true and the second false. A
// third click checks that the field and the button's "on" property both follow at once.
TEST_P(SwitchClicks, TwoClicksEmitTrueThenFalse) {
  const SwitchCase &c = GetParam();
  SettingsPage page;
  page.show();
  QSignalSpy spy(&page, c.signal);
  QPushButton *button = page.*c.button;
  QTest::mouseClick(button, Qt::LeftButton);
  QTest::mouseClick(button, Qt::LeftButton);
  ASSERT_EQ(spy.count(), 2);
  EXPECT_EQ(spy[0][0].toBool(), true);
  EXPECT_EQ(spy[1][0].toBool(), false);
  EXPECT_FALSE(page.*c.field);
  QTest::mouseClick(button, Qt::LeftButton);
  EXPECT_TRUE(page.*c.field);
  EXPECT_TRUE(button->property("on").toBool()) << "the switch shows its new state at once";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SwitchClicks,
    ::testing::Values(SwitchCase{"Grouping", &SettingsPage::btn_group_album, &SettingsPage::album_grouping_changed,
                                 &SettingsPage::group_album_enabled},
                      SwitchCase{"AutoSync", &SettingsPage::btn_auto_sync, &SettingsPage::auto_sync_changed,
                                 &SettingsPage::auto_sync_enabled},
                      SwitchCase{"Background", &SettingsPage::btn_run_background, &SettingsPage::run_background_changed,
                                 &SettingsPage::run_background_enabled}),
    [](const auto &tc) { return std::string(tc.param.name); });

struct WatermarkCase {
  const char *name;
  QString typed;
  // Null: refused as too short.
  QString saved;
};
void PrintTo(const WatermarkCase &c, std::ostream *os) {
  *os << c.name;
}

// "TRẢ LẠI": 7 letters, 7 code points composed, 9 decomposed.
const QString TRA_LAI_NFC = QStringLiteral("TRẢ LẠI");
// With the eight-code-point minimum, this pair shows the length rule counts code points. The
// composed form has 7 and is refused; the decomposed form has 9 and is saved unchanged.
const QString TRA_LAI_NFD = TRA_LAI_NFC.normalized(QString::NormalizationForm_D);

class WatermarkSave : public ::testing::TestWithParam<WatermarkCase> {};

// Edit enables the field, the typed text replaces it and save runs the check. A refusal opens one
// ConfirmDialog with only its secondary button and keeps editing. A success emits the trimmed text
// once and locks the field.
TEST_P(WatermarkSave, CountsCodePointsAfterTrimming) {
  const WatermarkCase &c = GetParam();
  AnsweredBoxes answers;
  SettingsPage page;
  page.show();
  QSignalSpy saved(&page, &SettingsPage::watermark_changed);
  QTest::mouseClick(page.btn_edit_watermark, Qt::LeftButton);
  ASSERT_TRUE(page.input_watermark->isEnabled());
  // The edit click selects the field's whole text, which on a fresh page is the default watermark.
  EXPECT_EQ(page.input_watermark->selectedText(), DEFAULT_WATERMARK);
  page.input_watermark->setText(c.typed);
  QTest::mouseClick(page.btn_save_watermark, Qt::LeftButton);

  if (c.saved.isNull()) {
    ASSERT_EQ(answers.dialogs.size(), 1u);
    const DialogSeen &d = answers.dialogs[0];
    EXPECT_EQ(d.title, QStringLiteral("Watermark quá ngắn"));
    EXPECT_EQ(d.message, QStringLiteral("Vui lòng nhập tối thiểu 8 ký tự."));
    EXPECT_EQ(d.secondary, QStringLiteral("Đã hiểu"));
    EXPECT_TRUE(d.primary_hidden);
    EXPECT_EQ(saved.count(), 0);
    EXPECT_EQ(page.watermark_text, DEFAULT_WATERMARK);
    // Still editing, with what was typed.
    EXPECT_TRUE(page.input_watermark->isEnabled());
    EXPECT_TRUE(page.btn_save_watermark->isVisible());
    EXPECT_FALSE(page.btn_edit_watermark->isVisible());
    EXPECT_EQ(page.input_watermark->text(), c.typed);
    return;
  }
  EXPECT_TRUE(answers.dialogs.empty());
  ASSERT_EQ(saved.count(), 1);
  // For "  ĐÃ THANH  " the signal carries the trimmed "ĐÃ THANH", eight code points, the minimum
  // accepted.
  EXPECT_EQ(saved[0][0].toString(), c.saved);
  EXPECT_EQ(page.watermark_text, c.saved);
  EXPECT_FALSE(page.input_watermark->isEnabled());
  EXPECT_FALSE(page.btn_save_watermark->isVisible());
  EXPECT_TRUE(page.btn_edit_watermark->isVisible());
  // An empty field is filled with the default; typed spaces stay on show.
  EXPECT_EQ(page.input_watermark->text(), c.typed.trimmed().isEmpty() ? DEFAULT_WATERMARK : c.typed);
}

// Trimming comes before counting: "   ABCDEFG   " is 13 characters typed but 7 after trimming, so
// it is refused. The emoji case is 7 code points in 8 UTF-16 units, so counting QString units
// would have accepted it.
INSTANTIATE_TEST_SUITE_P(
    Cases, WatermarkSave,
    ::testing::Values(WatermarkCase{"Empty", QString(), DEFAULT_WATERMARK},
                      WatermarkCase{"SpacesOnly", QStringLiteral("  \t  "), DEFAULT_WATERMARK},
                      WatermarkCase{"SevenCharacters", QStringLiteral("ABCDEFG"), QString()},
                      WatermarkCase{"SevenAfterTrimming", QStringLiteral("   ABCDEFG   "), QString()},
                      WatermarkCase{"EightCharacters", QStringLiteral("ABCDEFGH"), QStringLiteral("ABCDEFGH")},
                      WatermarkCase{"EightTrimmed", QStringLiteral("  ĐÃ THANH  "), QStringLiteral("ĐÃ THANH")},
                      WatermarkCase{"VietnameseComposedSeven", TRA_LAI_NFC, QString()},
                      WatermarkCase{"VietnameseDecomposedNine", TRA_LAI_NFD, TRA_LAI_NFD},
                      // Seven code points in eight UTF-16 units.
                      WatermarkCase{"EmojiSevenCodePoints", QStringLiteral("ABCDEF\U0001F600"), QString()}),
    [](const auto &tc) { return std::string(tc.param.name); });

// --- the window's handlers

class TestAccount final : public GoogleAccount {
 public:
  // Records on each call whether it runs on the GUI thread. The flag starts true, so it reads
  // false only if email() last ran on another thread.
  QString email() override {
    on_gui_thread = QThread::currentThread() == QCoreApplication::instance()->thread();
    return QStringLiteral("photographer@example.com");
  }
  // Atomic because it may be written on a thread other than the one the test reads it on.
  std::atomic_bool on_gui_thread{true};
};

// Each test gets a MainWindow over a fresh data folder, with the emulator as its backend, a tray
// that reports itself available and a quit that is only counted.
class SettingsHandlers : public test::EmulatorSuite {
 protected:
  void SetUp() override {
    EmulatorSuite::SetUp();
    test::use_emulator_backend(*emu_);
    TrayHooks hooks;
    hooks.tray_available = [] { return true; };
    hooks.quit = [this] { ++quits; };
    w = std::make_unique<MainWindow>(dir.path(), hooks);
    auto account = std::make_unique<TestAccount>();
    this->account = account.get();
    w->google_account = std::move(account);
    w->switch_tab(4);
    page = w->sett_page;
  }
  void TearDown() override {
    w.reset();
    test::forget_emulator_backend();
  }

  // Saves and waits until the outcome has been shown.
  void save(const QString &typed) {
    // The spy exists before the click, so a result emitted during the click is counted.
    QSignalSpy done(w->account_actions(), &AccountActions::watermark_done);
    QTest::mouseClick(page->btn_edit_watermark, Qt::LeftButton);
    page->input_watermark->setText(typed);
    QTest::mouseClick(page->btn_save_watermark, Qt::LeftButton);
    // QSignalSpy::wait waits for a new emission, so it is only called when none has arrived yet.
    ASSERT_TRUE(done.count() > 0 || done.wait(test::PATIENCE_MS));
  }
  std::vector<nlohmann::json> sent() const {
    std::vector<nlohmann::json> out;
    for (const auto &r : emu_->requests_to("/api/update-my-albums-watermark"))
      out.push_back(nlohmann::json::parse(r.body));
    return out;
  }
  // A fresh DBManager reads the setting back from the data folder, apart from the window's memory.
  std::optional<QString> stored() { return DBManager(dir.path()).get_app_setting(QStringLiteral("watermark_text")); }

  QTemporaryDir dir;
  std::unique_ptr<MainWindow> w;
  SettingsPage *page = nullptr;
  TestAccount *account = nullptr;
  int quits = 0;
};

// Switch and watermark values stored before the window starts must reach the page without running
// a switch handler. Printed output naming startup would mean the start-at-login step ran.
TEST_F(SettingsHandlers, TheStartFillsThePageWithoutRunningAHandler) {
  {
    DBManager db(dir.path());
    for (const char *key : {"group_album_by_time", "auto_sync_drive", "run_background_on_startup"}) {
      db.set_app_setting(QString::fromLatin1(key), QStringLiteral("1"));
    }
    db.set_app_setting(QStringLiteral("watermark_text"), QStringLiteral("ĐÃ THANH TOÁN"));
  }
  testing::internal::CaptureStdout();
  w = std::make_unique<MainWindow>(dir.path(), TrayHooks{[] { return true; }, [] {}, {}, {}});
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.find("startup"), std::string::npos) << "the start-at-login step ran: " << out;
  SettingsPage *p = w->sett_page;
  EXPECT_EQ(w->stack->widget(3), p);
  EXPECT_TRUE(p->group_album_enabled && p->auto_sync_enabled && p->run_background_enabled);
  EXPECT_TRUE(p->btn_run_background->property("on").toBool());
  EXPECT_EQ(p->input_watermark->text(), QStringLiteral("ĐÃ THANH TOÁN"));
  EXPECT_TRUE(emu_->requests().empty());
}

// A save trims the text, sends owner and text to the album endpoint, keeps the value in window
// state and storage, and reports with one information box. A blank save then sends and stores the
// default.
TEST_F(SettingsHandlers, ASavedWatermarkIsStoredAndSentForEveryAlbum) {
  AnsweredBoxes answers;
  save(QStringLiteral("  ĐÃ THANH TOÁN  "));
  ASSERT_EQ(sent().size(), 1u);
  EXPECT_EQ(sent()[0],
            (nlohmann::json{{"owner_email", "photographer@example.com"}, {"watermark_text", "ĐÃ THANH TOÁN"}}));
  EXPECT_EQ(w->state.watermark_text, QStringLiteral("ĐÃ THANH TOÁN"));
  EXPECT_EQ(stored(), QStringLiteral("ĐÃ THANH TOÁN"));
  EXPECT_FALSE(account->on_gui_thread) << "the owner's address is asked off the GUI thread";
  ASSERT_EQ(answers.boxes.size(), 1u);
  EXPECT_EQ(answers.boxes[0].icon, QMessageBox::Information);
  EXPECT_EQ(answers.boxes[0].title, QStringLiteral("Đã lưu"));
  EXPECT_EQ(answers.boxes[0].text, QStringLiteral("Đã cập nhật watermark cho tất cả album của bạn."));

  // Three spaces trim to empty, so the default is sent, stored and shown in the field.
  save(QStringLiteral("   "));
  ASSERT_EQ(sent().size(), 2u);
  EXPECT_EQ(sent()[1]["watermark_text"], DEFAULT_WATERMARK.toStdString());
  EXPECT_EQ(stored(), DEFAULT_WATERMARK);
  EXPECT_EQ(page->input_watermark->text(), DEFAULT_WATERMARK);
}

// The endpoint answers after 1500 ms, long enough for the test to see the click return first.
TEST_F(SettingsHandlers, AStalledBackendNeverHoldsTheWindowAndTheEditButtonWaits) {
  AnsweredBoxes answers;
  emu_->add_fault(emulator::Fault::slow(std::chrono::milliseconds(1500)).on("/api/update-my-albums-watermark"));
  QSignalSpy done(w->account_actions(), &AccountActions::watermark_done);
  QTest::mouseClick(page->btn_edit_watermark, Qt::LeftButton);
  page->input_watermark->setText(QStringLiteral("ĐÃ THANH TOÁN"));
  QTest::mouseClick(page->btn_save_watermark, Qt::LeftButton);
  // The click has returned with the request still under way: the window
  // goes on handling events, the edit button shows it is busy.
  EXPECT_EQ(done.count(), 0);
  EXPECT_FALSE(page->btn_edit_watermark->isEnabled());
  bool ticked = false;
  // A 10 ms timer firing proves the event loop keeps running while the request waits.
  QTimer::singleShot(10, [&] { ticked = true; });
  QTRY_VERIFY_WITH_TIMEOUT(ticked, test::PATIENCE_MS);
  ASSERT_TRUE(done.count() > 0 || done.wait(test::PATIENCE_MS));
  EXPECT_TRUE(page->btn_edit_watermark->isEnabled());
  ASSERT_EQ(answers.boxes.size(), 1u);
  EXPECT_EQ(answers.boxes[0].title, QStringLiteral("Đã lưu"));
}

TEST_F(SettingsHandlers, ABackendFailureIsShownAndTheWatermarkStaysStored) {
  AnsweredBoxes answers;
  emu_->add_fault(emulator::Fault::error(500, "backendError").on("/api/update-my-albums-watermark"));
  save(QStringLiteral("CHƯA TRẢ TIỀN"));
  ASSERT_EQ(answers.boxes.size(), 1u);
  EXPECT_EQ(answers.boxes[0].icon, QMessageBox::Warning);
  EXPECT_EQ(answers.boxes[0].title, QStringLiteral("Lỗi cập nhật"));
  // The fixed lead-in and a newline come first, then the error text, which carries the status
  // code.
  EXPECT_TRUE(answers.boxes[0].text.startsWith(QStringLiteral("Không thể cập nhật watermark:\n")));
  EXPECT_TRUE(answers.boxes[0].text.contains(QStringLiteral("500"))) << answers.boxes[0].text.toStdString();
  // A backend failure leaves the local save in place, both on disk and in window state.
  EXPECT_EQ(stored(), QStringLiteral("CHƯA TRẢ TIỀN"));
  EXPECT_EQ(w->state.watermark_text, QStringLiteral("CHƯA TRẢ TIỀN"));
}

TEST_F(SettingsHandlers, WhenTheLocalSaveFailsTheBoxNeverSaysSaved) {
  AnsweredBoxes answers;
  // The catalog refuses the write (closed, as a full or broken disk would).
  w->db->close();
  save(QStringLiteral("ĐÃ THANH TOÁN"));
  ASSERT_EQ(sent().size(), 1u) << "the web is still updated";
  ASSERT_EQ(answers.boxes.size(), 1u);
  // The report must be a warning naming the web update and the old watermark, never the success
  // title.
  EXPECT_NE(answers.boxes[0].title, QStringLiteral("Đã lưu"));
  EXPECT_EQ(answers.boxes[0].icon, QMessageBox::Warning);
  EXPECT_TRUE(answers.boxes[0].text.contains(QStringLiteral("trên web"))) << answers.boxes[0].text.toStdString();
  EXPECT_TRUE(answers.boxes[0].text.contains(QStringLiteral("watermark cũ"))) << answers.boxes[0].text.toStdString();
  EXPECT_EQ(stored(), std::nullopt);
}

// Refusing the confirmation changes nothing: there is no message box, the catalog file stays in
// the data folder and there is no quit.
TEST_F(SettingsHandlers, CancellingTheSignOutChangesNothing) {
  AnsweredBoxes answers(QDialog::Rejected);
  QTest::mouseClick(page->btn_logout, Qt::LeftButton);
  ASSERT_EQ(answers.dialogs.size(), 1u);
  const DialogSeen &d = answers.dialogs[0];
  EXPECT_EQ(d.title, QStringLiteral("Đăng xuất Google"));
  EXPECT_EQ(d.message, QStringLiteral("Bạn có chắc muốn đăng xuất tài khoản Google \nkhỏi Kestrin không?"));
  EXPECT_EQ(d.primary, QStringLiteral("Xác nhận"));
  EXPECT_FALSE(d.primary_hidden);
  EXPECT_EQ(d.secondary, QStringLiteral("Đóng"));
  EXPECT_TRUE(answers.boxes.empty());
  EXPECT_TRUE(QDir(dir.path()).exists(QStringLiteral("studio_pro.db")));
  EXPECT_EQ(quits, 0);
}

}  // namespace
