#pragma once

#include "core/catalog/db_manager.h"
#include "core/upload/uploader_thread.h"
#include "ui/shell/window_state.h"

#include <QList>
#include <QString>
#include <QWidget>

#include <optional>
#include <utility>

class QPushButton;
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
  // How long quitting waits for a running job's requests in flight.
  static constexpr int QUIT_WAIT_MS = 3000;

  // `db` keeps the album's Drive folder ids, `state` the set of uploading
  // albums; `services` is handed to every job.
  UploadPage(DBManager &db, WindowState &state, UploadServices services, QWidget *parent = nullptr);
  // Cancels the running job and waits for it at most QUIT_WAIT_MS.
  ~UploadPage() override;

  void add_upload_task(qint64 album_id, const QString &album_name, const QString &public_id, const QString &folder_path,
                       const QString &final_path, const QString &original_folder_name,
                       const QString &edited_folder_name, bool allow_likes, bool allow_download,
                       const QString &watermark_text, std::optional<QString> drive_album_folder_id = {},
                       std::optional<QString> drive_original_folder_id = {},
                       std::optional<QString> drive_final_folder_id = {});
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

  // The quit path: cancels every job, waits at most `wait_ms` for the running
  // one, and detaches a job whose thread still runs then, so that nothing
  // destroys a running thread. Safe to call more than once.
  void shutdown_uploads(int wait_ms = QUIT_WAIT_MS);
  // Jobs left running by a shutdown in this process; the entry then ends the
  // process without tearing down what such a thread may still touch.
  static int abandoned_jobs();

  // The services of the jobs added from now on (tests point them at the
  // emulator).
  void set_services(UploadServices services) { services_ = std::move(services); }

  DBManager &db() { return db_; }
  WindowState &state() { return state_; }

  UploadTaskCard *current_task = nullptr;
  // Matched by the first rule of a failed card's status text.
  QString google_api_host = QStringLiteral("www.googleapis.com");
  QPushButton *btn_clear = nullptr;

 Q_SIGNALS:
  void album_uploaded(qint64 album_id, bool has_original, bool has_final);
  void card_removed(UploadTaskCard *card);

 private:
  DBManager &db_;
  WindowState &state_;
  UploadServices services_;
  QVBoxLayout *list_ = nullptr;
  QList<UploadTaskCard *> cards_;
  QList<UploadTaskCard *> queue_;
  bool shut_down_ = false;
};

}  // namespace kestrin::ui
