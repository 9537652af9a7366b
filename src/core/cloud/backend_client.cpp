/*
 * Talks to the gallery backend's HTTP API. Each public operation builds a JSON payload or a query
 * path and passes it to api_get, api_post, api_patch or api_delete, and all four go through send.
 * send puts the configured timeouts and the bearer secret on every request, and it throws for any
 * status from 300 to 599, so a returned value always means success. Answers that do not parse, or
 * that have another shape, become BackendAnswerError. List reads skip elements that lack the text
 * members they need instead of failing. Apart from the settings kept at construction, the only
 * state used is the GoogleAccount reference, read for the owner email.
 */
#include "core/cloud/backend_client.h"

#include "core/cloud/google_account.h"
#include "core/config/deployment_settings.h"

namespace kestrin {

namespace {

using ojson = nlohmann::ordered_json;

// QString::toStdString yields UTF-8 bytes. Every text that goes into a URL, a header or a payload
// passes through here.
std::string utf8(const QString &text) { return text.toStdString(); }

// Builds the array in list order. An empty list gives [] rather than null, so the backend always
// gets an array member.
ojson links_json(const QStringList &links) {
  ojson array = ojson::array();
  for (const QString &link : links) array.push_back(utf8(link));
  return array;
}

// Used only in error text: the method and URL joined by one space.
std::string describe(const HttpRequest &request) { return request.method + " " + request.url; }

// The whole body must parse. An empty body fails too, which is why send_with_body checks for
// emptiness before calling this. On failure the library exception becomes a BackendAnswerError
// that names the request and the body size but not the body.
nlohmann::json parse_answer(const HttpRequest &request, const HttpResponse &response) {
  try {
    return nlohmann::json::parse(response.body);
  } catch (const nlohmann::json::exception &) {
    throw BackendAnswerError("Backend answer to " + describe(request) + " is not JSON (" +
                             std::to_string(response.body.size()) + " bytes)");
  }
}

// A list element must be an object; anything else is an answer of another shape.
const nlohmann::json &require_object(const nlohmann::json &element, const std::string &path) {
  if (!element.is_object()) {
    throw BackendAnswerError("Backend answer to GET " + path + " has an element that is not an object");
  }
  return element;
}

// The text member `name` of an element, or empty when it is missing, null or
// not a text: such an element is passed over, not a failure of the answer.
QString text_member(const nlohmann::json &element, const char *name) {
  const auto it = element.find(name);
  if (it == element.end() || !it->is_string()) return {};
  return QString::fromStdString(it->get<std::string>());
}

// Returns the answer itself, so a caller can use the call directly as the range of a for loop
// after the check.
const nlohmann::json &require_array(const nlohmann::json &answer, const std::string &path) {
  if (!answer.is_array()) throw BackendAnswerError("Backend answer to GET " + path + " is not a JSON array");
  return answer;
}

// JSON truthiness as the backend's client has always read `exists`.
bool truthy(const nlohmann::json &value) {
  // e.g. 0, 0.0, "", [] and {} read as false, while 1, "0" and [0] read as true; null falls
  // through to the final false.
  if (value.is_boolean()) return value.get<bool>();
  if (value.is_number_integer()) return value.get<long long>() != 0;
  if (value.is_number_unsigned()) return value.get<unsigned long long>() != 0;
  if (value.is_number_float()) return value.get<double>() != 0.0;
  if (value.is_string()) return !value.get_ref<const std::string &>().empty();
  if (value.is_array() || value.is_object()) return !value.empty();
  return false;  // null
}

}  // namespace

// The API base and the secret are kept as std::string because they are concatenated into
// std::string URLs and headers. The web base stays a QString for get_album_public_link. The
// account is held by reference, not owned.
BackendClient::BackendClient(QString api_base_url, QString web_base_url, QString app_api_secret,
                             GoogleAccount &account, HttpTimeouts timeouts)
    : api_base_url_(utf8(api_base_url)),
      web_base_url_(std::move(web_base_url)),
      app_api_secret_(utf8(app_api_secret)),
      account_(account),
      timeouts_(timeouts) {}

// No timeouts are passed, so the defaulted HttpTimeouts{} applies to every request of a client
// built here.
BackendClient BackendClient::from_settings(const DeploymentSettings &settings, GoogleAccount &account) {
  return BackendClient(settings.require(DeploymentSettings::API_BASE_URL),
                       settings.require(DeploymentSettings::WEB_BASE_URL),
                       settings.require(DeploymentSettings::APP_API_SECRET), account);
}

// Every backend request carries the shared app secret as a bearer token. Only requests with a JSON
// payload add a Content-Type.
HttpHeaders BackendClient::api_headers(bool json_body) const {
  HttpHeaders headers{{"Authorization", "Bearer " + app_api_secret_}};
  if (json_body) headers.emplace_back("Content-Type", "application/json");
  return headers;
}

// The id is percent-encoded before it goes into the query, so an id containing & or a space cannot
// split the query string.
std::string BackendClient::album_query(const QString &album_id) {
  return "?album_id=" + percent_encode(utf8(album_id), "/");
}

// The request is taken by value so that timeouts and the secret list can be set on this copy; the
// secret is handed to http_request in request.secrets.
HttpResponse BackendClient::send(HttpRequest request) const {
  request.timeouts = timeouts_;
  request.secrets = {app_api_secret_};
  HttpResponse response = http_request(request);
  // A redirect is not followed (it would carry the bearer secret elsewhere)
  // and so the request did not happen: a failure, like an error status.
  if (response.status >= 300 && response.status <= 599) throw status_error(request, response);
  return response;
}

// Unlike send_with_body, an empty GET answer is not accepted: it reaches parse_answer and throws
// BackendAnswerError.
nlohmann::json BackendClient::api_get(const std::string &path) const {
  HttpRequest request;
  request.method = "GET";
  request.url = api_base_url_ + path;
  request.headers = api_headers(false);
  const HttpResponse response = send(request);
  return parse_answer(request, response);
}

// Success is only the absence of an exception from send; nothing from the answer is returned.
void BackendClient::api_delete(const std::string &path) const {
  HttpRequest request;
  request.method = "DELETE";
  request.url = api_base_url_ + path;
  request.headers = api_headers(false);
  request.skip_body = true;  // the answer body is not read
  send(request);
}

// The ordered payload is dumped, so members go out in the order they were assigned.
nlohmann::json BackendClient::send_with_body(const std::string &method, const std::string &path,
                                             const nlohmann::ordered_json &payload) const {
  HttpRequest request;
  request.method = method;
  request.url = api_base_url_ + path;
  request.headers = api_headers(true);
  request.body = HttpBody(payload.dump());
  const HttpResponse response = send(request);
  // An empty answer yields JSON null instead of a parse error, so endpoints that reply with no
  // body still succeed.
  if (response.body.empty()) return nullptr;
  return parse_answer(request, response);
}

nlohmann::json BackendClient::api_post(const std::string &path, const nlohmann::ordered_json &payload) const {
  return send_with_body("POST", path, payload);
}

nlohmann::json BackendClient::api_patch(const std::string &path, const nlohmann::ordered_json &payload) const {
  return send_with_body("PATCH", path, payload);
}

QString BackendClient::sync_album_to_supabase(const QString &album_id, const QString &album_name,
                                              const QStringList &images, const std::optional<QStringList> &final_images,
                                              bool allow_likes, bool allow_download, const QString &watermark_text) {
  // Asked before anything is sent: without the owner nothing goes out.
  const QString owner_email = account_.email();
  // A missing final_images is sent as [], and view_count is sent as 0 on every sync.
  ojson payload;
  payload["album_id"] = utf8(album_id);
  payload["album_name"] = utf8(album_name);
  payload["images"] = links_json(images);
  payload["final_images"] = links_json(final_images.value_or(QStringList()));
  payload["allow_likes"] = allow_likes;
  payload["allow_download"] = allow_download;
  payload["watermark_text"] = utf8(watermark_text);
  payload["view_count"] = 0;
  payload["owner_email"] = utf8(owner_email);
  // The POST answer is discarded. Any failure has already thrown in send, so the link below is
  // formed only after the backend accepted the sync.
  api_post("/sync-album", payload);
  return get_album_public_link(album_id);
}

// Always returns true. Every failure throws instead, so callers that test the result never see
// false.
bool BackendClient::update_album_settings(const QString &album_id, bool allow_likes, bool allow_download,
                                          const QString &watermark_text) {
  ojson payload;
  payload["album_id"] = utf8(album_id);
  payload["allow_likes"] = allow_likes;
  payload["allow_download"] = allow_download;
  payload["watermark_text"] = utf8(watermark_text);
  api_patch("/update-album-settings", payload);
  return true;
}

// The change is scoped to the signed-in owner's email. That email is read before the payload is
// built, so an email() failure sends nothing.
bool BackendClient::update_my_albums_watermark(const QString &watermark_text) {
  const QString owner_email = account_.email();
  ojson payload;
  payload["owner_email"] = utf8(owner_email);
  payload["watermark_text"] = utf8(watermark_text);
  api_patch("/update-my-albums-watermark", payload);
  return true;
}

// Unlike sync_album_to_supabase, final_images is required here and is sent as given; an empty list
// becomes [].
bool BackendClient::update_album_images(const QString &album_id, const QStringList &images,
                                        const QStringList &final_images) {
  ojson payload;
  payload["album_id"] = utf8(album_id);
  payload["images"] = links_json(images);
  payload["final_images"] = links_json(final_images);
  api_patch("/update-album-images", payload);
  return true;
}

// Rows are sent in the given order, each with its own album_id beside the top-level one. An empty
// vector sends files as [] and always returns true.
bool BackendClient::replace_album_files(const QString &album_id, const std::vector<AlbumFileRow> &files) {
  ojson rows = ojson::array();
  for (const AlbumFileRow &row : files) {
    ojson item;
    item["album_id"] = utf8(row.album_id);
    item["file_name"] = utf8(row.file_name);
    item["photo_url"] = utf8(row.photo_url);
    item["kind"] = utf8(row.kind);
    rows.push_back(std::move(item));
  }
  ojson payload;
  payload["album_id"] = utf8(album_id);
  payload["files"] = std::move(rows);
  api_post("/replace-album-files", payload);
  return true;
}

// The answer must be an object. A missing exists member reads as false, and a present one goes
// through truthy: e.g. {"exists": 1} gives true and {"exists": null} gives false.
bool BackendClient::album_exists_remote(const QString &album_id) {
  const std::string path = "/album-exists" + album_query(album_id);
  const nlohmann::json answer = api_get(path);
  if (!answer.is_object()) throw BackendAnswerError("Backend answer to GET " + path + " is not a JSON object");
  const auto exists = answer.find("exists");
  return exists != answer.end() && truthy(*exists);
}

// Always returns true; a failed delete throws from send.
bool BackendClient::delete_album_remote(const QString &album_id) {
  api_delete("/delete-album" + album_query(album_id));
  return true;
}

// e.g. the answer [{"photo_url":"a"},{"photo_url":null},{}] gives just "a". A non-array answer or
// a non-object element still throws.
QStringList BackendClient::get_selected_photos(const QString &album_id) {
  const std::string path = "/selected-photos" + album_query(album_id);
  const nlohmann::json answer = api_get(path);
  QStringList links;
  // One element without a link is skipped: it must not keep the rest of the
  // album's selection from being read.
  for (const auto &photo : require_array(answer, path)) {
    QString link = text_member(require_object(photo, path), "photo_url");
    if (!link.isEmpty()) links << std::move(link);
  }
  return links;
}

// e.g. {"photo_url":"u","file_name":"f"} yields a row whose album_id and kind are empty, because
// those two are read only after the required members pass.
std::vector<AlbumFileRow> BackendClient::get_album_files(const QString &album_id) {
  const std::string path = "/album-files" + album_query(album_id);
  const nlohmann::json answer = api_get(path);
  std::vector<AlbumFileRow> rows;
  for (const auto &element : require_array(answer, path)) {
    // Called only for its check and throw; the element is then read directly.
    require_object(element, path);
    AlbumFileRow row;
    row.photo_url = text_member(element, "photo_url");
    row.file_name = text_member(element, "file_name");
    // A row without its link or its name says nothing usable; the others still count.
    if (row.photo_url.isEmpty() || row.file_name.isEmpty()) continue;
    row.album_id = text_member(element, "album_id");
    row.kind = text_member(element, "kind");
    rows.push_back(std::move(row));
  }
  return rows;
}

// album_id is appended as is after "/?id=", without the percent-encoding that album_query applies.
QString BackendClient::get_album_public_link(const QString &album_id) const {
  return web_base_url_ + QStringLiteral("/?id=") + album_id;
}

}  // namespace kestrin
