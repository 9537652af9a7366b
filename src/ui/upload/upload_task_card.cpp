/*
 * Builds the cards of the upload page and drives each upload card's UploaderThread. An upload card
 * creates its job in make_worker and starts it when the page calls start_upload. Progress, folder
 * ids and the job's end come back through queued connections. on_finished stores what the job
 * reports in the catalog through the page, emits the page's album signals and then task_done,
 * which the page uses to advance its queue. requeue reuses a finished card for a new job. History
 * cards have no job and show only a finished line. short_failure_text turns a failure into a short
 * status line.
 */
#include "ui/upload/upload_task_card.h"

#include "core/photos/folder_listing.h"
#include "core/photos/sendable_photos.h"
#include "ui/upload/upload_page.h"

#include <QClipboard>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

#include <cstdio>
#include <exception>
#include <utility>

namespace kestrin::ui {

namespace {

// The failed property set by set_failed_look selects the red chunk rule at the end instead of the
// gradient.
const QString UPLOAD_CARD_STYLE = QStringLiteral(
    "#UploadTaskCard { background: #18181B; border-radius: 18px; border: 1px solid rgba(255,255,255,0.06); }"
    "#UploadTaskCard:hover { border: 1px solid rgba(255,255,255,0.12); }"
    "QLabel { border: none; background: transparent; }"
    "#TaskTitle { color: #FAFAFA; font-size: 14px; font-weight: 900; }"
    "#TaskSub { color: #71717A; font-size: 11px; font-weight: 600; }"
    "#TaskStatus { color: #F4F4F5; font-size: 12px; font-weight: 800; }"
    "#TaskDetail { color: #A1A1AA; font-size: 11px; font-weight: 500; }"
    "#CancelBtn { background: rgba(239,68,68,0.12); color: #FCA5A5; border: 1px solid rgba(239,68,68,0.35); "
    "border-radius: 10px; padding: 5px 12px; font-size: 12px; font-weight: 800; }"
    "#CancelBtn:hover { background: rgba(239,68,68,0.22); color: #FEE2E2; }"
    "#CancelBtn:disabled { background: #27272A; color: #71717A; border: 1px solid #3F3F46; }"
    "#CopyBtn { background: rgba(16,185,129,0.14); color: #34D399; border: 1px solid rgba(16,185,129,0.32); "
    "border-radius: 10px; padding: 5px 12px; font-size: 12px; font-weight: 800; }"
    "#CopyBtn:hover { background: rgba(16,185,129,0.24); color: #A7F3D0; }"
    "#RemoveBtn { background: rgba(255,255,255,0.06); color: #A1A1AA; border: 1px solid rgba(255,255,255,0.10); "
    "border-radius: 14px; font-size: 18px; font-weight: 900; }"
    "#RemoveBtn:hover { background: rgba(239,68,68,0.20); color: #FCA5A5; border: 1px solid rgba(239,68,68,0.35); }"
    "QProgressBar { border: none; background: #27272A; border-radius: 7px; height: 14px; }"
    "QProgressBar::chunk { background: qlineargradient(x1:0, y1:0, x2:1, y2:0, stop:0 #8B5CF6, stop:1 #6366F1); "
    "border-radius: 7px; }"
    "QProgressBar[failed=\"true\"]::chunk { background: #EF4444; border-radius: 7px; }");

const QString HISTORY_CARD_STYLE = QStringLiteral(
    "#UploadTaskCard { background: #18181B; border-radius: 18px; border: 1px solid rgba(255,255,255,0.06); }"
    "QLabel { color: #FAFAFA; background: transparent; }"
    "#TaskTitle { color: #FAFAFA; font-size: 14px; font-weight: 900; }"
    "#TaskSub { color: #A1A1AA; font-size: 11px; font-weight: 600; }"
    "#TaskStatus { color: #F4F4F5; font-size: 12px; font-weight: 800; }"
    "QProgressBar { border: none; background: #27272A; border-radius: 7px; height: 14px; }"
    "QProgressBar::chunk { background: #8B5CF6; border-radius: 7px; }");

// Plain text, so an album name or message holding markup shows as typed.
QLabel *label(const QString &text, const char *object_name, QWidget *parent) {
  auto *l = new QLabel(text, parent);
  l->setObjectName(QString::fromLatin1(object_name));
  l->setTextFormat(Qt::PlainText);
  return l;
}

QProgressBar *bar(int value, QWidget *parent) {
  auto *p = new QProgressBar(parent);
  p->setRange(0, 100);
  p->setValue(value);
  p->setTextVisible(false);
  p->setFixedHeight(14);
  return p;
}

QPushButton *button(const QString &text, const char *object_name, QWidget *parent) {
  auto *b = new QPushButton(text, parent);
  b->setObjectName(QString::fromLatin1(object_name));
  b->setCursor(Qt::PointingHandCursor);
  return b;
}

}  // namespace

QString short_failure_text(const QString &message, const QString &google_api_host, const UploadFailure &failure) {
  const QString m = message.toLower();
  // Every Drive error text names Google's host, answered or not: only one
  // where no answer came says the connection is missing.
  const QString host = google_api_host.toLower();
  if (failure.no_answer && !host.isEmpty() && m.contains(host)) return QStringLiteral("Không có kết nối Internet.");
  // The reason is compared case-insensitively and before RULES, so a full Drive wins over any word
  // in the message.
  if (failure.reason.compare(QLatin1String("storageQuotaExceeded"), Qt::CaseInsensitive) == 0) {
    return QStringLiteral("Google Drive đã hết dung lượng.");
  }
  struct Rule {
    const char *words;  // null: decided by the status
    long status;
    const char *text;
  };
  // "401" and "403" are the failure's HTTP status, never digits of an
  // address, a port or a file name that the text happens to carry.
  static const Rule RULES[] = {
      {"timed out", 0, "Kết nối mạng quá chậm."},
      {nullptr, 401, "Phiên đăng nhập Google đã hết hạn."},
      {nullptr, 403, "Google Drive từ chối truy cập.vui lòng quay lại vào hôm sau"},
      {"quota", 0, "Google Drive tạm thời quá tải.vui lòng quay lại vào hôm sau"},
      {"cancelled", 0, "Đã hủy upload."},
      {"network", 0, "Không thể kết nối mạng."},
      {"ssl", 0, "Lỗi kết nối."},
  };
  // Rules are tried in order and the first hit decides. A text with both "timed out" and "network"
  // gets the slow-network line; a 401 whose text says "quota" gets the sign-in line. Words are
  // matched against the lower-cased message, so "SSL" matches too.
  for (const Rule &rule : RULES) {
    const bool hit = rule.words != nullptr ? m.contains(QLatin1String(rule.words)) : failure.status == rule.status;
    if (hit) return QString::fromUtf8(rule.text);
  }
  // No rule hit: the full message is shown unchanged.
  return message;
}

QString link_of_success_message(const QString &message) {
  // Split on the bullet character, and the link is the trimmed text after the last bullet: "A • B
  // • C" gives "C". A message without a bullet gives a null string.
  const QStringList pieces = message.split(QChar(0x2022));
  if (pieces.size() < 2) return QString();
  return pieces.last().trimmed();
}

bool folder_has_photo(const QString &folder) {
  // An empty path or one that is not a folder answers false without listing anything.
  if (folder.isEmpty() || !QFileInfo(folder).isDir()) return false;
  try {
    for (const QString &name : list_entry_names(folder)) {
      if (has_ext(name.toLower(), PHOTO_EXTS())) return true;
    }
  } catch (const std::exception &) {
    // An unreadable folder counts as holding no photo.
  }
  return false;
}

UploadTaskCard::UploadTaskCard(UploadJobInput input, UploadServices services, QWidget *parent)
    : QFrame(parent),
      album_aid(input.album_id),
      public_id(input.public_id),
      final_folder_path(input.final_folder_path) {
  setObjectName(QStringLiteral("UploadTaskCard"));
  // The fixed height keeps every upload card the same size in the list; history cards size to
  // their text.
  setFixedHeight(118);
  setStyleSheet(UPLOAD_CARD_STYLE);

  auto *v = new QVBoxLayout(this);
  v->setContentsMargins(18, 14, 18, 14);
  v->setSpacing(7);

  auto *header = new QHBoxLayout();
  header->setSpacing(10);
  auto *titles = new QVBoxLayout();
  titles->setSpacing(2);
  lbl_title = label(QStringLiteral("Album: %1").arg(input.album_name), "TaskTitle", this);
  lbl_sub = label(QStringLiteral("Ảnh Gốc + Ảnh Final → Google Drive"), "TaskSub", this);
  titles->addWidget(lbl_title);
  titles->addWidget(lbl_sub);
  header->addLayout(titles);
  header->addStretch();
  btn_cancel = button(QStringLiteral("Hủy"), "CancelBtn", this);
  btn_copy = button(QStringLiteral("Sao Chép Link"), "CopyBtn", this);
  // Copy and remove stay hidden until on_finished shows them; cancel shows until then.
  btn_copy->hide();
  btn_remove = button(QStringLiteral("×"), "RemoveBtn", this);
  btn_remove->setFixedSize(30, 30);
  btn_remove->hide();
  header->addWidget(btn_cancel);
  header->addWidget(btn_copy);
  header->addWidget(btn_remove);
  v->addLayout(header);

  progress = bar(0, this);
  v->addWidget(progress);

  auto *bottom = new QHBoxLayout();
  bottom->setSpacing(12);
  lbl_status = label(QStringLiteral("Đang chờ trong hàng đợi..."), "TaskStatus", this);
  lbl_detail = label(QStringLiteral("Album sẽ tự upload khi tới lượt."), "TaskDetail", this);
  bottom->addWidget(lbl_status);
  bottom->addStretch();
  bottom->addWidget(lbl_detail);
  v->addLayout(bottom);

  connect(btn_cancel, &QPushButton::clicked, this, &UploadTaskCard::cancel_upload);
  connect(btn_copy, &QPushButton::clicked, this, &UploadTaskCard::copy_link);
  // The × is shown only after the job has ended, when the card is no longer current, so the page
  // removes the card.
  connect(btn_remove, &QPushButton::clicked, this, [this] { Q_EMIT task_done(this); });

  // The job is made last, so its connections target a fully built card; it does not start until
  // start_upload.
  make_worker(std::move(input), std::move(services));
}

void UploadTaskCard::make_worker(UploadJobInput input, UploadServices services) {
  // Each job runs with six upload workers, whatever the input asked for.
  input.max_workers = 6;
  // Parented to the card, so it is deleted with the card after the destructor has waited for its
  // thread.
  worker = new UploaderThread(std::move(input), std::move(services), this);
  // Queued: the job emits on its own thread; the card handles everything on
  // the GUI thread, in the order of emission.
  connect(worker, &UploaderThread::progress_update, this, &UploadTaskCard::on_progress, Qt::QueuedConnection);
  connect(worker, &UploaderThread::finished, this, &UploadTaskCard::on_finished, Qt::QueuedConnection);
  connect(worker, &UploaderThread::folder_ids_ready, this, &UploadTaskCard::save_drive_folder_ids,
          Qt::QueuedConnection);
}

void UploadTaskCard::requeue(UploadJobInput input, UploadServices services) {
  // Only a finished upload card can be reused; a running card or a history card is left as it is.
  if (history_ || !finished_) return;
  if (worker != nullptr) {
    // It has emitted its end; its thread may still be returning.
    worker->wait();
    delete worker;
    worker = nullptr;
  }
  album_aid = input.album_id;
  public_id = input.public_id;
  final_folder_path = input.final_folder_path;
  lbl_title->setText(QStringLiteral("Album: %1").arg(input.album_name));
  // finished_ is cleared so the new job's on_finished is handled, and album_link is cleared so the
  // copy button holds no old link.
  finished_ = false;
  album_link.clear();
  progress->setValue(0);
  set_failed_look(false);
  lbl_status->setText(QStringLiteral("Đang chờ trong hàng đợi..."));
  lbl_detail->setText(QStringLiteral("Album sẽ tự upload khi tới lượt."));
  btn_cancel->setEnabled(true);
  btn_cancel->setText(QStringLiteral("Hủy"));
  btn_cancel->show();
  btn_copy->hide();
  btn_remove->hide();
  make_worker(std::move(input), std::move(services));
}

// History cards have no worker, so is_running is false and both quit paths of the page skip them.
UploadTaskCard::UploadTaskCard(HistoryTag, const QString &title, const QString &detail, QWidget *parent)
    : QFrame(parent), history_(true) {
  setObjectName(QStringLiteral("UploadTaskCard"));
  setStyleSheet(HISTORY_CARD_STYLE);
  auto *v = new QVBoxLayout(this);
  v->setContentsMargins(16, 14, 16, 14);
  v->setSpacing(10);
  lbl_title = label(title, "TaskTitle", this);
  lbl_sub = label(detail, "TaskSub", this);
  progress = bar(100, this);
  lbl_status = label(QStringLiteral("Hoàn thành"), "TaskStatus", this);
  v->addWidget(lbl_title);
  v->addWidget(lbl_sub);
  v->addWidget(progress);
  v->addWidget(lbl_status);
}

UploadTaskCard *UploadTaskCard::make_history(const QString &title, const QString &detail, QWidget *parent) {
  return new UploadTaskCard(HistoryTag{}, title, detail, parent);
}

UploadTaskCard::~UploadTaskCard() {
  // Never destroy a running thread: let the job drain first. The page's quit
  // path detaches a job that outlives its bounded wait before this runs.
  if (worker != nullptr && worker->isRunning()) {
    worker->cancel();
    worker->wait();
  }
}

bool UploadTaskCard::is_running() const {
  return worker != nullptr && worker->isRunning();
}

// Hands the job off: no more of its signals reach this card, and it is no longer the card's child,
// so the card's destructor neither waits for it nor deletes it. The caller receives the thread.
UploaderThread *UploadTaskCard::release_worker() {
  UploaderThread *job = worker;
  if (job == nullptr) return nullptr;
  disconnect(job, nullptr, this, nullptr);
  job->setParent(nullptr);
  worker = nullptr;
  return job;
}

void UploadTaskCard::start_upload() {
  // A released job leaves nothing to start.
  if (worker == nullptr) return;
  lbl_status->setText(QStringLiteral("Đang bắt đầu upload..."));
  lbl_detail->setText(QStringLiteral("Đang chuẩn bị Google Drive..."));
  worker->start();
}

void UploadTaskCard::cancel_upload() {
  if (worker == nullptr) return;
  // Disabled so a second click sends no second cancel; the card still ends through on_finished as
  // usual.
  btn_cancel->setEnabled(false);
  btn_cancel->setText(QStringLiteral("Đang hủy"));
  lbl_status->setText(QStringLiteral("Đang hủy..."));
  lbl_detail->setText(QStringLiteral("File đang chạy có thể hoàn tất trước khi dừng."));
  worker->cancel();
}

void UploadTaskCard::on_progress(int percent, const QString &status, const QString &detail) {
  // History cards have no job, so nothing should move their full bar.
  if (history_) return;
  progress->setValue(percent);
  lbl_status->setText(status);
  lbl_detail->setText(detail);
}

void UploadTaskCard::save_drive_folder_ids(const QString &album_folder_id, const QString &original_folder_id,
                                           const QString &final_folder_id) {
  // Without the page there is no catalog to write to, and the ids are simply not stored.
  if (parent_upload_page.isNull()) return;
  try {
    parent_upload_page->db().set_drive_folder_ids(album_aid,
                                                  DriveFolderIds{album_folder_id, original_folder_id, final_folder_id});
  } catch (const std::exception &e) {
    // The job goes on; without stored ids the next upload finds the folders
    // by name. The subtitle keeps the note, as progress soon overwrites the
    // detail line.
    std::printf("Lỗi lưu thư mục Drive: %s\n", e.what());
    std::fflush(stdout);
    const QString note = QStringLiteral("Chưa lưu được mã thư mục Drive vào danh mục; lần sau sẽ tìm theo tên.");
    lbl_detail->setText(note);
    lbl_sub->setText(note);
  }
}

void UploadTaskCard::on_finished(bool success, const QString &message) {
  // An end arriving when finished_ is already set is ignored, so a card reports once per job.
  if (history_ || finished_) return;
  finished_ = true;
  // The album's public id leaves the page's set of uploading albums on success and failure alike.
  if (!parent_upload_page.isNull()) parent_upload_page->state().uploading_albums.remove(public_id);

  const QString host = parent_upload_page.isNull() ? QString() : parent_upload_page->google_api_host;
  // With no worker, a default failure leaves only the word rules of short_failure_text to apply.
  const UploadFailure failure = worker != nullptr ? worker->failure() : UploadFailure{};
  lbl_status->setText(success ? message : short_failure_text(message, host, failure));
  // Stored before the album signals and task_done, so sent_photos_recorded precedes album_uploaded
  // or album_upload_failed and listeners see the catalog already updated.
  store_unsendable();
  store_sent();
  btn_cancel->hide();
  btn_remove->show();

  if (success) {
    // Every success reports originals as uploaded; only the final flag is looked up.
    const bool final_ok = has_final();
    if (!parent_upload_page.isNull()) Q_EMIT parent_upload_page->album_uploaded(album_aid, true, final_ok);
    const QString link = link_of_success_message(message);
    // A message without a bullet keeps album_link as it was.
    if (!link.isNull()) album_link = link;
    progress->setValue(100);
    lbl_detail->setText(QStringLiteral("Hoàn Tất!"));
    btn_copy->show();
  } else {
    lbl_detail->setText(QStringLiteral("Tác vụ đã dừng hoặc gặp lỗi!"));
    set_failed_look(true);
    if (!parent_upload_page.isNull()) Q_EMIT parent_upload_page->album_upload_failed(album_aid);
  }
  // Last, so the page starts the next job only after this card's catalog writes and signals are
  // done.
  Q_EMIT task_done(this);
}

void UploadTaskCard::store_unsendable() {
  if (parent_upload_page.isNull() || worker == nullptr) return;
  const auto photos = worker->unsendable();
  if (!photos) return;  // the job ended before it looked at the folders
  try {
    parent_upload_page->db().set_unsendable_photos(album_aid, encode_unsendable(*photos));
  } catch (const std::exception &e) {
    std::printf("Lỗi lưu ảnh không gửi được: %s\n", e.what());
    std::fflush(stdout);
  }
}

void UploadTaskCard::store_sent() {
  if (parent_upload_page.isNull() || worker == nullptr) return;
  const auto photos = worker->sent();
  // An empty list writes nothing and emits no sent_photos_recorded.
  if (!photos || photos->empty()) return;
  try {
    parent_upload_page->db().record_sent_photos(album_aid, *photos);
  } catch (const std::exception &e) {
    // Without the record the album is checked as before this upload: a
    // photo it replaced may look changed once more and be compared again.
    std::printf("Lỗi lưu ảnh đã gửi: %s\n", e.what());
    std::fflush(stdout);
    return;
  }
  // Reached only after a successful write; the failure path returns above.
  Q_EMIT parent_upload_page->sent_photos_recorded(album_aid);
}

void UploadTaskCard::set_failed_look(bool failed) {
  // Set as a string to match the [failed="true"] selector. A property change alone does not
  // restyle a widget, so unpolish and polish make the style sheet read it again.
  progress->setProperty("failed", failed ? QStringLiteral("true") : QStringLiteral("false"));
  progress->style()->unpolish(progress);
  progress->style()->polish(progress);
  progress->update();
}

void UploadTaskCard::copy_link() {
  QGuiApplication::clipboard()->setText(album_link);
  // Said on the button itself: the photographer looks there, not at a status line.
  btn_copy->setText(COPIED_TEXT);
  // The timer is bound to the button, so if the card is gone before it fires, the reset is
  // dropped.
  QTimer::singleShot(COPIED_SHOWN_MS, btn_copy,
                     [button = btn_copy] { button->setText(QStringLiteral("Sao Chép Link")); });
}

}  // namespace kestrin::ui
