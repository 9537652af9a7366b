#pragma once

#include "core/upload/uploader_thread.h"

#include <QFrame>
#include <QPointer>
#include <QString>

#include <optional>

class QLabel;
class QProgressBar;
class QPushButton;

namespace kestrin::ui {

class UploadPage;

// The short text a failed job's end message is shown as: the first rule
// that holds, else the message itself. `failure` is what the job's end rests
// on (UploaderThread::failure(); empty for a card that never ran): a message
// naming Google's API host (`google_api_host`) reads as no Internet
// connection only when no answer came (an answer from Google is no such
// thing); Drive's storageQuotaExceeded reads as a full Drive; "401" and "403"
// go by its status, never by digits in the text; the other rules by words in
// the lower-cased message.
QString short_failure_text(const QString &message, const QString &google_api_host, const UploadFailure &failure = {});

// The public link of a success message: the text after its last "•",
// trimmed; empty when the message has no "•".
QString link_of_success_message(const QString &message);

// True when the folder is set, exists and holds a photo (PHOTO_EXTS) at its
// top level.
bool folder_has_photo(const QString &folder);

// One card of the progress page. An upload card owns one album upload job and
// shows its progress; a history card (no job, no buttons) reports the work of
// the client-selection sync.
class UploadTaskCard final : public QFrame {
  Q_OBJECT
  Q_DISABLE_COPY_MOVE(UploadTaskCard)

 public:
  // On the copy button for a while after a click.
  static inline const QString COPIED_TEXT = QStringLiteral("✓ Đã sao chép");
  static constexpr int COPIED_SHOWN_MS = 2000;

  // An upload card for `input` (the album id included); its job is built
  // here (6 threads) and started by start_upload().
  UploadTaskCard(UploadJobInput input, UploadServices services, QWidget *parent = nullptr);
  // A history card.
  static UploadTaskCard *make_history(const QString &title, const QString &detail, QWidget *parent = nullptr);
  // Waits for the job's thread when it still runs.
  ~UploadTaskCard() override;

  bool is_history() const { return history_; }
  // True once the job's end message has been shown.
  bool is_finished() const { return finished_; }
  // Makes a finished card wait again with a new job for `input`.
  void requeue(UploadJobInput input, UploadServices services);
  // True while the job's thread runs.
  bool is_running() const;

  void start_upload();
  void cancel_upload();
  // Receivers of the job's three signals (GUI thread, queued).
  void on_progress(int percent, const QString &status, const QString &detail);
  void save_drive_folder_ids(const QString &album_folder_id, const QString &original_folder_id,
                             const QString &final_folder_id);
  void on_finished(bool success, const QString &message);

  // Whether the final folder holds a photo now.
  bool has_final() const { return folder_has_photo(final_folder_path); }
  // Detaches the job from the card without destroying it (the quit path,
  // when its thread outlives the wait); returns it.
  UploaderThread *release_worker();

  // Labels shared by both kinds. Upload cards: title, "Ảnh Gốc + Ảnh Final
  // → Google Drive", status, detail. History cards: title, detail (lbl_sub),
  // status.
  QLabel *lbl_title = nullptr;
  QLabel *lbl_sub = nullptr;
  QLabel *lbl_status = nullptr;
  QLabel *lbl_detail = nullptr;
  QProgressBar *progress = nullptr;
  QPushButton *btn_cancel = nullptr;
  QPushButton *btn_copy = nullptr;
  QPushButton *btn_remove = nullptr;

  qint64 album_aid = 0;
  QString public_id;
  QString final_folder_path;
  UploaderThread *worker = nullptr;
  QString album_link;
  QPointer<UploadPage> parent_upload_page;

 Q_SIGNALS:
  void task_done(UploadTaskCard *card);

 private:
  struct HistoryTag {};
  UploadTaskCard(HistoryTag, const QString &title, const QString &detail, QWidget *parent);
  void make_worker(UploadJobInput input, UploadServices services);
  void set_failed_look(bool failed);
  // Keeps the photos the job could not send in the catalog, so that the
  // album card names them and the automatic sync waits for them to change.
  void store_unsendable();
  void store_sent();
  void copy_link();

  bool history_ = false;
  bool finished_ = false;
};

}  // namespace kestrin::ui
