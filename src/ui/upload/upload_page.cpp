/*
 * Builds the progress page and runs its upload cards one at a time. cards_ holds every card shown,
 * in display order; queue_ holds the waiting ones; current_task is the one running.
 * append_to_queue notes the album as unfinished in the catalog and starts a task when none runs.
 * on_task_done clears that note unless another card of the album still waits, then starts the next
 * task. shutdown_uploads and stop_uploads set shut_down_ so that nothing more starts, then abort
 * every job: the first waits within a deadline, the second calls back once every thread has ended.
 */
#include "ui/upload/upload_page.h"

#include "core/config/deployment_settings.h"
#include "core/paths/app_paths.h"
#include "ui/shell/theme.h"
#include "ui/upload/upload_task_card.h"

#include <QDeadlineTimer>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QSet>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include <atomic>
#include <cstdio>
#include <exception>
#include <memory>
#include <utility>

namespace kestrin::ui {

namespace {

// Shared by every page in the process, so abandoned_jobs reports the total across them.
std::atomic_int abandoned_job_count{0};

}  // namespace

QString google_api_host_of(const QString &drive_api_url) {
  const QUrl url(drive_api_url);
  QString host = url.host().toLower();
  // A missing Drive API setting gives an empty address, which has no host and so falls back to
  // Google's public API host.
  if (host.isEmpty()) return QStringLiteral("www.googleapis.com");
  // The error texts carry the whole address, so a port narrows the match
  // (the emulator serves Drive and the backend on one host).
  if (url.port() != -1) host += QLatin1Char(':') + QString::number(url.port());
  return host;
}

QString google_api_host_of(const DeploymentSettings &settings) {
  return google_api_host_of(settings.value(DeploymentSettings::GOOGLE_DRIVE_API).value_or(QString()));
}

UploadPage::UploadPage(DBManager &db, WindowState &state, UploadServices services, QWidget *parent)
    : QWidget(parent), db_(db), state_(state), services_(std::move(services)) {
  // Cards travel in signals other areas may queue.
  qRegisterMetaType<UploadTaskCard *>("UploadTaskCard*");
  setObjectName(QStringLiteral("UploadPage"));
  setStyleSheet(QStringLiteral("QWidget { background: transparent; }"));

  auto *v = new QVBoxLayout(this);
  v->setContentsMargins(50, 45, 50, 45);
  v->setSpacing(18);

  auto *header = new QHBoxLayout();
  auto *title = new QLabel(QStringLiteral("Tiến độ Up file, Lọc file"), this);
  title->setTextFormat(Qt::PlainText);
  title->setStyleSheet(QStringLiteral("font-size: 26px; font-weight: 900; color: white;"));
  btn_clear = new QPushButton(QStringLiteral("Dọn Dẹp"), this);
  btn_clear->setObjectName(QStringLiteral("ClearBtn"));
  btn_clear->setIcon(get_tinted_icon(resource_path(QStringLiteral("./images/clean.png")), QStringLiteral("#FAFAFA")));
  btn_clear->setIconSize(QSize(18, 18));
  btn_clear->setCursor(Qt::PointingHandCursor);
  btn_clear->setStyleSheet(
      QStringLiteral("QPushButton { background: #27272A; color: white; border-radius: 10px; padding: 8px 14px; "
                     "font-weight: 800; border: none; }"
                     "QPushButton:hover { background: #3F3F46; }"));
  connect(btn_clear, &QPushButton::clicked, this, &UploadPage::clear_finished_tasks);
  header->addWidget(title);
  header->addStretch();
  header->addWidget(btn_clear);
  v->addLayout(header);

  auto *subtitle =
      new QLabel(QStringLiteral("Theo dõi upload Drive, đồng bộ web và tự động lọc ảnh khách chọn vào máy."), this);
  subtitle->setTextFormat(Qt::PlainText);
  subtitle->setStyleSheet(QStringLiteral("color: #71717A; font-size: 13px; font-weight: 600;"));
  v->addWidget(subtitle);

  auto *scroll = new QScrollArea(this);
  scroll_ = scroll;
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setStyleSheet(QStringLiteral("QScrollArea { border: none; background: transparent; }"));
  auto *content = new QWidget(scroll);
  list_ = new QVBoxLayout(content);
  list_->setContentsMargins(0, 8, 0, 8);
  list_->setSpacing(14);
  list_->setAlignment(Qt::AlignTop);
  scroll->setWidget(content);
  v->addWidget(scroll);
}

UploadPage::~UploadPage() {
  shutdown_uploads();
}

void UploadPage::add_upload_task(UploadJobInput input) {
  // Parented to the list's content widget, so the card scrolls with the list and is deleted with
  // the page unless it is removed first.
  auto *card = new UploadTaskCard(std::move(input), services_, list_->parentWidget());
  card->parent_upload_page = this;
  connect(card, &UploadTaskCard::task_done, this, &UploadPage::on_task_done);
  list_->addWidget(card);
  cards_.append(card);
  append_to_queue(card);
}

UploadTaskCard *UploadPage::requeue_upload_task(UploadJobInput input) {
  UploadTaskCard *card = finished_card_of(input.album_id);
  if (card == nullptr) {
    add_upload_task(std::move(input));
    // add_upload_task appends the new card to cards_, so the last entry is it.
    return cards_.last();
  }
  // The card rebuilds its job and resets its look; only its place in the list and in the queue is
  // handled here.
  card->requeue(std::move(input), services_);
  // Upload cards stand in the order they run: the card moves to the bottom.
  list_->removeWidget(card);
  list_->addWidget(card);
  cards_.removeAll(card);
  cards_.append(card);
  append_to_queue(card);
  return card;
}

UploadTaskCard *UploadPage::finished_card_of(qint64 album_id) const {
  // Searched from the bottom, so when several finished cards of the album are shown, the newest
  // one is reused.
  for (qsizetype i = cards_.size() - 1; i >= 0; --i) {
    UploadTaskCard *card = cards_.at(i);
    if (!card->is_history() && card->album_aid == album_id && card->is_finished() && !card->is_running()) return card;
  }
  return nullptr;
}

void UploadPage::append_to_queue(UploadTaskCard *card) {
  queue_.append(card);
  mark_unfinished(card->album_aid);
  scroll_to(card);
  // Starts only when idle; otherwise the running task's end reaches start_next_task through
  // on_task_done.
  if (current_task == nullptr) start_next_task();
}

void UploadPage::scroll_to(UploadTaskCard *card) {
  scroll_target_ = card;
  if (!isVisible()) return;  // showEvent brings it into view
  // After the list has laid the new card out and the content has grown.
  QTimer::singleShot(0, this, [this] {
    if (scroll_target_.isNull() || !isVisible()) return;
    list_->activate();
    scroll_->widget()->adjustSize();
    scroll_->ensureWidgetVisible(scroll_target_, 0, 0);
    // Cleared so that the next showEvent does not scroll back to this card.
    scroll_target_.clear();
  });
}

void UploadPage::showEvent(QShowEvent *event) {
  QWidget::showEvent(event);
  // Re-enters scroll_to, which, now that the page is visible, schedules the deferred scroll.
  if (!scroll_target_.isNull()) scroll_to(scroll_target_);
}

void UploadPage::mark_unfinished(qint64 album_id) {
  try {
    db_.set_upload_unfinished(album_id, true);
  } catch (const std::exception &e) {
    // Only a restart in the middle of this upload would miss the note.
    std::printf("Lỗi lưu trạng thái upload: %s\n", e.what());
    std::fflush(stdout);
  }
}

void UploadPage::clear_unfinished_unless_queued(qint64 album_id) {
  // The running card is checked separately because start_next_task has already taken it out of
  // queue_.
  if (current_task != nullptr && current_task->album_aid == album_id) return;
  for (const UploadTaskCard *card : std::as_const(queue_)) {
    if (card->album_aid == album_id) return;
  }
  try {
    db_.set_upload_unfinished(album_id, false);
  } catch (const std::exception &e) {
    std::printf("Lỗi lưu trạng thái upload: %s\n", e.what());
    std::fflush(stdout);
  }
}

void UploadPage::start_next_task() {
  // current_task is nulled either way, which is what tells append_to_queue that the page is idle.
  if (shut_down_ || queue_.isEmpty()) {
    current_task = nullptr;
    return;
  }
  current_task = queue_.takeFirst();
  current_task->start_upload();
}

void UploadPage::on_task_done(UploadTaskCard *card) {
  // A card's first task_done comes from on_finished while it is current. A later one comes from
  // its × button and removes the card.
  if (card == current_task) {
    current_task = nullptr;
    // current_task is already null here, so the card that just ended no longer counts as queued,
    // and its album's note clears unless another card of the album waits.
    clear_unfinished_unless_queued(card->album_aid);
    start_next_task();
  } else {
    remove_task_card(card);
  }
}

void UploadPage::remove_task_card(UploadTaskCard *card) {
  // The running card stays: it and its job go only after the job has ended.
  if (card == nullptr || card == current_task || !cards_.contains(card)) return;
  // A waiting card that goes never runs.
  if (queue_.removeAll(card) > 0) clear_unfinished_unless_queued(card->album_aid);
  cards_.removeAll(card);
  list_->removeWidget(card);
  card->hide();
  // setParent takes the card off the page at once, while deleteLater defers deletion to the event
  // loop, so receivers of card_removed still get a live pointer.
  card->setParent(nullptr);
  card->deleteLater();
  Q_EMIT card_removed(card);
}

void UploadPage::clear_finished_tasks() {
  // Walked from the end because remove_task_card shrinks cards_ as it goes.
  for (qsizetype i = cards_.size() - 1; i >= 0; --i) {
    UploadTaskCard *card = cards_.at(i);
    // History cards have no worker and never run, so they are cleared as well.
    if (card == nullptr || card == current_task || card->is_running()) continue;
    remove_task_card(card);
  }
}

UploadTaskCard *UploadPage::add_history_task(const QString &title, const QString &detail) {
  UploadTaskCard *card = UploadTaskCard::make_history(title, detail, list_->parentWidget());
  card->parent_upload_page = this;
  // History cards go on top and never enter queue_.
  list_->insertWidget(0, card);
  cards_.prepend(card);
  return card;
}

bool UploadPage::has_card(const UploadTaskCard *card) const {
  // contains takes the element type UploadTaskCard*, hence the cast; the card itself is not
  // touched.
  return card != nullptr && cards_.contains(const_cast<UploadTaskCard *>(card));
}

void UploadPage::shutdown_uploads(int wait_ms) {
  shut_down_ = true;
  // Waiting jobs never started; the running one breaks off its transfers in
  // flight rather than waiting them out.
  for (UploadTaskCard *card : std::as_const(cards_)) {
    if (card->worker != nullptr) card->worker->abort();
  }
  // One deadline is shared by all the jobs, so the total wait stays within wait_ms however many
  // threads still run.
  const QDeadlineTimer deadline(wait_ms);
  for (UploadTaskCard *card : std::as_const(cards_)) {
    if (card->worker == nullptr || !card->worker->isRunning()) continue;
    // wait returns true once the thread has ended, which leaves the card owning a stopped thread
    // that its destructor can delete.
    if (card->worker->wait(deadline)) continue;
    // Still in a request: leave the thread alive rather than destroy it
    // running; the process ends without tearing down what it touches.
    card->release_worker();
    abandoned_job_count.fetch_add(1);
  }
}

void UploadPage::stop_uploads(std::function<void()> ended) {
  shut_down_ = true;
  // Waited for without holding the window: each job's own end (and the
  // catalog writes of its card) arrives before its thread's end does.
  struct Waiting {
    // Threads still running; the callback fires when the last of them leaves this set.
    QSet<UploaderThread *> left;
    std::function<void()> ended;
    void done(UploaderThread *worker) {
      // A worker not in the set is ignored, so a second done for the same thread (its finished
      // signal plus the queued check below) does nothing.
      if (!left.remove(worker) || !left.isEmpty() || !ended) return;
      // exchange empties ended before calling it, so the callback runs at most once.
      std::exchange(ended, nullptr)();
    }
  };
  // Shared by every connection and queued call that holds it, so it lives until the last of them
  // is gone.
  auto waiting = std::make_shared<Waiting>();
  waiting->ended = std::move(ended);
  for (UploadTaskCard *card : std::as_const(cards_)) {
    UploaderThread *worker = card->worker;
    if (worker == nullptr) continue;
    worker->abort();
    if (!worker->isRunning()) continue;
    waiting->left.insert(worker);
    // Connected with the page as context, so done runs on the GUI thread.
    connect(worker, &QThread::finished, this, [waiting, worker] { waiting->done(worker); });
  }
  for (UploaderThread *worker : QSet<UploaderThread *>(waiting->left)) {
    // One that ended before its connection was made.
    if (worker->isFinished()) {
      QMetaObject::invokeMethod(
          this, [waiting, worker] { waiting->done(worker); }, Qt::QueuedConnection);
    }
  }
  // With no thread running, ended is still queued rather than called here, so the caller always
  // receives it after stop_uploads has returned.
  if (waiting->left.isEmpty()) {
    QMetaObject::invokeMethod(
        this, [waiting] { std::exchange(waiting->ended, nullptr)(); }, Qt::QueuedConnection);
  }
}

int UploadPage::abandoned_jobs() {
  return abandoned_job_count.load();
}

}  // namespace kestrin::ui
