#pragma once

#include "core/cloud/google_credentials.h"
#include "core/net/http_client.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <atomic>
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
inline constexpr qint64 RESUMABLE_CHUNK = 32 * 262144;

// Where Drive is and how a client gets its credential. from_settings() uses
// the deployment's endpoints and ensure_google_login(); tests point it at the
// emulator with a credential of their own.
struct DriveConfig {
  QString api_base;     // metadata requests, "…/drive/v3"
  QString upload_base;  // media requests, "…/upload/drive/v3"
  QString web_host;     // origin of the photo links, no trailing "/"
  HttpTimeouts timeouts;
  // A usable credential; may run the interactive sign-in. Throws with a text.
  std::function<GoogleCredentials()> credentials;

  static DriveConfig from_settings(const DeploymentSettings &settings);
};

// An authorised connection to Drive v3. It belongs to the thread that built it
// and is never handed to another.
class DriveClient final {
 public:
  DriveClient(DriveConfig config, GoogleCredentials credentials);

  const DriveConfig &config() const { return config_; }

  // When set, a resumable upload checks the flag between chunks and stops
  // with DriveCancelled once it is true.
  void set_cancel_flag(const std::atomic_bool *flag) { cancel_ = flag; }
  bool cancelled() const { return cancel_ != nullptr && cancel_->load(); }

  // Sends a request to Drive with this client's authorisation and time-outs.
  // An answer outside 2xx throws status_error's text; so do transport
  // failures (HttpError). `allow_308` lets a resumable session's "go on" through.
  HttpResponse send(HttpRequest request, bool allow_308 = false) const;
  // The same without the bearer token: for a resumable session's address,
  // which carries its own authority and may lie on another host.
  HttpResponse send_to_session(HttpRequest request, bool allow_308) const;

 private:
  HttpResponse finish(HttpRequest &request, bool allow_308) const;

  DriveConfig config_;
  std::string token_;
  const std::atomic_bool *cancel_ = nullptr;
};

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
QString upload_file(DriveClient &client, const QString &file_path, const QString &folder_id);
// Every child of the folder that is not in the trash: name to download link.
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
