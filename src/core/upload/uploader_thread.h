#pragma once

#include "core/cloud/drive_service.h"

#include <QString>
#include <QStringList>
#include <QThread>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

namespace kestrin {

class BackendClient;

// What an upload job reaches outside itself. from_settings() gives the
// deployment's Drive and backend with the signed-in account; tests point both
// at the emulator. Each call of a factory builds a new client for the calling
// thread; a missing setting or sign-in failure throws from the factory.
struct UploadServices {
  std::function<std::unique_ptr<DriveClient>()> make_drive;
  std::function<std::unique_ptr<BackendClient>()> make_backend;

  static UploadServices from_settings();
};

// The inputs of one album upload: one record from the trigger through the
// task card to the job, so that no value can land in another's place.
struct UploadJobInput {
  qint64 album_id = 0;  // the album's id in the catalog; the job itself does not use it
  QString album_name;
  QString public_id;
  QString folder_path;
  QString final_folder_path;  // may be empty
  QString original_folder_name;
  QString edited_folder_name;
  bool allow_likes = true;
  bool allow_download = true;
  QString watermark_text;
  std::optional<QString> drive_album_folder_id;
  std::optional<QString> drive_original_folder_id;
  std::optional<QString> drive_final_folder_id;
  int max_workers = 4;
};

// One album's upload to Drive and its publication, on a thread of its own.
// It reports only through its three signals; `finished` is emitted exactly
// once per run, as its last act, whatever happens.
class UploaderThread final : public QThread {
  Q_OBJECT
  Q_DISABLE_COPY_MOVE(UploaderThread)

 public:
  explicit UploaderThread(UploadJobInput input, UploadServices services = UploadServices::from_settings(),
                          QObject *parent = nullptr);
  // The owner waits for the run to end (cancel(), then wait()) before
  // destroying the job; a job destroyed while running is cancelled and
  // waited for here, which blocks until the uploads under way finish.
  ~UploaderThread() override;

  // Sets the cancel flag; returns at once (GUI thread). Tasks not yet begun
  // end at once; a resumable upload stops at its next chunk.
  void cancel();
  bool cancel_requested() const { return cancel_.load(); }
  const UploadJobInput &input() const { return input_; }

 Q_SIGNALS:
  void progress_update(int percent, const QString &status, const QString &detail);
  // The job's own end message; distinct from QThread::finished().
  void finished(bool success, const QString &message);
  void folder_ids_ready(const QString &album_folder_id, const QString &original_folder_id,
                        const QString &final_folder_id);

 protected:
  void run() override;

 private:
  UploadJobInput input_;
  UploadServices services_;
  std::atomic_bool cancel_{false};
};

// True when an error text is one of Google's rate limits.
bool is_rate_limit_error(const QString &text);
// "{m}m {s}s" or "{s}s" of the whole seconds.
QString format_seconds(double seconds);
// Natural order of file names: digit runs as numbers, other runs as
// lower-cased text; a stable sort keeps names with equal keys in place.
bool natural_less(const QString &a, const QString &b);
void sort_natural(QStringList &names);

}  // namespace kestrin
