#include "core/cloud/drive_service.h"

#include "core/cloud/google_auth.h"
#include "core/config/deployment_settings.h"

#include <QFileInfo>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>

namespace kestrin {

namespace {

using ojson = nlohmann::ordered_json;

std::string utf8(const QString &text) {
  return text.toStdString();
}
QString qs(const std::string &text) {
  return QString::fromStdString(text);
}

QString without_trailing_slash(QString text) {
  while (text.endsWith(QLatin1Char('/'))) text.chop(1);
  return text;
}

std::string query_param(const char *name, const QString &value) {
  return std::string(name) + "=" + percent_encode(utf8(value));
}

nlohmann::json parse_answer(const HttpRequest &request, const HttpResponse &response) {
  auto parsed = nlohmann::json::parse(response.body, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) {
    throw DriveAnswerError("Drive answer to " + request.method + " " + request.url + " is not a JSON object (" +
                           std::to_string(response.body.size()) + " bytes)");
  }
  return parsed;
}

QString text_member(const nlohmann::json &object, const char *name) {
  if (!object.is_object()) return {};
  const auto it = object.find(name);
  if (it == object.end() || !it->is_string()) return {};
  return qs(it->get<std::string>());
}

QString created_id(const HttpRequest &request, const HttpResponse &response) {
  const QString id = text_member(parse_answer(request, response), "id");
  if (id.isEmpty()) {
    throw DriveAnswerError("Drive answer to " + request.method + " " + request.url + " carries no file id");
  }
  return id;
}

// One page of a files.list: the files array (possibly empty) and the token.
struct ListPage {
  std::vector<std::pair<QString, QString>> files;  // id, name
  QString next_page_token;
};

ListPage list_page(const DriveClient &client, const QString &query, const QString &fields, int page_size,
                   bool with_spaces, const QString &page_token) {
  std::string url = utf8(client.config().api_base) + "/files?" + query_param("q", query);
  if (with_spaces) url += "&" + query_param("spaces", QStringLiteral("drive"));
  url += "&" + query_param("fields", fields) + "&pageSize=" + std::to_string(page_size);
  if (!page_token.isEmpty()) url += "&" + query_param("pageToken", page_token);
  HttpRequest request;
  request.url = url;
  const HttpResponse response = client.send(request);
  const auto answer = parse_answer(request, response);
  ListPage page;
  const auto files = answer.find("files");
  if (files != answer.end() && files->is_array()) {
    for (const auto &file : *files) page.files.emplace_back(text_member(file, "id"), text_member(file, "name"));
  } else if (files != answer.end() && !files->is_null()) {
    throw DriveAnswerError("Drive answer to GET " + url + " has a \"files\" member that is not a list");
  }
  page.next_page_token = text_member(answer, "nextPageToken");
  return page;
}

QString media_type_of(const QString &name) {
  const QString lower = name.toLower();
  if (lower.endsWith(QLatin1String(".jpg")) || lower.endsWith(QLatin1String(".jpeg"))) return "image/jpeg";
  if (lower.endsWith(QLatin1String(".png"))) return "image/png";
  return "application/octet-stream";
}

std::string random_boundary() {
  static constexpr char ALPHABET[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  thread_local std::mt19937 rng{std::random_device{}()};
  std::string out = "kestrin-";
  for (int i = 0; i < 32; ++i) out += ALPHABET[rng() % 36];
  return out;
}

// The size of a readable regular file; throws before anything is sent otherwise.
std::uint64_t readable_size(const std::filesystem::path &path, const QString &shown) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) {
    throw std::runtime_error("Không đọc được file " + utf8(shown) + ": không phải file thường hoặc không tồn tại");
  }
  const auto size = std::filesystem::file_size(path, ec);
  std::ifstream probe(path, std::ios::binary);
  if (ec || !probe) throw std::runtime_error("Không đọc được file " + utf8(shown));
  return size;
}

QString upload_multipart(DriveClient &client, const ojson &metadata, const std::filesystem::path &path,
                         std::uint64_t size, const QString &media_type) {
  const std::string boundary = random_boundary();
  std::string head = "--" + boundary + "\r\nContent-Type: application/json; charset=UTF-8\r\n\r\n" + metadata.dump() +
                     "\r\n--" + boundary + "\r\nContent-Type: " + utf8(media_type) + "\r\n\r\n";
  HttpBody body(std::move(head));
  if (size > 0) body.add_file(path, 0, size);
  body.add_bytes("\r\n--" + boundary + "--\r\n");
  HttpRequest request;
  request.method = "POST";
  request.url = utf8(client.config().upload_base) + "/files?uploadType=multipart&fields=id";
  request.headers = {{"Content-Type", "multipart/related; boundary=" + boundary}};
  request.body = std::move(body);
  return created_id(request, client.send(request));
}

// Where a session stands after a 308: the next byte it wants.
std::uint64_t next_offset(const HttpResponse &response) {
  const auto range = response.header("Range");
  if (!range) return 0;  // nothing kept
  const auto dash = range->rfind('-');
  if (range->rfind("bytes=", 0) != 0 || dash == std::string::npos) {
    throw DriveAnswerError("Drive upload session answered with an unreadable Range \"" + *range + "\"");
  }
  try {
    return std::stoull(range->substr(dash + 1)) + 1;
  } catch (const std::exception &) {
    throw DriveAnswerError("Drive upload session answered with an unreadable Range \"" + *range + "\"");
  }
}

QString upload_resumable(DriveClient &client, const ojson &metadata, const std::filesystem::path &path,
                         std::uint64_t size, const QString &media_type) {
  HttpRequest start;
  start.method = "POST";
  start.url = utf8(client.config().upload_base) + "/files?uploadType=resumable&fields=id";
  start.headers = {{"Content-Type", "application/json; charset=UTF-8"},
                   {"X-Upload-Content-Type", utf8(media_type)},
                   {"X-Upload-Content-Length", std::to_string(size)}};
  start.body = HttpBody(metadata.dump());
  const HttpResponse started = client.send(start);
  const auto location = started.header("Location");
  if (!location || location->empty()) {
    throw DriveAnswerError("Drive answer to POST " + start.url + " names no upload session");
  }
  const std::string session = *location;
  const std::string total = std::to_string(size);

  // Asks the session how far it got; nullopt when it has the whole file.
  auto put = [&](const std::string &content_range, std::optional<HttpBody> body) {
    HttpRequest chunk;
    chunk.method = "PUT";
    chunk.url = session;
    chunk.headers = {{"Content-Range", content_range}};
    chunk.body = body ? std::move(*body) : HttpBody();
    return client.send_to_session(chunk, true);
  };

  std::uint64_t offset = 0;
  int failures_in_a_row = 0;
  for (;;) {
    if (client.cancelled()) throw DriveCancelled();
    const std::uint64_t length = std::min<std::uint64_t>(RESUMABLE_CHUNK, size - offset);
    HttpResponse answer;
    try {
      HttpBody body;
      if (length > 0) body.add_file(path, offset, length);
      const std::string range =
          length > 0 ? "bytes " + std::to_string(offset) + "-" + std::to_string(offset + length - 1) + "/" + total
                     : "bytes */" + total;
      answer = put(range, std::move(body));
    } catch (const HttpError &error) {
      // A broken connection loses at most the chunk in flight: ask the
      // session where it stands and go on from there.
      if (error.kind() != HttpError::Kind::Transport && error.kind() != HttpError::Kind::TimedOut) throw;
      if (++failures_in_a_row > 3) throw;
      try {
        answer = put("bytes */" + total, std::nullopt);
      } catch (const HttpError &) {
        throw error;
      }
    }
    if (answer.status == 308) {
      const std::uint64_t next = next_offset(answer);
      if (next > size) throw DriveAnswerError("Drive upload session claims more bytes than the file has");
      if (next > offset) failures_in_a_row = 0;
      offset = next;
      continue;
    }
    HttpRequest done;
    done.method = "PUT";
    done.url = session;
    return created_id(done, answer);
  }
}

ojson parents_of(const QString &parent_id) {
  ojson parents = ojson::array();
  parents.push_back(utf8(parent_id));
  return parents;
}

}  // namespace

DriveConfig DriveConfig::from_settings(const DeploymentSettings &settings) {
  DriveConfig config;
  config.api_base = without_trailing_slash(settings.require(DeploymentSettings::GOOGLE_DRIVE_API));
  config.upload_base = without_trailing_slash(settings.require(DeploymentSettings::GOOGLE_DRIVE_UPLOAD_API));
  config.web_host = without_trailing_slash(settings.require(DeploymentSettings::DRIVE_WEB_HOST));
  config.credentials = [] { return ensure_google_login(); };
  return config;
}

DriveClient::DriveClient(DriveConfig config, GoogleCredentials credentials)
    : config_(std::move(config)), token_(utf8(credentials.token)) {}

HttpResponse DriveClient::send(HttpRequest request, bool allow_308) const {
  request.headers.emplace_back("Authorization", "Bearer " + token_);
  return finish(request, allow_308);
}

HttpResponse DriveClient::send_to_session(HttpRequest request, bool allow_308) const {
  return finish(request, allow_308);
}

HttpResponse DriveClient::finish(HttpRequest &request, bool allow_308) const {
  request.timeouts = config_.timeouts;
  if (!token_.empty()) request.secrets = {token_};
  HttpResponse response = http_request(request);
  if (allow_308 && response.status == 308) return response;
  if (response.status < 200 || response.status > 299) throw status_error(request, response);
  return response;
}

std::unique_ptr<DriveClient> get_drive_service() {
  return get_drive_service(DriveConfig::from_settings(DeploymentSettings::load()));
}

std::unique_ptr<DriveClient> get_drive_service(const DriveConfig &config) {
  if (!config.credentials) throw std::runtime_error("Drive client has no source of credentials");
  GoogleCredentials credentials = config.credentials();
  return std::make_unique<DriveClient>(config, std::move(credentials));
}

QString clean_drive_name(const QString &name) {
  QString cleaned = name;
  for (const QChar c : {u'<', u'>', u':', u'"', u'/', u'\\', u'|', u'?', u'*'}) cleaned.replace(c, QLatin1Char('-'));
  return cleaned.trimmed();
}

QString escape_query_text(const QString &text) {
  QString escaped = text;
  escaped.replace(QLatin1String("\\"), QLatin1String("\\\\"));
  escaped.replace(QLatin1String("'"), QLatin1String("\\'"));
  return escaped;
}

QString make_drive_image_url(const QString &web_host, const QString &file_id) {
  return web_host + QStringLiteral("/uc?id=") + file_id + QStringLiteral("&export=download");
}

void make_public_reader(DriveClient &client, const QString &file_id) {
  try {
    HttpRequest request;
    request.method = "POST";
    request.url = utf8(client.config().api_base) + "/files/" + percent_encode(utf8(file_id)) + "/permissions?fields=id";
    request.headers = {{"Content-Type", "application/json"}};
    request.body = HttpBody(ojson{{"type", "anyone"}, {"role", "reader"}}.dump());
    client.send(request);
  } catch (const std::exception &error) {
    std::printf("%s\n", utf8(QStringLiteral("Lỗi khi mở quyền public: %1").arg(qs(error.what()))).c_str());
    std::fflush(stdout);
  }
}

std::optional<QString> find_folder(DriveClient &client, const QString &name, const QString &parent_id) {
  QString query = QStringLiteral("name='%1' and mimeType='%2' and trashed=false")
                      .arg(escape_query_text(clean_drive_name(name)), DRIVE_FOLDER_MIME);
  if (!parent_id.isEmpty()) query += QStringLiteral(" and '%1' in parents").arg(parent_id);
  const ListPage page = list_page(client, query, QStringLiteral("files(id, name)"), 1, true, {});
  if (page.files.empty() || page.files.front().first.isEmpty()) return std::nullopt;
  return page.files.front().first;
}

QString get_or_create_folder(DriveClient &client, const QString &name, const QString &parent_id) {
  if (const auto found = find_folder(client, name, parent_id)) {
    make_public_reader(client, *found);
    return *found;
  }
  ojson metadata{{"name", utf8(clean_drive_name(name))}, {"mimeType", utf8(DRIVE_FOLDER_MIME)}};
  if (!parent_id.isEmpty()) metadata["parents"] = parents_of(parent_id);
  HttpRequest request;
  request.method = "POST";
  request.url = utf8(client.config().api_base) + "/files?fields=id";
  request.headers = {{"Content-Type", "application/json; charset=UTF-8"}};
  request.body = HttpBody(metadata.dump());
  const QString id = created_id(request, client.send(request));
  make_public_reader(client, id);
  return id;
}

QString upload_file(DriveClient &client, const QString &file_path, const QString &folder_id) {
  const std::filesystem::path path = QFile::encodeName(file_path).toStdString();
  const std::uint64_t size = readable_size(path, file_path);
  const QString name = QFileInfo(file_path).fileName();
  const ojson metadata{{"name", utf8(name)}, {"parents", parents_of(folder_id)}};
  const QString media_type = media_type_of(name);
  const QString id = size > static_cast<std::uint64_t>(RESUMABLE_THRESHOLD)
                         ? upload_resumable(client, metadata, path, size, media_type)
                         : upload_multipart(client, metadata, path, size, media_type);
  return make_drive_image_url(client.config().web_host, id);
}

QHash<QString, QString> list_existing_file_names(DriveClient &client, const QString &folder_id) {
  QHash<QString, QString> names;
  const QString query = QStringLiteral("'%1' in parents and trashed=false").arg(folder_id);
  QString token;
  QStringList seen_tokens;
  for (;;) {
    const ListPage page = list_page(client, query, QStringLiteral("nextPageToken, files(id, name)"), 1000, true, token);
    for (const auto &[id, name] : page.files) {
      if (!id.isEmpty() && !name.isEmpty()) names.insert(name, make_drive_image_url(client.config().web_host, id));
    }
    if (page.next_page_token.isEmpty()) return names;
    // A server that hands back a token it gave before would page forever.
    if (seen_tokens.contains(page.next_page_token)) {
      throw DriveAnswerError("Drive listing of folder " + utf8(folder_id) + " repeats a page token");
    }
    seen_tokens << page.next_page_token;
    token = page.next_page_token;
  }
}

QHash<QString, QString> list_folder_photo_links(DriveClient &client, const QString &folder_id) {
  QHash<QString, QString> links;
  const QString query =
      QStringLiteral("'%1' in parents and trashed=false and mimeType != '%2'").arg(folder_id, DRIVE_FOLDER_MIME);
  QString token;
  QStringList seen_tokens;
  for (;;) {
    const ListPage page = list_page(client, query, QStringLiteral("nextPageToken, files(id, name)"), 1000, true, token);
    for (const auto &[id, name] : page.files) {
      if (!id.isEmpty() && !name.isEmpty()) links.insert(name, make_drive_image_url(client.config().web_host, id));
    }
    if (page.next_page_token.isEmpty()) return links;
    if (seen_tokens.contains(page.next_page_token)) {
      throw DriveAnswerError("Drive listing of folder " + utf8(folder_id) + " repeats a page token");
    }
    seen_tokens << page.next_page_token;
    token = page.next_page_token;
  }
}

std::pair<QStringList, QStringList> list_album_urls_from_drive_by_ids(const QString &original_folder_id,
                                                                      const QString &final_folder_id) {
  return list_album_urls_from_drive_by_ids(DriveConfig::from_settings(DeploymentSettings::load()), original_folder_id,
                                           final_folder_id);
}

std::pair<QStringList, QStringList> list_album_urls_from_drive_by_ids(const DriveConfig &config,
                                                                      const QString &original_folder_id,
                                                                      const QString &final_folder_id) {
  const auto client = get_drive_service(config);
  auto thumbnails = [&](const QString &folder_id) {
    QStringList links;
    if (folder_id.isEmpty()) return links;
    const ListPage page = list_page(*client, QStringLiteral("'%1' in parents and trashed=false").arg(folder_id),
                                    QStringLiteral("files(id, name)"), 1000, false, {});
    for (const auto &file : page.files) {
      if (file.first.isEmpty()) continue;
      links << config.web_host + QStringLiteral("/thumbnail?id=") + file.first + QStringLiteral("&sz=w4000");
    }
    std::sort(links.begin(), links.end());
    return links;
  };
  QStringList originals = thumbnails(original_folder_id);
  QStringList finals = thumbnails(final_folder_id);
  return {std::move(originals), std::move(finals)};
}

}  // namespace kestrin
