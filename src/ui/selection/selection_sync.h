#pragma once

#include "core/catalog/db_manager.h"
#include "core/clock/clock.h"
#include "core/cloud/backend_client.h"
#include "core/selection/album_sync.h"
#include "core/selection/selection_names.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

class QThreadPool;

namespace kestrin::ui {

class UploadPage;
class UploadTaskCard;

// What the selection sync asks of the rest of the window. Everything is
// called on the GUI thread, except the two test seams marked otherwise.
struct SelectionHooks {
  // A backend client built from the deployment's settings; may throw when a
  // setting is missing. Each album's worker gets its own copy.
  std::function<BackendClient()> backend;
  // Writes one line to standard output (the default when empty).
  std::function<void(const QString &)> print;
  // Time for the per-album backoff; the system clock when null.
  Clock *clock = nullptr;
  // Whether the window is hidden in the tray, and how a tray message is
  // shown; without them no message is shown.
  std::function<bool()> window_hidden;
  std::function<void(const QString &title, const QString &text)> notify;
  // Tests: a copy that fails on command; the system's trash. Called on
  // worker threads.
  selection::CopyFault copy_fault;
  std::function<bool(const QString &path)> move_to_trash;
  selection::NameForm name_form = selection::NATIVE_NAME_FORM;
  // Albums whose backend calls run at once.
  int workers = 4;
};

// Keeps each published album's "Ảnh Khách Chọn" folder in step with the
// photos the client likes in the gallery, and reports every album's work on
// a history card of the upload page. A pass hands its albums to worker
// threads (backend calls, walks and copies) and only shows their results
// here, on the GUI thread, one pass at a time.
class SelectionSync final : public QObject {
  Q_OBJECT
  Q_DISABLE_COPY_MOVE(SelectionSync)

 public:
  static inline const QString CARD_TITLE = QStringLiteral("Tự lọc ảnh khách chọn");
  // An album whose calls fail waits this long before it is asked again,
  // doubled after each further failure up to the cap.
  static constexpr std::chrono::seconds BACKOFF_FIRST{15};
  static constexpr std::chrono::seconds BACKOFF_MAX{600};
  // How long the end of the program waits for albums in work.
  static constexpr int QUIT_WAIT_MS = 3000;

  SelectionSync(DBManager &db, UploadPage *page, SelectionHooks hooks, QObject *parent = nullptr);
  // Stops the workers between files and waits at most QUIT_WAIT_MS; workers
  // still inside a backend call are left to end on their own.
  ~SelectionSync() override;

  // One pass over every published album whose likes are allowed. Returns at
  // once when a pass is already running.
  void auto_filter_selected_photos();
  // A publish of the album succeeded: it is polled from now on.
  void album_published(qint64 album_id);

  // Ends the sync's work for good (sign-out, the end of the program): no
  // pass starts any more, albums not yet handed to a worker never are, and
  // those in work stop between files. Never waits: `stopped` follows once no
  // album is in work (at once when none is). A worker still inside a backend
  // call ends when the call does, within its time-out.
  void stop();
  // Whether stop() was called and no album is in work any more.
  bool is_stopped() const { return stopping_ && in_flight_ == 0; }
  // Waits, at most `ms`, until no worker thread runs; true when none does.
  // Blocks the calling thread: for the end of the program and tests only.
  bool wait(int ms);

  bool pass_running() const { return running_; }
  // Passes left running by a shutdown in this process; the entry then ends
  // the process without tearing down what their threads may still touch.
  static int abandoned_passes();

  // public_id -> the selected links as of the end of the album's last
  // completed processing. In memory only; entries are never dropped.
  QHash<QString, QSet<QString>> _last_selected_urls;
  // Album key -> the card its results go to. A card the page has removed is
  // never used again.
  QHash<QString, QPointer<UploadTaskCard>> filter_tasks;

 Q_SIGNALS:
  // The pass has handled every album it took (also when it took none).
  void pass_finished();
  // After stop(): no album is in work any more. Emitted once.
  void stopped();

 private:
  struct Shared;
  // What the sync keeps between passes of an album, by public_id.
  struct AlbumState {
    QSet<QString> retry;
    bool empty_pending = false;
    int failures = 0;
    Clock::TimePoint next_try{};
  };

  void dispatch();
  void finish_pass();
  void on_card_update(std::int64_t album_id, const QString &key, const selection::CardUpdate &update);
  void on_album_done(const SelectionAlbum &album, const selection::AlbumOutcome &outcome);
  // The album's card: the stored one while the page still shows it,
  // otherwise a new one at the top of the page.
  UploadTaskCard *album_card(const QString &key);
  void print(const QString &line) const;

  DBManager &db_;
  QPointer<UploadPage> page_;
  SelectionHooks hooks_;
  Clock &clock_;
  bool running_ = false;
  bool stopping_ = false;
  bool stopped_sent_ = false;
  std::deque<SelectionAlbum> queue_;
  int in_flight_ = 0;
  std::optional<BackendClient> backend_;
  // The card each album in work reports to (by album id).
  QHash<std::int64_t, QPointer<UploadTaskCard>> step_cards_;
  QHash<QString, AlbumState> albums_;
  std::shared_ptr<Shared> shared_;
  QThreadPool *pool_ = nullptr;
};

}  // namespace kestrin::ui
