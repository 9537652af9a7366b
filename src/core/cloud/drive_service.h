#pragma once

#include "core/clock/clock.h"
#include "core/cloud/access_token_source.h"
#include "core/cloud/google_credentials.h"
#include "core/net/http_client.h"
#include "core/photos/file_stamp.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

namespace kestrin {

class DeploymentSettings;

inline const QString DRIVE_FOLDER_MIME = QStringLiteral("application/vnd.google-apps.folder");
// Files larger than this go up as a resumable upload; smaller ones in one request.
inline constexpr qint64 RESUMABLE_THRESHOLD = 5242880;
// Bytes per request of a resumable upload: a multiple of Drive's 256 KiB
// granule. The chunk streams from the file, so its size costs no memory.
// Large enough that a photo goes in one request after the session's start:
// every request costs a round trip (about 60 ms to Google), and a request cut
// off loses nothing the session kept, since the session is asked where it
// stands before going on.
inline constexpr qint64 RESUMABLE_CHUNK = 256 * 262144;

// How often a request is tried in all when the answer is a 5xx or never
// came (and, where the client allows it, a rate limit), with exponential
// backoff between the tries; a request that timed out twice is not sent a
// third time. Every request the client sends is safe to repeat: reads,
// permissions, creates that name a pre-generated id, and replacements of a
// file's content (the same id and the same bytes again leave the same file).
inline constexpr int DRIVE_ATTEMPTS = 4;
// Rounds of a resumable upload in a row that bring the session no further
// (a 308 without progress, a 5xx, a broken connection) before it gives up,
// and sessions begun for one file (an expired one is begun again).
inline constexpr int RESUMABLE_STALLED_ROUNDS = 5;
inline constexpr int RESUMABLE_SESSIONS = 3;
// The longest wait a Retry-After header can ask of a request.
inline constexpr std::chrono::seconds MAX_RETRY_AFTER{300};

// Where Drive is and how a client gets its access token. from_settings()
// uses the deployment's endpoints and the stored sign-in, never a browser;
// tests point it at the emulator with a token source of their own.
struct DriveConfig {
  QString api_base;     // metadata requests, "…/drive/v3"
  QString upload_base;  // media requests, "…/upload/drive/v3"
  QString web_host;     // origin of the photo links, no trailing "/"
  HttpTimeouts timeouts;
  // Shared by every client made from this config (a job's threads): one
  // refresh for all of them.
  std::shared_ptr<AccessTokenSource> tokens;
  // The older form: a credential per client, used when `tokens` is null.
  std::function<GoogleCredentials()> credentials;
  // Waits between tries; null: the system clock.
  Clock *clock = nullptr;
  // Bytes per request of a resumable upload (a multiple of 262,144).
  qint64 resumable_chunk = RESUMABLE_CHUNK;

  static DriveConfig from_settings(const DeploymentSettings &settings);
};

// An authorised connection to Drive v3. It belongs to the thread that built it
// and is never handed to another.
class DriveClient final {
 public:
  // `config.tokens` must be set (get_drive_service sees to it).
  explicit DriveClient(DriveConfig config);

  const DriveConfig &config() const { return config_; }
  Clock &clock() const { return config_.clock != nullptr ? *config_.clock : system_clock(); }

  // When set, a resumable upload checks the flag between chunks, and a wait
  // between tries ends, with DriveCancelled once it is true.
  void set_cancel_flag(const std::atomic_bool *flag) { cancel_ = flag; }
  bool cancelled() const { return cancel_ != nullptr && cancel_->load(); }
  // When set and turned true, a transfer in flight ends at once (HttpError
  // Kind::Aborted); set it together with the cancel flag.
  void set_abort_flag(const std::atomic_bool *flag) { abort_ = flag; }
  // Rate limits (429, 403 rateLimitExceeded...) are tried again here too,
  // after the backoff or the Retry-After wait. Off by default: the upload
  // pool leaves them to its next pass, which waits once for all of them.
  void set_retry_rate_limits(bool on) { retry_rate_limits_ = on; }

  // Sends a request to Drive with the current access token and this
  // client's time-outs. A 401 renews the token once and sends it again; a
  // 5xx or a lost answer is tried again with backoff (DRIVE_ATTEMPTS in
  // all). An answer outside 2xx throws status_error's text; so do transport
  // failures (HttpError). `allow_308` lets a resumable session's "go on"
  // through.
  HttpResponse send(HttpRequest request, bool allow_308 = false);
  // One try without the bearer token: for a resumable session's address,
  // which carries its own authority and may lie on another host. Any
  // status comes back as an answer.
  HttpResponse send_to_session(HttpRequest request) const;

  // Waits `wait` on the client's clock; DriveCancelled when the cancel flag
  // ends it.
  void pause(std::chrono::milliseconds wait) const;

  // Ids for new files from files.generateIds, as many as asked (in requests
  // of at most 1000). A create that names one is safe to repeat: Drive
  // answers 409 to the second instead of making a twin.
  QStringList generate_ids(int count);
  // One such id, from a small stock the client keeps.
  QString new_file_id();

 private:
  DriveConfig config_;
  const std::atomic_bool *cancel_ = nullptr;
  const std::atomic_bool *abort_ = nullptr;
  bool retry_rate_limits_ = false;
  std::deque<QString> ids_;
};

// Drive's rate limits, by status and reason: 429, or 403 with
// rateLimitExceeded, userRateLimitExceeded, quotaExceeded or
// RESOURCE_EXHAUSTED. Never by digits in a text.
bool is_drive_rate_limit(long status, const std::string &reason);
// The wait before try `attempt` + 1 (attempt 0 is the first retry): 1 s,
// 2 s, 4 s … up to 32 s, plus up to 1 s of jitter.
std::chrono::milliseconds drive_backoff(int attempt);

// A resumable upload stopped between two chunks because its client's cancel
// flag was set.
class DriveCancelled : public std::runtime_error {
 public:
  DriveCancelled() : std::runtime_error("upload cancelled") {}
};

// A Drive answer that is not what the client reads (no JSON, no file id).
class DriveAnswerError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A new client on the calling thread, authorised with the credential the
// config gives (the deployment's and the signed-in user's by default).
std::unique_ptr<DriveClient> get_drive_service();
std::unique_ptr<DriveClient> get_drive_service(const DriveConfig &config);

QString clean_drive_name(const QString &name);
QString escape_query_text(const QString &text);
// The download link of a file id on the Drive web host.
QString make_drive_image_url(const QString &web_host, const QString &file_id);

void make_public_reader(DriveClient &client, const QString &file_id);
std::optional<QString> find_folder(DriveClient &client, const QString &name, const QString &parent_id = QString());
QString get_or_create_folder(DriveClient &client, const QString &name, const QString &parent_id = QString());
// Uploads the file into the folder; returns the new file's download link.
// `file_id`: the pre-generated id the new file takes (one from the client's
// stock when empty). A file that already has that id (an earlier try whose
// answer was lost) counts as uploaded. The file's modification time goes
// with it (`stamp`, as read before; the file's own when null), so a later
// run can tell whether the local photo changed since.
QString upload_file(DriveClient &client, const QString &file_path, const QString &folder_id,
                    const QString &file_id = QString(), const FileStamp *stamp = nullptr);
// Replaces the content of the Drive file `file_id` with the local file, in
// place: the id, and so every link made from it, stays. Multipart up to
// RESUMABLE_THRESHOLD, resumable above, with the modification time as
// upload_file sends it. Returns the file's download link.
QString replace_file_content(DriveClient &client, const QString &file_id, const QString &file_path,
                             const FileStamp *stamp = nullptr);
// Sets a Drive file's modifiedTime and nothing else.
void set_modified_time(DriveClient &client, const QString &file_id, std::int64_t modified_ms);
// Drive's form of a time (RFC 3339, UTC, milliseconds), and back; none for a
// text that is not one.
QString drive_time(std::int64_t ms);
std::optional<std::int64_t> parse_drive_time(const QString &text);

// A child of a folder as a listing gives it.
struct DriveListedFile {
  QString id;
  QString link;  // the download link
  QString mime_type;
  // None where Drive gives none (folders, Google's own documents).
  std::optional<std::int64_t> size;
  std::optional<std::int64_t> modified_ms;
  QString md5;  // md5Checksum, lower-case hex
  bool folder() const { return mime_type == DRIVE_FOLDER_MIME; }
};
// Every child of the folder that is not in the trash, by name (of two with
// one name, the one listed later), with its size, time and checksum.
QHash<QString, DriveListedFile> list_existing_files(DriveClient &client, const QString &folder_id);
// The same, name to download link.
QHash<QString, QString> list_existing_file_names(DriveClient &client, const QString &folder_id);
// The files of a folder as the upload publishes them: every child that is
// neither in the trash nor a folder, read page after page to the end, one per
// name (of two with one name, the one listed later), name to download link.
QHash<QString, QString> list_folder_photo_links(DriveClient &client, const QString &folder_id);
// Thumbnail links of the two folders (first page only), each list sorted; an
// empty id gives an empty list and no request.
std::pair<QStringList, QStringList> list_album_urls_from_drive_by_ids(const QString &original_folder_id,
                                                                      const QString &final_folder_id);
std::pair<QStringList, QStringList> list_album_urls_from_drive_by_ids(const DriveConfig &config,
                                                                      const QString &original_folder_id,
                                                                      const QString &final_folder_id);

}  // namespace kestrin
