#pragma once

#include "core/catalog/db_manager.h"
#include "core/upload/uploader_thread.h"
#include "ui/shell/window_state.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>
#include <utility>

class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace kestrin {
class DeploymentSettings;
}

namespace kestrin::ui {

class UploadTaskCard;

// The host of Google's API endpoints as the Drive error texts name it: the
// host of the deployment's Drive API address (with its port when the address
// gives one), lower-cased.
QString google_api_host_of(const QString &drive_api_url);
QString google_api_host_of(const DeploymentSettings &settings);

// The progress page: one card per upload task, run one at a time in the order
// added, and history cards of the client-selection sync on top.
class UploadPage final : public QWidget {
  Q_OBJECT
  Q_DISABLE_COPY_MOVE(UploadPage)

 public:
  // How long quitting waits for a running job to end once its transfers in
  // flight are broken off.
  static constexpr int QUIT_WAIT_MS = 3000;

  // `db` keeps the album's Drive folder ids, `state` the set of uploading
  // albums; `services` is handed to every job.
  UploadPage(DBManager &db, WindowState &state, UploadServices services, QWidget *parent = nullptr);
  // Aborts the running job and waits for it at most QUIT_WAIT_MS.
  ~UploadPage() override;

  // Builds a card and its job for the upload and queues it.
  void add_upload_task(UploadJobInput input);
  // The same for the automatic sync: an album that already has a finished
  // card on the page runs again on that card, so retries do not pile up
  // cards. Returns the card.
  UploadTaskCard *requeue_upload_task(UploadJobInput input);
  void start_next_task();
  void on_task_done(UploadTaskCard *card);
  void remove_task_card(UploadTaskCard *card);
  // "Dọn Dẹp": removes every card that is neither current nor running.
  void clear_finished_tasks();
  // A history card at the top of the list. The page may remove it later
  // ("Dọn Dẹp"): keep it in a QPointer, or check has_card()/card_removed.
  UploadTaskCard *add_history_task(const QString &title, const QString &detail);
  // True while the card is on the page; false once removed, even before its
  // deferred deletion.
  bool has_card(const UploadTaskCard *card) const;

  // The cards shown, top to bottom, and the waiting ones, oldest first.
  QList<UploadTaskCard *> cards() const { return cards_; }
  QList<UploadTaskCard *> queued() const { return queue_; }

  // The quit path: aborts every job (a transfer in flight is broken off),
  // waits at most `wait_ms` for the running one, and detaches a job whose thread still runs then, so that nothing
  // destroys a running thread. Safe to call more than once.
  void shutdown_uploads(int wait_ms = QUIT_WAIT_MS);
  // The sign-out's stop: aborts every job (a transfer in flight is broken
  // off, not waited out), then calls
  // `ended` on the GUI thread once every job's thread has ended, however
  // long that takes; the window stays responsive meanwhile.
  void stop_uploads(std::function<void()> ended);
  // Jobs left running by a shutdown in this process; the entry then ends the
  // process without tearing down what such a thread may still touch.
  static int abandoned_jobs();

  // The services of the jobs added from now on (tests point them at the
  // emulator).
  void set_services(UploadServices services) { services_ = std::move(services); }

  DBManager &db() { return db_; }
  WindowState &state() { return state_; }

  // The card of the album's last upload that has finished, if the page
  // still shows one.
  UploadTaskCard *finished_card_of(qint64 album_id) const;

  UploadTaskCard *current_task = nullptr;
  // Matched by the first rule of a failed card's status text.
  QString google_api_host = QStringLiteral("www.googleapis.com");
  QPushButton *btn_clear = nullptr;

 Q_SIGNALS:
  void album_uploaded(qint64 album_id, bool has_original, bool has_final);
  // An upload ended without success (cancelled included).
  void album_upload_failed(qint64 album_id);
  // What an upload left on Drive of the album is now in the catalog, before
  // album_uploaded or album_upload_failed.
  void sent_photos_recorded(qint64 album_id);
  void card_removed(UploadTaskCard *card);

 protected:
  void showEvent(QShowEvent *event) override;

 private:
  void append_to_queue(UploadTaskCard *card);
  // Brings the card into view now, or when the page is next shown.
  void scroll_to(UploadTaskCard *card);
  // The catalog's note that an upload of the album is queued or running,
  // kept while any card of the album still waits or runs.
  void mark_unfinished(qint64 album_id);
  void clear_unfinished_unless_queued(qint64 album_id);

  DBManager &db_;
  WindowState &state_;
  UploadServices services_;
  QVBoxLayout *list_ = nullptr;
  QScrollArea *scroll_ = nullptr;
  QPointer<UploadTaskCard> scroll_target_;
  QList<UploadTaskCard *> cards_;
  QList<UploadTaskCard *> queue_;
  bool shut_down_ = false;
};

}  // namespace kestrin::ui
