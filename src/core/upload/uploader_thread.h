#pragma once

#include "core/clock/clock.h"
#include "core/cloud/drive_service.h"
#include "core/photos/sendable_photos.h"

#include <QString>
#include <QStringList>
#include <QThread>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace kestrin {

class BackendClient;

// What an upload job reaches outside itself. from_settings() gives the
// deployment's Drive and backend with the stored sign-in (never a browser:
// without a usable sign-in the job fails with a text saying so); tests point
// both at the emulator. Each call of a factory builds a new client for the
// calling thread; the Drive clients of one services object share one access
// token source, so a job and its pool refresh the token once for all. A
// missing setting or sign-in failure throws from the factory.
struct UploadServices {
  std::function<std::unique_ptr<DriveClient>()> make_drive;
  std::function<std::unique_ptr<BackendClient>()> make_backend;
  // The waits between passes and the run's times; null: the system clock.
  Clock *clock = nullptr;

  static UploadServices from_settings();
};

// The waits before the second and the third pass after rate limits, before
// jitter (up to a quarter more) and before a longer Retry-After.
inline constexpr std::chrono::milliseconds PASS_WAITS[] = {std::chrono::seconds(2), std::chrono::seconds(8)};

// What a failed run's end message rests on, for readers that must not guess
// from digits in its text: the HTTP status and Google's reason of the
// failure that ended it (0 and empty when it was no HTTP answer, or when the
// run ended for several files, "Có {failed} file upload lỗi.").
struct UploadFailure {
  long status = 0;
  QString reason;
  // No answer came (the connection could not be made or was lost), as
  // opposed to an answer that refused the request.
  bool no_answer = false;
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
  // The stored album folder id is also another album's (the catalog says
  // so): it is not trusted as this album's folder (see the run's folder chain).
  bool drive_album_folder_shared = false;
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
  // end at once, so does a wait between passes or tries; uploads already
  // under way may finish (a resumable one stops at its next chunk).
  void cancel();
  // Cancels, and also ends every transfer in flight within about a second
  // (sign-out, quit): nothing is waited out. Returns at once; wait() for the
  // run's end. A create cut off this way may have been made: the next run
  // finds it by its listing and never makes it twice.
  void abort();
  bool cancel_requested() const { return cancel_.load(); }
  bool abort_requested() const { return abort_.load(); }
  const UploadJobInput &input() const { return input_; }
  // Once `finished` has been emitted with success false: its status and
  // reason (any thread).
  UploadFailure failure() const;
  // Once `finished` has been emitted: the photos the run found it could not
  // send (empty, unreadable, a link out of the album), none when the run
  // ended before it looked at the folders (any thread).
  std::optional<std::vector<UnsendablePhoto>> unsendable() const;
  // Once `finished` has been emitted: the photos this run knows to be on
  // Drive as they are locally, failed run or not; none when the run ended
  // before it looked at the folders (any thread).
  std::optional<std::vector<SentPhoto>> sent() const;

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
  std::atomic_bool abort_{false};
  mutable std::mutex failure_mutex_;
  UploadFailure failure_;
  std::optional<std::vector<UnsendablePhoto>> unsendable_;
  std::optional<std::vector<SentPhoto>> sent_;
};

// True when a failure is one of Google's rate limits, by its HTTP status and
// Google's reason (429; 403 with rateLimitExceeded, userRateLimitExceeded,
// quotaExceeded or RESOURCE_EXHAUSTED), never by digits in a text.
bool is_rate_limit_error(long status, const QString &reason);
// "{m}m {s}s" or "{s}s" of the whole seconds.
QString format_seconds(double seconds);
// Natural order of file names: digit runs as numbers, other runs as
// lower-cased text; a stable sort keeps names with equal keys in place.
bool natural_less(const QString &a, const QString &b);
void sort_natural(QStringList &names);

}  // namespace kestrin
