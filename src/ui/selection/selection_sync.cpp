#include "ui/selection/selection_sync.h"

#include "ui/upload/upload_page.h"
#include "ui/upload/upload_task_card.h"

#include <QDateTime>
#include <QLabel>
#include <QProgressBar>
#include <QStyle>
#include <QThreadPool>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <utility>

namespace kestrin::ui {

namespace {

std::atomic_int abandoned_pass_count{0};

std::chrono::milliseconds backoff_after(int failures) {
  const int doublings = std::clamp(failures - 1, 0, 16);
  return std::min<std::chrono::milliseconds>(SelectionSync::BACKOFF_FIRST * (1LL << doublings),
                                             SelectionSync::BACKOFF_MAX);
}

}  // namespace

// What the workers share with the sync: they outlive it when the program
// ends while one waits on the network.
struct SelectionSync::Shared {
  std::mutex mutex;
  SelectionSync *receiver = nullptr;  // null once the sync is gone
  std::atomic_bool cancel{false};
  std::mutex file_work;

  // Runs `f` on the GUI thread with the sync, unless it is gone by then.
  template <typename F>
  void post(F f) {
    std::lock_guard lock(mutex);
    if (receiver == nullptr) return;
    QMetaObject::invokeMethod(
        receiver, [r = receiver, f = std::move(f)] { f(r); }, Qt::QueuedConnection);
  }
};

SelectionSync::SelectionSync(DBManager &db, UploadPage *page, SelectionHooks hooks, QObject *parent)
    : QObject(parent),
      db_(db),
      page_(page),
      hooks_(std::move(hooks)),
      clock_(hooks_.clock != nullptr ? *hooks_.clock : system_clock()),
      shared_(std::make_shared<Shared>()),
      pool_(new QThreadPool()) {
  shared_->receiver = this;
  pool_->setMaxThreadCount(std::max(1, hooks_.workers));
}

SelectionSync::~SelectionSync() {
  {
    std::lock_guard lock(shared_->mutex);
    shared_->receiver = nullptr;
  }
  shared_->cancel = true;
  pool_->clear();  // albums not started yet never start
  if (pool_->waitForDone(QUIT_WAIT_MS)) {
    delete pool_;
    return;
  }
  // A worker is still inside a backend call: leave its threads alone rather
  // than wait out the call's time-out; the process ends without them.
  abandoned_pass_count.fetch_add(1);
}

void SelectionSync::stop() {
  if (stopping_) return;
  stopping_ = true;
  shared_->cancel = true;
  // Albums already handed to the pool see the flag and end at once; their
  // outcomes still come back here, so the count of albums in work stays true.
  queue_.clear();
  dispatch();
}

bool SelectionSync::wait(int ms) {
  return pool_->waitForDone(ms);
}

int SelectionSync::abandoned_passes() {
  return abandoned_pass_count.load();
}

void SelectionSync::print(const QString &line) const {
  if (hooks_.print) {
    hooks_.print(line);
    return;
  }
  std::fputs((line + QLatin1Char('\n')).toUtf8().constData(), stdout);
  std::fflush(stdout);
}

void SelectionSync::album_published(qint64 album_id) {
  try {
    db_.mark_album_published(album_id, QDateTime::currentDateTimeUtc().toString(Qt::ISODate));
  } catch (const std::exception &e) {
    // Its Drive flags, set by the same success, still make it count.
    print(QStringLiteral("Lỗi auto lọc ảnh khách chọn: ") + QString::fromUtf8(e.what()));
  }
}

void SelectionSync::auto_filter_selected_photos() {
  if (running_ || stopping_) return;
  running_ = true;
  std::vector<SelectionAlbum> albums;
  try {
    albums = db_.get_selection_albums();
    const Clock::TimePoint now = clock_.now();
    for (SelectionAlbum &album : albums) {
      const QString public_id = album.public_id.value_or(QString());
      if (!album.published || public_id.isEmpty() || album.path.value_or(QString()).isEmpty()) continue;
      // An album whose calls failed waits out its backoff.
      const auto state = albums_.constFind(public_id);
      if (state != albums_.constEnd() && state->failures > 0 && now < state->next_try) continue;
      queue_.push_back(std::move(album));
    }
    if (!queue_.empty()) backend_.emplace(hooks_.backend());
  } catch (const std::exception &e) {
    print(QStringLiteral("Lỗi auto lọc ảnh khách chọn: ") + QString::fromUtf8(e.what()));
    queue_.clear();
  }
  dispatch();
}

void SelectionSync::dispatch() {
  while (!stopping_ && in_flight_ < std::max(1, hooks_.workers) && !queue_.empty()) {
    SelectionAlbum album = std::move(queue_.front());
    queue_.pop_front();
    const QString public_id = album.public_id.value_or(QString());
    const AlbumState state = albums_.value(public_id);
    selection::AlbumJob job;
    job.album_id = album.id;
    job.folder = album.path.value_or(QString());
    job.name = album.name.value_or(selection::album_key(job.folder));
    job.public_id = public_id;
    if (const auto entry = _last_selected_urls.constFind(public_id); entry != _last_selected_urls.constEnd()) {
      job.previous = *entry;
    }
    job.retry = state.retry;
    job.empty_pending = state.empty_pending;

    selection::AlbumSyncTools tools;
    tools.catalog_file = db_.file_path();
    tools.copy_fault = hooks_.copy_fault;
    tools.remove = {hooks_.move_to_trash, hooks_.name_form};
    tools.cancel = &shared_->cancel;
    tools.file_work = &shared_->file_work;
    tools.clock = &clock_;
    const QString key = selection::album_key(job.folder);
    ++in_flight_;
    pool_->start([shared = shared_, job = std::move(job), tools = std::move(tools), backend = *backend_,
                  album = std::move(album), key]() mutable {
      const std::int64_t id = album.id;
      selection::AlbumSync sync(std::move(job), std::move(tools), [&shared, id, key](const selection::CardUpdate &u) {
        shared->post([id, key, u](SelectionSync *s) { s->on_card_update(id, key, u); });
      });
      selection::AlbumOutcome outcome = sync.run(backend);
      shared->post([album = std::move(album), outcome = std::move(outcome)](SelectionSync *s) {
        s->on_album_done(album, outcome);
      });
    });
  }
  if (in_flight_ == 0 && queue_.empty()) finish_pass();
}

void SelectionSync::finish_pass() {
  if (running_) {
    running_ = false;
    backend_.reset();
    Q_EMIT pass_finished();
  }
  if (stopping_ && !stopped_sent_) {
    stopped_sent_ = true;
    Q_EMIT stopped();
  }
}

UploadTaskCard *SelectionSync::album_card(const QString &key) {
  UploadTaskCard *card = filter_tasks.value(key);
  if (card != nullptr && page_ && page_->has_card(card)) return card;
  if (!page_) return nullptr;
  card = page_->add_history_task(CARD_TITLE, key);
  filter_tasks.insert(key, card);
  return card;
}

void SelectionSync::on_card_update(std::int64_t album_id, const QString &key, const selection::CardUpdate &update) {
  if (update.get_card) step_cards_.insert(album_id, album_card(key));
  const QPointer<UploadTaskCard> card = step_cards_.value(album_id);
  // "Dọn Dẹp" may have removed the card since the step got it.
  if (card.isNull() || !page_ || !page_->has_card(card.data())) return;
  if (update.progress) card->progress->setValue(*update.progress);
  if (update.status) card->lbl_status->setText(*update.status);
  if (update.failed) {
    card->progress->setProperty("failed", *update.failed ? QStringLiteral("true") : QStringLiteral("false"));
    card->progress->style()->unpolish(card->progress);
    card->progress->style()->polish(card->progress);
  }
}

void SelectionSync::on_album_done(const SelectionAlbum &album, const selection::AlbumOutcome &outcome) {
  --in_flight_;
  step_cards_.remove(album.id);
  for (const QString &line : outcome.printed) print(line);
  const QString public_id = album.public_id.value_or(QString());
  AlbumState &state = albums_[public_id];
  using Kind = selection::AlbumOutcome::Kind;
  switch (outcome.kind) {
    case Kind::Skipped:
    case Kind::Cancelled:
      break;
    case Kind::Failed:
      // The album keeps its entry, so the same differences are worked out
      // again once its wait is over; the other albums go on.
      print(QStringLiteral("Lỗi auto lọc ảnh khách chọn: ") + outcome.error);
      ++state.failures;
      state.next_try = clock_.now() + backoff_after(state.failures);
      break;
    case Kind::Waiting:
      state.empty_pending = true;
      state.failures = 0;
      break;
    case Kind::Unchanged:
    case Kind::Done:
      _last_selected_urls.insert(public_id, outcome.selected);
      state.retry = outcome.retry;
      state.empty_pending = false;
      state.failures = 0;
      if (outcome.new_picks > 0 && hooks_.notify && hooks_.window_hidden && hooks_.window_hidden()) {
        hooks_.notify(CARD_TITLE, QStringLiteral("Khách vừa chọn %1 ảnh trong album %2")
                                      .arg(outcome.new_picks)
                                      .arg(album.name.value_or(selection::album_key(album.path.value_or(QString())))));
      }
      break;
  }
  dispatch();
}

}  // namespace kestrin::ui
