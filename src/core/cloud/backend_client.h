#pragma once

#include "core/net/http_client.h"

#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace kestrin {

class DeploymentSettings;
class GoogleAccount;

// An answer of the backend that is not what the client reads: not JSON, or
// JSON of another shape.
class BackendAnswerError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One photo file of a published album.
struct AlbumFileRow {
  QString album_id;
  QString file_name;
  QString photo_url;
  QString kind;  // "original" or "final"
};

// The gallery backend's client. Holds only its settings; every operation
// sends its request(s) and blocks until the answer or a failure, which
// reaches the caller as an exception (HttpError, BackendAnswerError, or
// whatever the account's email() throws).
class BackendClient final {
 public:
  static inline const QString DEFAULT_WATERMARK = QStringLiteral("CHƯA THANH TOÁN");

  // Base URLs without a trailing "/". `account` must outlive the client.
  BackendClient(QString api_base_url, QString web_base_url, QString app_api_secret, GoogleAccount &account,
                HttpTimeouts timeouts = {});
  // From API_BASE_URL, WEB_BASE_URL and APP_API_SECRET; throws
  // MissingSettingError when one is not supplied.
  static BackendClient from_settings(const DeploymentSettings &settings, GoogleAccount &account);

  QString sync_album_to_supabase(const QString &album_id, const QString &album_name, const QStringList &images,
                                 const std::optional<QStringList> &final_images = std::nullopt,
                                 bool allow_likes = true, bool allow_download = true,
                                 const QString &watermark_text = DEFAULT_WATERMARK);
  bool update_album_settings(const QString &album_id, bool allow_likes, bool allow_download,
                             const QString &watermark_text = DEFAULT_WATERMARK);
  bool update_my_albums_watermark(const QString &watermark_text = DEFAULT_WATERMARK);
  bool update_album_images(const QString &album_id, const QStringList &images, const QStringList &final_images);
  bool replace_album_files(const QString &album_id, const std::vector<AlbumFileRow> &files);
  bool album_exists_remote(const QString &album_id);
  bool delete_album_remote(const QString &album_id);
  // The links of the photos the client selected, in the backend's order;
  // elements without a non-empty `photo_url` are left out.
  QStringList get_selected_photos(const QString &album_id);
  // The album's file rows; rows without a non-empty `photo_url` and
  // `file_name` are left out. A non-array answer or a non-object element
  // throws BackendAnswerError.
  std::vector<AlbumFileRow> get_album_files(const QString &album_id);
  // Formed without any request.
  QString get_album_public_link(const QString &album_id) const;

  // The request routines. Paths start with "/"; GET parses the answer.
  nlohmann::json api_get(const std::string &path) const;
  void api_delete(const std::string &path) const;
  nlohmann::json api_post(const std::string &path, const nlohmann::ordered_json &payload) const;
  nlohmann::json api_patch(const std::string &path, const nlohmann::ordered_json &payload) const;
  HttpHeaders api_headers(bool json_body) const;

 private:
  HttpResponse send(HttpRequest request) const;
  nlohmann::json send_with_body(const std::string &method, const std::string &path,
                                const nlohmann::ordered_json &payload) const;
  static std::string album_query(const QString &album_id);

  std::string api_base_url_;
  QString web_base_url_;
  std::string app_api_secret_;
  GoogleAccount &account_;
  HttpTimeouts timeouts_;
};

}  // namespace kestrin
