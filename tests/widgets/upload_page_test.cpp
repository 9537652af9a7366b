#include "ui/upload/upload_page.h"
#include "cloud_emulator.h"
#include "core/catalog/db_manager.h"
#include "core/catalog/public_id.h"
#include "core/clock/clock.h"
#include "core/cloud/backend_client.h"
#include "core/cloud/drive_service.h"
#include "core/cloud/google_account.h"
#include "core/photos/sendable_photos.h"
#include "support/emulator_suite.h"
#include "support/patience.h"
#include "support/temp_home.h"
#include "ui/dashboard/album_card.h"
#include "ui/detail/detail_view.h"
#include "ui/shell/main_window.h"
#include "ui/upload/upload_change_watch.h"
#include "ui/upload/upload_task_card.h"
#include "ui/upload/upload_triggers.h"

#include <QClipboard>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <future>
#include <memory>

using namespace kestrin;
using namespace kestrin::ui;
using kestrin::emulator::Fault;

namespace {

using TestAccount = test::PhotographerAccount;

TestAccount &test_account() {
  static TestAccount account;
  return account;
}

// Jobs talking to the suite's emulator with a minted token.
UploadServices emulator_services(emulator::CloudEmulator &emu) {
  DriveConfig config;
  config.api_base = QString::fromStdString(emu.drive_api());
  config.upload_base = QString::fromStdString(emu.drive_upload_api());
  config.web_host = QString::fromStdString(emu.drive_web_host());
  GoogleCredentials creds;
  creds.token = QString::fromStdString(emu.mint_access_token());
  creds.scopes = SCOPES;
  config.credentials = [creds] { return creds; };
  const QString api = QString::fromStdString(emu.api_base_url());
  const QString web = QString::fromStdString(emu.web_base_url());
  const QString secret = QString::fromStdString(emu.api_secret());
  UploadServices services;
  services.make_drive = [config] { return get_drive_service(config); };
  services.make_backend = [api, web, secret] {
    return std::make_unique<BackendClient>(api, web, secret, test_account());
  };
  return services;
}

// Album folders on disk and their catalog rows, under one temporary folder.
class UploadFixture : public test::EmulatorSuite {
 protected:
  // A folder holding `photos` small JPEGs and the `extra` files.
  QString make_folder(const QString &name, int photos, const QStringList &extra = {}) {
    const QString folder = dir.filePath(name);
    QDir().mkpath(folder);
    QImage photo(16, 12, QImage::Format_RGB888);
    photo.fill(QColor(0x20, 0x90, 0xC0));
    for (int i = 0; i < photos; ++i) photo.save(folder + QStringLiteral("/img%1.jpg").arg(i));
    for (const QString &file : extra) test::write_file(folder + QLatin1Char('/') + file);
    return folder;
  }

  std::int64_t add_album(DBManager &db, const QString &name, int photos) {
    return db.create_album(name, make_folder(name, photos), QString(), photos, QStringLiteral("01/02/2025"),
                           generate_album_public_id());
  }

  // The record the triggers hand to the page for an album row.
  static UploadJobInput input_of(const AlbumRecord &r) {
    UploadJobInput input;
    input.album_id = r.id;
    input.album_name = r.name.value_or(QString());
    input.public_id = r.public_id.value_or(QString());
    input.folder_path = r.path.value_or(QString());
    input.final_folder_path = r.final_path.value_or(QString());
    input.original_folder_name = QStringLiteral("Ảnh Gốc");
    input.edited_folder_name = QStringLiteral("Ảnh Đã Sửa");
    input.watermark_text = QStringLiteral("CHƯA THANH TOÁN");
    return input;
  }

  static AlbumRecord record_of(DBManager &db, std::int64_t id) {
    for (const AlbumRecord &r : db.get_all()) {
      if (r.id == id) return r;
    }
    throw std::runtime_error("album not stored");
  }

  // Makes every later write of `column` in the catalog fail, as a full or
  // broken disk would.
  void refuse_updates_of(const QString &column) {
    sqlite3 *handle = nullptr;
    const QByteArray file = dir.filePath(QString::fromLatin1(CATALOG_FILE_NAME)).toUtf8();
    ASSERT_EQ(sqlite3_open(file.constData(), &handle), SQLITE_OK);
    const QByteArray sql = QStringLiteral(
                               "CREATE TRIGGER refuse_%1 BEFORE UPDATE OF %1 ON albums "
                               "BEGIN SELECT RAISE(ABORT, 'disk I/O error'); END;")
                               .arg(column)
                               .toUtf8();
    EXPECT_EQ(sqlite3_exec(handle, sql.constData(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(handle);
  }

  QTemporaryDir dir;
};

// The page alone, over a real catalog and the emulator.
class UploadPageTest : public UploadFixture {
 protected:
  void SetUp() override {
    UploadFixture::SetUp();
    db = std::make_unique<DBManager>(dir.path());
    page = std::make_unique<UploadPage>(*db, state, emulator_services(*emu_));
    page->google_api_host = google_api_host_of(QString::fromStdString(emu_->drive_api()));
  }
  void TearDown() override {
    page.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }

  // Queues an album of `photos` photos; returns the new card.
  UploadTaskCard *queue_album(const QString &name, int photos) {
    const std::int64_t id = add_album(*db, name, photos);
    const AlbumRecord r = record_of(*db, id);
    state.uploading_albums.insert(*r.public_id);
    page->add_upload_task(input_of(r));
    return page->cards().last();
  }

  // A card that is on the page but whose job is never started.
  std::unique_ptr<UploadTaskCard> idle_card(const QString &final_folder = QString()) {
    UploadJobInput input;
    input.album_id = 42;
    input.album_name = QStringLiteral("Lan");
    input.public_id = QStringLiteral("abc");
    input.final_folder_path = final_folder;
    auto card = std::make_unique<UploadTaskCard>(input, emulator_services(*emu_));
    card->parent_upload_page = page.get();
    return card;
  }

  WindowState state;
  std::unique_ptr<DBManager> db;
  std::unique_ptr<UploadPage> page;
};

TEST_F(UploadPageTest, TasksRunOneAtATimeInTheOrderAdded) {
  QSignalSpy uploaded(page.get(), &UploadPage::album_uploaded);
  UploadTaskCard *first = queue_album(QStringLiteral("An"), 2);
  // Idle page: the first task starts at once.
  EXPECT_EQ(page->current_task, first);
  EXPECT_EQ(first->lbl_status->text(), QStringLiteral("Đang bắt đầu upload..."));
  EXPECT_EQ(first->lbl_detail->text(), QStringLiteral("Đang chuẩn bị Google Drive..."));

  UploadTaskCard *second = queue_album(QStringLiteral("Bình"), 1);
  UploadTaskCard *third = queue_album(QStringLiteral("Chi"), 1);
  for (UploadTaskCard *waiting : {second, third}) {
    EXPECT_EQ(waiting->lbl_status->text(), QStringLiteral("Đang chờ trong hàng đợi..."));
    EXPECT_EQ(waiting->lbl_detail->text(), QStringLiteral("Album sẽ tự upload khi tới lượt."));
    EXPECT_FALSE(waiting->is_running());
  }
  EXPECT_EQ(page->queued(), (QList<UploadTaskCard *>{second, third}));

  // Cancelled while waiting: it keeps its place and ends cancelled in its turn.
  second->cancel_upload();
  EXPECT_FALSE(second->btn_cancel->isEnabled());
  EXPECT_EQ(second->btn_cancel->text(), QStringLiteral("Đang hủy"));
  EXPECT_EQ(second->lbl_status->text(), QStringLiteral("Đang hủy..."));
  EXPECT_EQ(second->lbl_detail->text(), QStringLiteral("File đang chạy có thể hoàn tất trước khi dừng."));

  QTRY_VERIFY_WITH_TIMEOUT(page->current_task == nullptr && page->queued().isEmpty(), test::PATIENCE_MS);
  QTRY_VERIFY_WITH_TIMEOUT(!third->is_running(), test::PATIENCE_MS);
  // Only the two that were not cancelled succeeded, in order.
  ASSERT_EQ(uploaded.count(), 2);
  EXPECT_EQ(uploaded.at(0).at(0).toLongLong(), first->album_aid);
  EXPECT_EQ(uploaded.at(1).at(0).toLongLong(), third->album_aid);
  EXPECT_EQ(second->lbl_status->text(), QStringLiteral("Đã hủy upload."));
  EXPECT_TRUE(state.uploading_albums.isEmpty());
  // Success look: full bar, "Hoàn Tất!", the copy and remove buttons, the link.
  EXPECT_EQ(first->progress->value(), 100);
  EXPECT_EQ(first->lbl_detail->text(), QStringLiteral("Hoàn Tất!"));
  EXPECT_FALSE(first->btn_copy->isHidden());
  EXPECT_FALSE(first->btn_remove->isHidden());
  EXPECT_TRUE(first->btn_cancel->isHidden());
  EXPECT_TRUE(first->album_link.startsWith(QString::fromStdString(emu_->web_base_url())));
  // The folder ids were stored as the job reported them.
  const DriveFolderIds ids = db->get_drive_folder_ids(first->album_aid);
  EXPECT_TRUE(ids.album_folder_id && !ids.album_folder_id->isEmpty());
  EXPECT_TRUE(ids.original_folder_id && !ids.original_folder_id->isEmpty());

  // The remove button takes a finished card off the page.
  QPointer<UploadTaskCard> gone = first;
  QTest::mouseClick(first->btn_remove, Qt::LeftButton);
  EXPECT_FALSE(page->has_card(gone));
  QTRY_VERIFY_WITH_TIMEOUT(gone.isNull(), test::PATIENCE_MS);
}

struct StatusCase {
  const char *name;
  bool success;
  const char *message;
  UploadFailure failure;  // what the job's end rests on; empty: none
  const char *shown;
};

const UploadFailure NONE{};
const UploadFailure NO_ANSWER{0, {}, true};
UploadFailure status(long code, const char *reason = "") {
  return {code, QString::fromLatin1(reason), false};
}

// The emulator's host stands for Google's API host here. It means a missing
// connection only when no answer came; "401" and "403" go by the failure's
// status, never by digits in the text.
const StatusCase STATUS_CASES[] = {
    {"NoAnswerFromGoogle", false, "Lỗi: HTTP POST {drive}/files failed: Couldn't connect to server", NO_ANSWER,
     "Không có kết nối Internet."},
    {"ConnectionLostInAPass", false,
     "Mất kết nối mạng. Có 3 file upload lỗi. (HTTP POST {drive}/files failed: Connection reset)", NO_ANSWER,
     "Không có kết nối Internet."},
    {"GoogleAnsweredWith401", false, "Lỗi: HTTP 401 from POST {drive}/files: authError", status(401, "authError"),
     "Phiên đăng nhập Google đã hết hạn."},
    {"GoogleAnsweredWith500", false, "Lỗi: HTTP 500 from POST {drive}/files: backendError", status(500),
     "Lỗi: HTTP 500 from POST {drive}/files: backendError"},
    {"DriveFull", false, "Lỗi: HTTP 403 from POST {drive}/files: storageQuotaExceeded",
     status(403, "storageQuotaExceeded"), "Google Drive đã hết dung lượng."},
    {"DriveFullInAPass", false, "Google Drive đã hết dung lượng (storageQuotaExceeded). Có 22 file upload lỗi.",
     status(403, "storageQuotaExceeded"), "Google Drive đã hết dung lượng."},
    {"TimedOut", false, "Lỗi: HTTP GET https://api.example/x timed out (Operation timed out)", NONE,
     "Kết nối mạng quá chậm."},
    {"BackendUnauthorised", false, "Lỗi: HTTP 401 from POST https://api.example/api/sync-album", status(401),
     "Phiên đăng nhập Google đã hết hạn."},
    {"Forbidden", false, "Lỗi: HTTP 403 from POST https://api.example/api/sync-album: forbidden", status(403),
     "Google Drive từ chối truy cập.vui lòng quay lại vào hôm sau"},
    {"PortWith401", false, "Lỗi: HTTP 500 from POST https://api.example:4013/api/sync-album", status(500),
     "Lỗi: HTTP 500 from POST https://api.example:4013/api/sync-album"},
    {"FileNameWith403", false, "Lỗi: Không đọc được file IMG_4031.jpg", NONE, "Lỗi: Không đọc được file IMG_4031.jpg"},
    {"Quota", false, "Lỗi: quotaExceeded", NONE, "Google Drive tạm thời quá tải.vui lòng quay lại vào hôm sau"},
    {"Cancelled", false, "Lỗi: request Cancelled", NONE, "Đã hủy upload."},
    {"Network", false, "Lỗi: Network unreachable", NONE, "Không thể kết nối mạng."},
    {"Ssl", false, "Lỗi: SSL handshake failed", NONE, "Lỗi kết nối."},
    {"NoPhotosUnchanged", false, "Không có file ảnh để upload.", NONE, "Không có file ảnh để upload."},
    {"FolderGoneUnchanged", false, "Thư mục album không còn: /home/an/Cưới An", NONE,
     "Thư mục album không còn: /home/an/Cưới An"},
    {"FailedFilesUnchanged", false, "Có 3 file upload lỗi.", NONE, "Có 3 file upload lỗi."},
    {"SuccessWith401InLinkUnchanged", true, "Hoàn tất trong 2s • https://gallery.example/?id=4012ab403c", NONE,
     "Hoàn tất trong 2s • https://gallery.example/?id=4012ab403c"},
    {"SuccessNamingUnsentPhotos", true,
     "Hoàn tất trong 2s • Không gửi được: 1 ảnh rỗng • https://gallery.example/?id=4012ab403c", NONE,
     "Hoàn tất trong 2s • Không gửi được: 1 ảnh rỗng • https://gallery.example/?id=4012ab403c"},
};

TEST_F(UploadPageTest, EndMessagesFollowTheStatusRulesInOrder) {
  const QString drive = QString::fromStdString(emu_->drive_api());
  for (const StatusCase &c : STATUS_CASES) {
    SCOPED_TRACE(c.name);
    const QString message = QString::fromUtf8(c.message).replace(QStringLiteral("{drive}"), drive);
    EXPECT_EQ(short_failure_text(message, page->google_api_host, c.failure),
              QString::fromUtf8(c.shown).replace(QStringLiteral("{drive}"), drive));
    // A card that never ran has no failure: the cases without one show on it
    // as they are.
    if (c.failure.status != 0 || c.failure.no_answer) continue;
    auto card = idle_card();
    card->progress->setValue(37);
    state.uploading_albums.insert(card->public_id);
    QSignalSpy done(card.get(), &UploadTaskCard::task_done);
    card->on_finished(c.success, message);
    EXPECT_EQ(card->lbl_status->text(), QString::fromUtf8(c.shown));
    EXPECT_FALSE(state.uploading_albums.contains(card->public_id));
    EXPECT_EQ(done.count(), 1);
    EXPECT_TRUE(card->btn_cancel->isHidden());
    EXPECT_FALSE(card->btn_remove->isHidden());
    EXPECT_EQ(card->btn_copy->isHidden(), !c.success);
    if (c.success) {
      EXPECT_EQ(card->progress->value(), 100);
      EXPECT_EQ(card->album_link, QStringLiteral("https://gallery.example/?id=4012ab403c"));
      QTest::mouseClick(card->btn_copy, Qt::LeftButton);
      EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("https://gallery.example/?id=4012ab403c"));
      // The card says the link was copied, then the button reads as before.
      EXPECT_EQ(card->btn_copy->text(), UploadTaskCard::COPIED_TEXT);
      QTRY_COMPARE_WITH_TIMEOUT(card->btn_copy->text(), QStringLiteral("Sao Chép Link"), test::PATIENCE_MS);
    } else {
      // The red chunk; the bar keeps its value.
      EXPECT_EQ(card->progress->property("failed").toString(), QStringLiteral("true"));
      EXPECT_EQ(card->progress->value(), 37);
      EXPECT_EQ(card->lbl_detail->text(), QStringLiteral("Tác vụ đã dừng hoặc gặp lỗi!"));
      EXPECT_TRUE(card->album_link.isEmpty());
    }
  }
}

// The card takes the status from its job: a backend that refuses the
// publish with 401 reads as an expired sign-in.
TEST_F(UploadPageTest, AFailedJobTellsItsCardTheStatus) {
  emu_->add_fault(Fault::error(401, "unauthorized").on("/api/sync-album"));
  // The emulator serves Drive and the backend on one host; Google's is another.
  page->google_api_host = QStringLiteral("www.googleapis.com");
  UploadTaskCard *card = queue_album(QStringLiteral("Hết phiên"), 1);
  QTRY_VERIFY_WITH_TIMEOUT(page->current_task == nullptr, 30000);
  EXPECT_EQ(card->lbl_status->text(), QStringLiteral("Phiên đăng nhập Google đã hết hạn."));
  EXPECT_EQ(card->worker->failure().status, 401);
}

TEST_F(UploadPageTest, HasFinalCountsOnlyJpegAndPngInTheFinalFolder) {
  struct Case {
    const char *name;
    QStringList files;
    bool has_final;
  };
  const Case cases[] = {
      {"OnlyWebp", {QStringLiteral("a.webp"), QStringLiteral("b.WEBP")}, false},
      {"UpperCaseJpg", {QStringLiteral("a.webp"), QStringLiteral("B.JPG")}, true},
      {"Empty", {}, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const QString folder = make_folder(QStringLiteral("final-%1").arg(QString::fromLatin1(c.name)), 0, c.files);
    auto card = idle_card(folder);
    QSignalSpy uploaded(page.get(), &UploadPage::album_uploaded);
    card->on_finished(true, QStringLiteral("Hoàn tất trong 1s • https://gallery.example/?id=abc"));
    ASSERT_EQ(uploaded.count(), 1);
    EXPECT_EQ(uploaded.at(0).at(0).toLongLong(), 42);
    EXPECT_TRUE(uploaded.at(0).at(1).toBool());
    EXPECT_EQ(uploaded.at(0).at(2).toBool(), c.has_final);
  }
  // A final folder that is gone holds no photo either.
  EXPECT_FALSE(folder_has_photo(dir.filePath(QStringLiteral("missing"))));
}

TEST_F(UploadPageTest, CleanUpKeepsOnlyTheRunningCard) {
  UploadTaskCard *finished = queue_album(QStringLiteral("Xong"), 1);
  QTRY_VERIFY_WITH_TIMEOUT(page->current_task == nullptr, test::PATIENCE_MS);
  QTRY_VERIFY_WITH_TIMEOUT(!finished->is_running(), test::PATIENCE_MS);

  // Hold the next job in its first Drive request.
  emu_->add_fault(Fault::slow(std::chrono::milliseconds(1500)).on("/drive/v3/files").times(1));
  UploadTaskCard *running = queue_album(QStringLiteral("Chạy"), 1);
  UploadTaskCard *waiting_a = queue_album(QStringLiteral("Chờ A"), 1);
  UploadTaskCard *waiting_b = queue_album(QStringLiteral("Chờ B"), 1);
  QPointer<UploadTaskCard> history = page->add_history_task(QStringLiteral("Lọc ảnh"), QStringLiteral("2 ảnh"));
  // History cards go on top, upload cards below.
  EXPECT_EQ(page->cards().first(), history.data());
  EXPECT_EQ(history->lbl_status->text(), QStringLiteral("Hoàn thành"));
  EXPECT_EQ(history->progress->value(), 100);
  ASSERT_TRUE(running->is_running());

  QSignalSpy removed(page.get(), &UploadPage::card_removed);
  QTest::mouseClick(page->btn_clear, Qt::LeftButton);
  EXPECT_EQ(page->cards(), (QList<UploadTaskCard *>{running}));
  EXPECT_EQ(removed.count(), 4);
  EXPECT_FALSE(page->has_card(history));
  EXPECT_TRUE(page->queued().isEmpty());
  QTRY_VERIFY_WITH_TIMEOUT(history.isNull(), test::PATIENCE_MS);

  // The removed waiting cards never run; their albums stay marked as uploading.
  QSignalSpy uploaded(page.get(), &UploadPage::album_uploaded);
  QTRY_VERIFY_WITH_TIMEOUT(page->current_task == nullptr, test::PATIENCE_MS);
  EXPECT_EQ(uploaded.count(), 1);
  EXPECT_EQ(state.uploading_albums.size(), 2);
  Q_UNUSED(waiting_a);
  Q_UNUSED(waiting_b);
}

TEST_F(UploadPageTest, ANewCardBelowTheVisibleAreaIsScrolledIntoView) {
  page->resize(900, 420);
  page->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(page.get()));
  auto *scroll = page->findChild<QScrollArea *>();
  ASSERT_NE(scroll, nullptr);
  for (int i = 0; i < 5; ++i) page->add_history_task(QStringLiteral("Lọc ảnh %1").arg(i), QStringLiteral("2 ảnh"));
  QCoreApplication::processEvents();
  scroll->verticalScrollBar()->setValue(0);

  UploadTaskCard *card = queue_album(QStringLiteral("Cuối"), 1);
  QTRY_VERIFY_WITH_TIMEOUT(scroll->verticalScrollBar()->value() > 0, test::PATIENCE_MS);
  const QRect shown(scroll->viewport()->mapToGlobal(QPoint(0, 0)), scroll->viewport()->size());
  const QRect at(card->mapToGlobal(QPoint(0, 0)), card->size());
  EXPECT_TRUE(shown.contains(at)) << "card not in view";
  QTRY_VERIFY_WITH_TIMEOUT(page->current_task == nullptr, test::PATIENCE_MS);

  // Added while the page is hidden: in view when it is shown again.
  page->hide();
  scroll->verticalScrollBar()->setValue(0);
  UploadTaskCard *later = queue_album(QStringLiteral("Sau"), 1);
  page->show();
  QTRY_VERIFY_WITH_TIMEOUT(QRect(scroll->viewport()->mapToGlobal(QPoint(0, 0)), scroll->viewport()->size())
                               .contains(QRect(later->mapToGlobal(QPoint(0, 0)), later->size())),
                           test::PATIENCE_MS);
  QTRY_VERIFY_WITH_TIMEOUT(page->current_task == nullptr, test::PATIENCE_MS);
}

TEST_F(UploadPageTest, UnstoredFolderIdsAreSaidOnTheCardAndTheJobGoesOn) {
  refuse_updates_of(QStringLiteral("drive_album_folder_id"));
  QSignalSpy uploaded(page.get(), &UploadPage::album_uploaded);
  UploadTaskCard *card = queue_album(QStringLiteral("Khóa"), 1);
  QTRY_VERIFY_WITH_TIMEOUT(page->current_task == nullptr, test::PATIENCE_MS);
  EXPECT_EQ(uploaded.count(), 1);
  EXPECT_TRUE(card->lbl_sub->text().contains(QStringLiteral("Chưa lưu được mã thư mục Drive")));
  EXPECT_EQ(db->get_drive_folder_ids(card->album_aid), DriveFolderIds{});
}

TEST_F(UploadPageTest, QuittingMidUploadCancelsAndWaitsABoundedTime) {
  // A request the server holds until after the quit: the job breaks it off
  // rather than waiting it out, and ends within the wait.
  emu_->add_fault(Fault::gate().on("/drive/"));
  QPointer<UploadTaskCard> card = queue_album(QStringLiteral("Thoát"), 3);
  ASSERT_TRUE(card->is_running());
  ASSERT_TRUE(emu_->wait_for_held(1, test::PATIENCE));
  QPointer<UploaderThread> job = card->worker;
  const int abandoned = UploadPage::abandoned_jobs();
  // As the destructor does, with a wait no loaded machine outlasts.
  page->shutdown_uploads(test::PATIENCE_MS);
  page.reset();
  EXPECT_TRUE(job.isNull());
  EXPECT_EQ(UploadPage::abandoned_jobs(), abandoned);
  emu_->open_gates();
  // The catalog row is whole: readable, ids either all stored or none.
  EXPECT_NO_THROW(db->get_all());

  // A job that no abort reaches (held before its first request) outlasts the
  // wait: it is left to itself, not destroyed.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  UploadServices held = emulator_services(*emu_);
  held.make_drive = [inner = held.make_drive, released] {
    released.wait();
    return inner();
  };
  page = std::make_unique<UploadPage>(*db, state, held);
  card = queue_album(QStringLiteral("Kẹt"), 1);
  job = card->worker;
  page->shutdown_uploads(100);
  EXPECT_EQ(UploadPage::abandoned_jobs(), abandoned + 1);
  EXPECT_EQ(card->worker, nullptr);
  page.reset();
  ASSERT_FALSE(job.isNull());
  EXPECT_TRUE(job->abort_requested());
  release.set_value();
  EXPECT_TRUE(job->wait(test::PATIENCE_MS));
  delete job.data();
}

// The triggers inside a main window, as the detail view and the timer use them.
class UploadTriggersTest : public UploadFixture {
 protected:
  void SetUp() override {
    UploadFixture::SetUp();
    test::use_emulator_backend(*emu_);
  }
  void TearDown() override {
    w.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    test::forget_emulator_backend();
  }

  void make_window() {
    w = std::make_unique<MainWindow>(dir.path(), TrayHooks{}, clock);
    w->upload_page->set_services(emulator_services(*emu_));
    w->upload_page->google_api_host = google_api_host_of(QString::fromStdString(emu_->drive_api()));
  }

  // Albums 1..n, all marked uploaded except those in `pending`.
  void add_albums(int n, const QList<int> &pending) {
    DBManager db(dir.path());
    for (int i = 1; i <= n; ++i) {
      const std::int64_t id = add_album(db, QStringLiteral("Album %1").arg(i), 1);
      ASSERT_EQ(id, i);
      if (!pending.contains(i)) db.mark_drive_uploaded(id, 1, 0, QStringLiteral("01/01/2025 10:00"));
    }
  }

  std::int64_t running_album() const {
    return w->upload_page->current_task != nullptr ? w->upload_page->current_task->album_aid : 0;
  }

  void wait_idle() { QTRY_VERIFY_WITH_TIMEOUT(w->upload_page->current_task == nullptr, test::PATIENCE_MS); }

  // The album's card on the dashboard, after a reload.
  AlbumCard *album_card(std::int64_t aid) {
    w->switch_tab(0);
    w->force_reload_albums();
    QCoreApplication::processEvents();
    return shown_card(aid);
  }

  // The album's card the grid shows now, without a reload: a card held from
  // before may be of an earlier build (the window's first resize reloads the
  // grid, late on a loaded machine), hidden and waiting for its deletion.
  AlbumCard *shown_card(std::int64_t aid) const {
    for (AlbumCard *card : w->container->findChildren<AlbumCard *>()) {
      if (card->isVisible() && card->aid() == aid) return card;
    }
    return nullptr;
  }

  ManualClock clock;
  std::unique_ptr<MainWindow> w;
};

TEST_F(UploadTriggersTest, AutomaticSyncTakesOnlyTheNewestPendingAlbum) {
  add_albums(9, {7, 9});
  make_window();
  w->switch_tab(0);
  w->auto_sync_drive_albums();  // off: nothing
  EXPECT_EQ(running_album(), 0);

  w->state.auto_sync_drive = true;
  w->auto_sync_drive_albums();
  EXPECT_EQ(running_album(), 9);
  EXPECT_TRUE(w->state.uploading_albums.contains(*record_of(*w->db, 9).public_id));
  // The automatic start leaves the shown page alone.
  EXPECT_EQ(w->stack->currentIndex(), 0);
  // A tick while the page is busy queues nothing more.
  w->auto_sync_drive_albums();
  EXPECT_EQ(w->upload_page->cards().size(), 1);
  wait_idle();
  QTRY_COMPARE_WITH_TIMEOUT(record_of(*w->db, 9).drive_original_uploaded.value_or(0), 1, test::PATIENCE_MS);

  w->auto_sync_drive_albums();
  EXPECT_EQ(running_album(), 7);
  wait_idle();
  w->auto_sync_drive_albums();
  EXPECT_EQ(w->upload_page->cards().size(), 2);
  EXPECT_FALSE(w->auto_drive_sync_running);
}

TEST_F(UploadTriggersTest, AnAlbumThatCannotBeQueuedNeverHoldsUpTheOthers) {
  add_albums(9, {5, 7, 9});
  make_window();
  w->state.auto_sync_drive = true;
  const AlbumRecord newest = record_of(*w->db, 9);

  // Its folder is gone: the next pending album goes instead, and its card
  // says the folder is missing rather than "0 ảnh".
  const QString moved = *newest.path + QStringLiteral("-moved");
  ASSERT_TRUE(QDir().rename(*newest.path, moved));
  w->auto_sync_drive_albums();
  EXPECT_EQ(running_album(), 7);
  wait_idle();
  AlbumCard *missing = album_card(9);
  ASSERT_NE(missing, nullptr);
  EXPECT_TRUE(missing->sub_text().startsWith(QStringLiteral("Thư mục album không còn  •  ")))
      << missing->sub_text().toStdString();

  // Back, but failing (no photo it can send): it fails, then waits, and the
  // older album goes meanwhile.
  ASSERT_TRUE(QDir().rename(moved, *newest.path));
  QFile::remove(*newest.path + QStringLiteral("/img0.jpg"));
  test::write_file(*newest.path + QStringLiteral("/only.webp"));
  w->auto_sync_drive_albums();
  EXPECT_EQ(running_album(), 9);
  wait_idle();
  UploadTaskCard *failed = w->upload_page->cards().last();
  EXPECT_EQ(failed->lbl_status->text(), QStringLiteral("Không có file ảnh để upload."));
  w->auto_sync_drive_albums();
  EXPECT_EQ(running_album(), 5);
  wait_idle();
  const qsizetype cards = w->upload_page->cards().size();

  // Only the failing album is left: 30 s, then 60 s between its tries, on
  // the card it already has.
  for (const auto wait : {std::chrono::seconds(30), std::chrono::seconds(60)}) {
    clock.advance(wait - std::chrono::seconds(1));
    w->auto_sync_drive_albums();
    EXPECT_EQ(running_album(), 0);
    clock.advance(std::chrono::seconds(1));
    w->auto_sync_drive_albums();
    EXPECT_EQ(running_album(), 9);
    EXPECT_EQ(w->upload_page->current_task, failed);
    wait_idle();
    EXPECT_EQ(failed->lbl_status->text(), QStringLiteral("Không có file ảnh để upload."));
    EXPECT_EQ(failed->progress->property("failed").toString(), QStringLiteral("true"));
  }
  EXPECT_EQ(w->upload_page->cards().size(), cards);
  EXPECT_EQ(w->upload_page->cards().last(), failed);
  EXPECT_EQ(w->upload_triggers()->backoff().wait_of(9), std::chrono::seconds(120));

  // A photo put in ends the wait at once; the upload succeeds.
  w->auto_sync_drive_albums();
  EXPECT_EQ(running_album(), 0);
  QImage(8, 8, QImage::Format_RGB888).save(*newest.path + QStringLiteral("/fixed.jpg"));
  w->auto_sync_drive_albums();
  EXPECT_EQ(running_album(), 9);
  wait_idle();
  EXPECT_EQ(failed->lbl_detail->text(), QStringLiteral("Hoàn Tất!"));
  QTRY_COMPARE_WITH_TIMEOUT(record_of(*w->db, 9).drive_original_uploaded.value_or(0), 1, test::PATIENCE_MS);
  EXPECT_FALSE(w->upload_triggers()->backoff().wait_of(9).has_value());
  w->auto_sync_drive_albums();
  EXPECT_EQ(running_album(), 0);

  // Already uploading (a card "Dọn Dẹp" removed while waiting): skipped too.
  DBManager(dir.path()).mark_drive_uploaded(5, 0, 0, QString());
  w->state.uploading_albums.insert(*record_of(*w->db, 5).public_id);
  w->auto_sync_drive_albums();
  EXPECT_EQ(running_album(), 0);
}

TEST_F(UploadTriggersTest, ThePressOfTheButtonEndsTheWaitOfAFailingAlbum) {
  add_albums(1, {1});
  make_window();
  const AlbumRecord album = record_of(*w->db, 1);
  QFile::remove(*album.path + QStringLiteral("/img0.jpg"));
  w->state.auto_sync_drive = true;
  w->auto_sync_drive_albums();
  wait_idle();
  ASSERT_TRUE(w->upload_triggers()->backoff().wait_of(1).has_value());
  w->on_auto_sync_changed(false);
  w->open_album_detail(album);
  QImage(8, 8, QImage::Format_RGB888).save(*album.path + QStringLiteral("/img0.jpg"));
  QTest::mouseClick(w->btn_updrive, Qt::LeftButton);
  EXPECT_FALSE(w->upload_triggers()->backoff().wait_of(1).has_value());
  EXPECT_EQ(running_album(), 1);
  wait_idle();
}

TEST_F(UploadTriggersTest, AnUploadCutShortIsTakenUpAtTheNextStartOrShownUnfinished) {
  add_albums(2, {2});
  make_window();
  // A new upload of album 1, held in a request when the program ends.
  emu_->add_fault(Fault::slow(std::chrono::milliseconds(800)).on("/drive/v3/files").times(1));
  w->open_album_detail(record_of(*w->db, 1));
  QTest::mouseClick(w->btn_updrive, Qt::LeftButton);
  ASSERT_EQ(running_album(), 1);
  w.reset();

  // Automatic sync off: nothing starts, and the card says it is unfinished.
  make_window();
  AlbumCard *card = album_card(1);
  ASSERT_NE(card, nullptr);
  EXPECT_EQ(card->drive_badge_text(), QStringLiteral(" ☁ Upload dở dang "));
  EXPECT_EQ(running_album(), 0);
  w.reset();

  // On: taken up at once, before the newer pending album.
  DBManager(dir.path()).set_app_setting(QStringLiteral("auto_sync_drive"), QStringLiteral("1"));
  make_window();
  QTRY_COMPARE_WITH_TIMEOUT(running_album(), 1, test::PATIENCE_MS);
  wait_idle();
  EXPECT_FALSE(DBManager(dir.path()).album_upload_states().value(1).upload_unfinished);
  card = album_card(1);
  ASSERT_NE(card, nullptr);
  EXPECT_EQ(card->drive_badge_text(), QStringLiteral(" ☁ Đã up ảnh gốc "));
}

TEST_F(UploadTriggersTest, PhotosThatCannotBeSentAreNamedAndNotRetriedUntilTheyChange) {
  add_albums(2, {});
  AlbumRecord broken;
  const QString finals = dir.filePath(QStringLiteral("finals-of-1"));
  {
    DBManager db(dir.path());
    broken = record_of(db, 2);
    test::write_file(*broken.path + QStringLiteral("/empty.jpg"), QByteArray());
    QFile::link(dir.filePath(QStringLiteral("gone.jpg")), *broken.path + QStringLiteral("/dangling.jpg"));
    db.set_unsendable_photos(2, encode_unsendable(scan_photo_folder(*broken.path).unsendable));
    // Album 1: originals on Drive, a final folder chosen but still empty.
    QDir().mkpath(finals);
    db.set_final_folder(1, finals, 0);
  }
  make_window();
  w->state.auto_sync_drive = true;
  AlbumCard *card = album_card(2);
  ASSERT_NE(card, nullptr);
  EXPECT_EQ(card->note_text(), QStringLiteral("1 ảnh rỗng, 1 ảnh không đọc được"));

  // Neither is queued: album 1 has every photo it holds on Drive, and album
  // 2's photos are as they were.
  w->auto_sync_drive_albums();
  w->auto_sync_drive_albums();
  EXPECT_EQ(running_album(), 0);
  EXPECT_TRUE(w->upload_page->cards().isEmpty());

  // The empty photo is filled: album 2 goes once, and its card names only
  // the dangling link.
  test::write_file(*broken.path + QStringLiteral("/empty.jpg"), "now a photo");
  w->auto_sync_drive_albums();
  EXPECT_EQ(running_album(), 2);
  wait_idle();
  w->auto_sync_drive_albums();
  EXPECT_EQ(running_album(), 0);
  card = album_card(2);
  ASSERT_NE(card, nullptr);
  EXPECT_EQ(card->note_text(), QStringLiteral("1 ảnh không đọc được"));

  // A photo lands in album 1's final folder: it has something to send again.
  QImage(8, 8, QImage::Format_RGB888).save(finals + QStringLiteral("/f1.jpg"));
  w->auto_sync_drive_albums();
  EXPECT_EQ(running_album(), 1);
  wait_idle();
  QTRY_COMPARE_WITH_TIMEOUT(record_of(*w->db, 1).drive_final_uploaded.value_or(0), 1, test::PATIENCE_MS);
}

// What the job could not send reaches the catalog and the album card; the
// album counts as uploaded and the automatic sync leaves it alone.
TEST_F(UploadTriggersTest, AnUploadWithAnEmptyPhotoSucceedsNamesItAndIsNotTakenAgain) {
  add_albums(1, {1});
  make_window();
  const AlbumRecord album = record_of(*w->db, 1);
  test::write_file(*album.path + QStringLiteral("/empty.jpg"), QByteArray());
  w->state.auto_sync_drive = true;
  w->auto_sync_drive_albums();
  ASSERT_EQ(running_album(), 1);
  UploadTaskCard *task = w->upload_page->current_task;
  wait_idle();
  EXPECT_TRUE(task->lbl_status->text().contains(QStringLiteral(" • Không gửi được: 1 ảnh rỗng • ")))
      << task->lbl_status->text().toStdString();
  EXPECT_FALSE(task->album_link.isEmpty());
  EXPECT_EQ(record_of(*w->db, 1).drive_original_uploaded.value_or(0), 1);
  const auto stored = decode_unsendable(w->db->album_upload_states().value(1).unsendable);
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].name, QStringLiteral("empty.jpg"));
  EXPECT_EQ(stored[0].problem, PhotoProblem::Empty);
  AlbumCard *card = album_card(1);
  ASSERT_NE(card, nullptr);
  EXPECT_EQ(card->note_text(), QStringLiteral("1 ảnh rỗng"));
  w->auto_sync_drive_albums();
  EXPECT_EQ(running_album(), 0);
}

// A photo exported again over itself moves neither the album's count nor
// its folder's times; the record of what its upload sent tells.
TEST_F(UploadTriggersTest, AnAlbumChangedSinceItsUploadShowsPendingAndIsTakenByTheAutomaticSync) {
  add_albums(3, {});
  const auto photo_of = [&](std::int64_t id) {
    DBManager db(dir.path());
    return *record_of(db, id).path + QStringLiteral("/img0.jpg");
  };
  const auto sent_as_now = [&](std::int64_t id) {
    const QFileInfo info(photo_of(id));
    return SentPhoto{info.absolutePath(), info.fileName(), info.size(), info.lastModified().toSecsSinceEpoch()};
  };
  {
    // Albums 2 and 3 were uploaded with the record kept; album 1 before it was.
    DBManager db(dir.path());
    db.record_sent_photos(2, {sent_as_now(2)});
    db.record_sent_photos(3, {sent_as_now(3)});
  }
  make_window();
  w->auto_drive_sync_timer->stop();  // the test's own ticks only
  UploadChangeWatch *watch = w->upload_change_watch();
  QTRY_VERIFY_WITH_TIMEOUT(!watch->busy(), test::PATIENCE_MS);
  EXPECT_TRUE(w->state.changed_albums.isEmpty());
  AlbumCard *card = album_card(2);
  ASSERT_NE(card, nullptr);
  EXPECT_EQ(card->drive_badge_text(), QStringLiteral(" ☁ Đã up ảnh gốc "));

  // Album 2's photo and album 1's are exported again; album 3's is deleted.
  QImage edited(16, 12, QImage::Format_RGB888);
  edited.fill(QColor(0xC0, 0x40, 0x20));
  ASSERT_TRUE(edited.save(photo_of(2), "PNG"));  // another size, whatever the encoder
  ASSERT_TRUE(edited.save(photo_of(1), "PNG"));
  ASSERT_TRUE(QFile::remove(photo_of(3)));

  // A tick looks, off the window's thread; with the sync off nothing goes.
  QSignalSpy checked(watch, &UploadChangeWatch::checked);
  w->auto_sync_drive_albums();
  ASSERT_TRUE(checked.wait(test::PATIENCE_MS));
  EXPECT_EQ(w->state.changed_albums.keys(), QList<qint64>{2});
  EXPECT_EQ(running_album(), 0);
  QCoreApplication::processEvents();
  // Shown as not fully on Drive, as before its upload, at once and after a reload.
  card = shown_card(2);
  ASSERT_NE(card, nullptr);
  EXPECT_EQ(card->drive_badge_text(), QStringLiteral(" ☁ Chưa up Drive "));
  card = album_card(2);
  ASSERT_NE(card, nullptr);
  EXPECT_EQ(card->drive_badge_text(), QStringLiteral(" ☁ Chưa up Drive "));
  for (const std::int64_t other : {1, 3}) {
    AlbumCard *other_card = album_card(other);
    ASSERT_NE(other_card, nullptr);
    EXPECT_EQ(other_card->drive_badge_text(), QStringLiteral(" ☁ Đã up ảnh gốc ")) << other;
  }

  // The sync on: the changed album goes; no other is pending.
  w->state.auto_sync_drive = true;
  w->auto_sync_drive_albums();
  EXPECT_EQ(running_album(), 2);
  wait_idle();

  // Its next upload's record says what Drive holds now: not pending any more.
  w->db->record_sent_photos(2, {sent_as_now(2)});
  Q_EMIT w->upload_page->sent_photos_recorded(2);
  EXPECT_TRUE(w->state.changed_albums.isEmpty());
  QTRY_VERIFY_WITH_TIMEOUT(!watch->busy(), test::PATIENCE_MS);
  EXPECT_TRUE(w->state.changed_albums.isEmpty());
  EXPECT_EQ(album_card(2)->drive_badge_text(), QStringLiteral(" ☁ Đã up ảnh gốc "));
  w->auto_sync_drive_albums();
  QTRY_VERIFY_WITH_TIMEOUT(!watch->busy(), test::PATIENCE_MS);
  EXPECT_EQ(running_album(), 0);
}

// End to end with the real job: what an upload sent is recorded; a photo
// exported again afterwards makes the album pending, and the automatic sync
// replaces that photo in place (same Drive file, same link) with its new bytes.
TEST_F(UploadTriggersTest, AnAlbumChangedAfterItsUploadIsShownPendingAndTheSyncReplacesThePhotoInPlace) {
  add_albums(1, {1});
  make_window();
  w->auto_drive_sync_timer->stop();  // the test's own ticks only
  UploadChangeWatch *watch = w->upload_change_watch();
  w->state.auto_sync_drive = true;
  w->auto_sync_drive_albums();
  ASSERT_EQ(running_album(), 1);
  wait_idle();
  const QString photo = *record_of(*w->db, 1).path + QStringLiteral("/img0.jpg");
  ASSERT_EQ(w->db->sent_photos(1).size(), 1u);
  // The emulator serves the whole suite: the album's own originals folder.
  const std::string folder = record_of(*w->db, 1).drive_original_folder_id.value_or(QString()).toStdString();
  ASSERT_FALSE(folder.empty());
  const auto on_drive = [&] {
    std::vector<emulator::DriveFileInfo> found;
    for (const auto &f : emu_->drive_files()) {
      if (!f.trashed && f.parents == std::vector<std::string>{folder}) found.push_back(f);
    }
    return found;
  };
  ASSERT_EQ(on_drive().size(), 1u);
  const std::string id = on_drive().front().id;
  const auto published = emu_->album(record_of(*w->db, 1).public_id->toStdString());
  ASSERT_TRUE(published);
  const nlohmann::json links = (*published)["images"];
  QTRY_VERIFY_WITH_TIMEOUT(!watch->busy(), test::PATIENCE_MS);
  EXPECT_TRUE(w->state.changed_albums.isEmpty());

  // Exported again (another size); the sync off while the card is looked at.
  w->state.auto_sync_drive = false;
  QImage edited(16, 12, QImage::Format_RGB888);
  edited.fill(QColor(0xC0, 0x40, 0x20));
  ASSERT_TRUE(edited.save(photo, "PNG"));
  QSignalSpy checked(watch, &UploadChangeWatch::checked);
  w->auto_sync_drive_albums();
  ASSERT_TRUE(checked.wait(test::PATIENCE_MS));
  EXPECT_EQ(w->state.changed_albums.keys(), QList<qint64>{1});
  AlbumCard *card = album_card(1);
  ASSERT_NE(card, nullptr);
  EXPECT_EQ(card->drive_badge_text(), QStringLiteral(" ☁ Chưa up Drive "));

  w->state.auto_sync_drive = true;
  w->auto_sync_drive_albums();
  ASSERT_EQ(running_album(), 1);
  wait_idle();
  ASSERT_EQ(on_drive().size(), 1u);
  EXPECT_EQ(on_drive().front().id, id);
  QFile local(photo);
  ASSERT_TRUE(local.open(QIODevice::ReadOnly));
  EXPECT_EQ(emu_->drive_content(id), local.readAll().toStdString());
  EXPECT_EQ((*emu_->album(record_of(*w->db, 1).public_id->toStdString()))["images"], links);
  // Its record now says what Drive holds: not pending, nothing more to take.
  QTRY_VERIFY_WITH_TIMEOUT(!watch->busy(), test::PATIENCE_MS);
  EXPECT_TRUE(w->state.changed_albums.isEmpty());
  w->auto_sync_drive_albums();
  QTRY_VERIFY_WITH_TIMEOUT(!watch->busy(), test::PATIENCE_MS);
  EXPECT_TRUE(w->state.changed_albums.isEmpty());
  EXPECT_EQ(running_album(), 0);
  EXPECT_EQ(album_card(1)->drive_badge_text(), QStringLiteral(" ☁ Đã up ảnh gốc "));
}

// A Drive folder id two albums hold is handed to the job as not to be
// trusted; one album's own id is not.
TEST_F(UploadTriggersTest, AStoredFolderIdTwoAlbumsHoldReachesTheJobAsShared) {
  add_albums(3, {1, 2, 3});
  {
    DBManager db(dir.path());
    db.set_drive_folder_ids(1, DriveFolderIds{QStringLiteral("shared"), QStringLiteral("o"), QStringLiteral("f")});
    db.set_drive_folder_ids(2, DriveFolderIds{QStringLiteral("shared"), QStringLiteral("o"), QStringLiteral("f")});
    db.set_drive_folder_ids(3, DriveFolderIds{QStringLiteral("own"), QStringLiteral("o3"), QStringLiteral("f3")});
  }
  make_window();
  for (const std::int64_t aid : {1, 3}) {
    SCOPED_TRACE(aid);
    w->open_album_detail(record_of(*w->db, aid));
    QTest::mouseClick(w->btn_updrive, Qt::LeftButton);
    ASSERT_EQ(running_album(), aid);
    const UploadJobInput &input = w->upload_page->current_task->worker->input();
    EXPECT_EQ(input.drive_album_folder_shared, aid == 1);
    wait_idle();
  }
}

TEST_F(UploadTriggersTest, ManualStartShowsTheProgressPageAndSuccessMarksTheAlbum) {
  add_albums(1, {1});
  make_window();
  w->switch_tab(0);
  w->upload_triggers()->now = [] { return QDateTime(QDate(2025, 7, 3), QTime(9, 5)); };
  w->open_album_detail(record_of(*w->db, 1));
  EXPECT_FALSE(w->btn_updrive->isHidden());

  QTest::mouseClick(w->btn_updrive, Qt::LeftButton);
  EXPECT_EQ(running_album(), 1);
  EXPECT_EQ(w->stack->currentIndex(), 2);
  EXPECT_EQ(w->_current_tab, 3);
  wait_idle();

  const AlbumRecord marked = record_of(*w->db, 1);
  EXPECT_EQ(marked.drive_original_uploaded.value_or(0), 1);
  EXPECT_EQ(marked.drive_final_uploaded.value_or(-1), 0);
  EXPECT_EQ(marked.last_drive_sync.value_or(QString()), QStringLiteral("03/07/2025 09:05"));
  // The grid reloads with the album's new Drive badge.
  w->switch_tab(0);
  QTRY_VERIFY_WITH_TIMEOUT(!w->container->findChildren<AlbumCard *>().isEmpty(), test::PATIENCE_MS);
  QTRY_COMPARE_WITH_TIMEOUT(w->container->findChildren<AlbumCard *>().first()->drive_badge_text(),
                            QStringLiteral(" ☁ Đã up ảnh gốc "), test::PATIENCE_MS);

  // Switching the automatic sync on hides the button and stores the switch.
  w->on_auto_sync_changed(true);
  EXPECT_TRUE(w->btn_updrive->isHidden());
  EXPECT_EQ(w->db->get_app_setting(QStringLiteral("auto_sync_drive")).value_or(QString()), QStringLiteral("1"));
  w->on_auto_sync_changed(false);
  EXPECT_FALSE(w->btn_updrive->isHidden());
}

TEST_F(UploadTriggersTest, SwitchingAutoSyncOnStartsAPendingAlbumAtOnceAndClosingStopsIt) {
  add_albums(2, {2});
  make_window();
  // Hold the job in a request, then end the program the way every exit does.
  emu_->add_fault(Fault::slow(std::chrono::milliseconds(500)).on("/drive/v3/files").times(1));
  w->on_auto_sync_changed(true);
  EXPECT_EQ(running_album(), 2);
  QPointer<UploaderThread> job = w->upload_page->current_task->worker;
  const int abandoned = UploadPage::abandoned_jobs();
  // As closing does, with a wait no loaded machine outlasts.
  w->upload_page->shutdown_uploads(test::PATIENCE_MS);
  w.reset();
  EXPECT_TRUE(job.isNull());
  EXPECT_EQ(UploadPage::abandoned_jobs(), abandoned);
  // Nothing was marked: the album is still pending for the next start.
  DBManager db(dir.path());
  ASSERT_TRUE(db.next_album_to_sync().has_value());
  EXPECT_EQ(db.next_album_to_sync()->id, 2);
}

TEST_F(UploadTriggersTest, AnUnwritableCatalogLeavesTheAlbumPending) {
  add_albums(1, {1});
  make_window();
  refuse_updates_of(QStringLiteral("drive_original_uploaded"));
  w->mark_album_drive_uploaded(1, true, false);
  EXPECT_TRUE(w->status_msg->text().startsWith(QStringLiteral("Không lưu được trạng thái Drive của album")));
  const std::optional<DriveSyncCandidate> next = w->db->next_album_to_sync();
  ASSERT_TRUE(next.has_value());
  EXPECT_EQ(next->id, 1);
}

}  // namespace
