/*
 * Carries out the app's Drive work. A DriveClient built from DriveConfig sends each request with a
 * bearer token from a shared token source. It retries lost connections, 401s, server errors and,
 * when enabled, rate limits, with jittered backoff. On top of it sit folder lookup and creation,
 * public-read permissions, uploads and listings, each building a Drive REST URL from
 * config().api_base or upload_base. Creates name a file id taken beforehand from new_file_id,
 * which draws batches from generateIds, so a 409 on that id is read as an earlier try that
 * succeeded. A file goes up in one multipart request up to RESUMABLE_THRESHOLD bytes, and through
 * a resumable session above that, always stamped with its local modification time.
 */
#include "core/cloud/drive_service.h"

#include "core/cloud/google_auth.h"
#include "core/config/deployment_settings.h"
#include "core/paths/native_path.h"

#include <QDateTime>
#include <QFileInfo>
#include <QTimeZone>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <tuple>

namespace kestrin {

namespace {

using ojson = nlohmann::ordered_json;

std::string utf8(const QString &text) {
  return text.toStdString();
}
QString qs(const std::string &text) {
  return QString::fromStdString(text);
}

// Strips every trailing slash, e.g. "a//" becomes "a", so the paths appended later begin with a
// single "/".
QString without_trailing_slash(QString text) {
  while (text.endsWith(QLatin1Char('/'))) text.chop(1);
  return text;
}

// Only the value is percent-encoded; the name is always a fixed literal supplied by the callers.
std::string query_param(const char *name, const QString &value) {
  return std::string(name) + "=" + percent_encode(utf8(value));
}

// Invalid JSON and non-object JSON both throw DriveAnswerError, which names the request and the
// body size.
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

// Used for the final answer of a resumable upload. An object without a text id throws rather than
// returning an empty id.
QString created_id(const HttpRequest &request, const HttpResponse &response) {
  const QString id = text_member(parse_answer(request, response), "id");
  if (id.isEmpty()) {
    throw DriveAnswerError("Drive answer to " + request.method + " " + request.url + " carries no file id");
  }
  return id;
}

// One file of a files.list page, with whichever members the fields asked for.
struct ListedFile {
  QString id;
  QString name;
  QString mime_type;
  // Empty when Drive gave no size, or one that could not be read.
  std::optional<std::int64_t> size;
  // Milliseconds since the epoch; empty when modifiedTime is missing, has no zone, or does not
  // parse.
  std::optional<std::int64_t> modified_ms;
  // Lower-cased by list_page; empty when Drive gave none.
  QString md5;
};

// One page of a files.list: the files array (possibly empty) and the token.
struct ListPage {
  std::vector<ListedFile> files;
  QString next_page_token;
};

// Drive gives sizes as decimal text (int64 in JSON); a number is read too.
std::optional<std::int64_t> size_member(const nlohmann::json &object) {
  // e.g. "1048576" gives 1048576, while "-5" or "12kb" give nullopt. A JSON integer is taken
  // directly.
  const auto it = object.find("size");
  if (it == object.end()) return std::nullopt;
  if (it->is_number_unsigned() || it->is_number_integer()) return it->get<std::int64_t>();
  if (!it->is_string()) return std::nullopt;
  bool ok = false;
  const qlonglong value = qs(it->get<std::string>()).toLongLong(&ok);
  if (!ok || value < 0) return std::nullopt;
  return value;
}

// with_spaces adds spaces=drive; the thumbnail listing passes false. A files member that is
// present but neither an array nor null throws, and a missing one gives an empty page. Non-object
// elements still produce a ListedFile with empty members, which callers drop by its empty id.
ListPage list_page(DriveClient &client, const QString &query, const QString &fields, int page_size, bool with_spaces,
                   const QString &page_token) {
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
    for (const auto &file : *files) {
      ListedFile listed{text_member(file, "id"), text_member(file, "name"), text_member(file, "mimeType"), {}, {}, {}};
      if (file.is_object()) {
        listed.size = size_member(file);
        listed.modified_ms = parse_drive_time(text_member(file, "modifiedTime"));
        listed.md5 = text_member(file, "md5Checksum").toLower();
      }
      page.files.push_back(std::move(listed));
    }
  } else if (files != answer.end() && !files->is_null()) {
    throw DriveAnswerError("Drive answer to GET " + url + " has a \"files\" member that is not a list");
  }
  page.next_page_token = text_member(answer, "nextPageToken");
  return page;
}

// The media type comes from the extension alone, case-insensitively: e.g. "IMG.JPEG" is
// image/jpeg, and anything other than .jpg, .jpeg or .png is application/octet-stream.
QString media_type_of(const QString &name) {
  const QString lower = name.toLower();
  if (lower.endsWith(QLatin1String(".jpg")) || lower.endsWith(QLatin1String(".jpeg"))) return "image/jpeg";
  if (lower.endsWith(QLatin1String(".png"))) return "image/png";
  return "application/octet-stream";
}

// Makes a fresh 32-character lowercase alphanumeric tail for each upload. The generator is per
// thread, so concurrent uploads do not share its state.
std::string random_boundary() {
  static constexpr char ALPHABET[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  thread_local std::mt19937 rng{std::random_device{}()};
  std::string out = "kestrin-";
  for (int i = 0; i < 32; ++i) out += ALPHABET[rng() % 36];
  return out;
}

// The size of a readable regular file; throws before anything is sent otherwise.
std::uint64_t readable_size(const std::filesystem::path &path, const QString &shown) {
  // is_regular_file with an error code does not throw. The open probe catches files that exist but
  // cannot be opened, which the type check alone would accept.
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) {
    throw std::runtime_error("Không đọc được file " + utf8(shown) + ": không phải file thường hoặc không tồn tại");
  }
  const auto size = std::filesystem::file_size(path, ec);
  std::ifstream probe(path, std::ios::binary);
  if (ec || !probe) throw std::runtime_error("Không đọc được file " + utf8(shown));
  return size;
}

// The id a create answered with, or `id` itself when Drive refused the
// create with 409: a file with the id we sent exists, so an earlier try
// (whose answer was lost, or which libcurl sent again by itself) made it.
QString create(DriveClient &client, HttpRequest &request, const QString &id) {
  // An empty id turns off the 409 shortcut, so the conflict then propagates as an error.
  try {
    const HttpResponse response = client.send(request);
    const QString answered = text_member(parse_answer(request, response), "id");
    if (answered.isEmpty()) {
      throw DriveAnswerError("Drive answer to " + request.method + " " + request.url + " carries no file id");
    }
    return answered;
  } catch (const HttpError &error) {
    if (error.kind() == HttpError::Kind::Status && error.status() == 409 && !id.isEmpty()) return id;
    throw;
  }
}

// Where a content request goes: a create (POST to the upload base) or a
// replacement of file `id` (PATCH to its address).
struct ContentTarget {
  std::string method;
  std::string url;  // without the query
};

// Content requests go to upload_base, not api_base; a replacement percent-encodes the file id into
// the path.
ContentTarget create_target(const DriveClient &client) {
  return {"POST", utf8(client.config().upload_base) + "/files"};
}

ContentTarget replace_target(const DriveClient &client, const QString &file_id) {
  return {"PATCH", utf8(client.config().upload_base) + "/files/" + percent_encode(utf8(file_id))};
}

// The body holds the boundary, the JSON metadata part, the boundary again, the content part
// streamed from the file by add_file, and then the closing boundary. An empty file adds no content
// bytes. The Content-Type header names the same boundary.
QString upload_multipart(DriveClient &client, const ContentTarget &target, const ojson &metadata, const QString &id,
                         const std::filesystem::path &path, std::uint64_t size, const QString &media_type) {
  const std::string boundary = random_boundary();
  std::string head = "--" + boundary + "\r\nContent-Type: application/json; charset=UTF-8\r\n\r\n" + metadata.dump() +
                     "\r\n--" + boundary + "\r\nContent-Type: " + utf8(media_type) + "\r\n\r\n";
  HttpBody body(std::move(head));
  if (size > 0) body.add_file(path, 0, size);
  body.add_bytes("\r\n--" + boundary + "--\r\n");
  HttpRequest request;
  request.method = target.method;
  request.url = target.url + "?uploadType=multipart&fields=id";
  request.headers = {{"Content-Type", "multipart/related; boundary=" + boundary}};
  request.body = std::move(body);
  // create maps a 409 on the pre-generated id to success.
  return create(client, request, id);
}

// Where a session stands after a 308: the next byte it wants.
std::uint64_t next_offset(const HttpResponse &response) {
  // e.g. Range "bytes=0-524287" means bytes 0 through 524287 are held, so the next offset is
  // 524288. A 308 without a Range means nothing is held, giving 0. A Range that does not start
  // with bytes=, or has no dash, or whose end is not a number, throws.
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

// Only these four statuses are retried as server errors; any other 5xx is final.
bool server_error(long status) {
  return status == 500 || status == 502 || status == 503 || status == 504;
}

// One resumable upload, as Drive documents it: 308 goes on from the
// session's Range; a 5xx or a broken connection asks the session how far it
// got and goes on from there, with backoff; 404 or 410 mean the session has
// expired, so a new one starts from byte 0; any other answer is final. A
// session that comes no further in RESUMABLE_STALLED_ROUNDS rounds in a row
// is given up with its state named. The file's pre-generated id makes every
// start and every end of a create safe to repeat; a replacement is so by
// nature (the same bytes on the same id).
QString upload_resumable(DriveClient &client, const ContentTarget &target, const ojson &metadata, const QString &id,
                         const std::filesystem::path &path, std::uint64_t size, const QString &media_type) {
  // expired keeps a session's 404 or 410. When no session is left to start, that error is what
  // gets thrown.
  const std::string total = std::to_string(size);
  std::optional<HttpError> expired;
  for (int sessions = 0; sessions < RESUMABLE_SESSIONS; ++sessions) {
    HttpRequest start;
    start.method = target.method;
    start.url = target.url + "?uploadType=resumable&fields=id";
    start.headers = {{"Content-Type", "application/json; charset=UTF-8"},
                     {"X-Upload-Content-Type", utf8(media_type)},
                     {"X-Upload-Content-Length", total}};
    start.body = HttpBody(metadata.dump());
    HttpResponse started;
    try {
      started = client.send(start);
    } catch (const HttpError &error) {
      // A 409 on starting a session means a file with the target id already exists, so the id is
      // returned without sending any bytes.
      if (error.kind() == HttpError::Kind::Status && error.status() == 409) return id;
      throw;
    }
    // The session address comes only from the Location header. Later PUTs go there through
    // send_to_session, which adds no bearer header.
    const auto location = started.header("Location");
    if (!location || location->empty()) {
      throw DriveAnswerError("Drive answer to " + start.method + " " + start.url + " names no upload session");
    }
    const std::string session = *location;

    // Returns the answer together with the request as sent, so that status errors can name the
    // session request.
    auto put = [&](const std::string &content_range, HttpBody body) {
      HttpRequest chunk;
      chunk.method = "PUT";
      chunk.url = session;
      chunk.headers = {{"Content-Range", content_range}};
      chunk.body = std::move(body);
      return std::pair{client.send_to_session(chunk), chunk};
    };

    std::uint64_t offset = 0;
    int stalled = 0;         // rounds in a row without progress
    bool ask_first = false;  // after a failure: where does the session stand?
    std::string last_failure;
    // Counts a round without progress and throws with the held offset once
    // RESUMABLE_STALLED_ROUNDS is reached. Otherwise it waits drive_backoff(stalled - 1): about 1
    // s after the first stall and 2 s after the second, plus up to 1 s of jitter.
    auto stall = [&](const std::string &why) {
      last_failure = why;
      if (++stalled >= RESUMABLE_STALLED_ROUNDS) {
        throw DriveAnswerError("Drive upload session " + session + " made no progress in " + std::to_string(stalled) +
                               " rounds: it holds " + std::to_string(offset) + " of " + total +
                               " bytes (last: " + last_failure + ")");
      }
      client.pause(drive_backoff(stalled - 1));
    };
    for (;;) {
      if (client.cancelled()) throw DriveCancelled();
      // The chunk is never smaller than 262144 bytes, whatever the config says.
      const auto chunk = static_cast<std::uint64_t>(std::max<qint64>(client.config().resumable_chunk, 262144));
      const std::uint64_t length = ask_first ? 0 : std::min<std::uint64_t>(chunk, size - offset);
      HttpBody body;
      if (length > 0) body.add_file(path, offset, length);
      const std::string range =
          length > 0 ? "bytes " + std::to_string(offset) + "-" + std::to_string(offset + length - 1) + "/" + total
                     : "bytes */" + total;
      const bool asked = ask_first;
      ask_first = false;
      HttpResponse answer;
      HttpRequest sent;
      try {
        std::tie(answer, sent) = put(range, std::move(body));
      } catch (const HttpError &error) {
        // The connection broke: at most this request was lost.
        if (error.kind() != HttpError::Kind::Transport && error.kind() != HttpError::Kind::TimedOut) throw;
        // On the last allowed stall, the transport error itself is rethrown instead of stall's
        // summary error.
        if (stalled + 1 >= RESUMABLE_STALLED_ROUNDS) throw;
        stall(error.what());
        ask_first = true;
        continue;
      }
      const long status = answer.status;
      if (status == 308) {
        // A 308 moves offset to where the session says it stands, which can be behind the local
        // offset when bytes were lost.
        const std::uint64_t next = next_offset(answer);
        if (next > size) throw DriveAnswerError("Drive upload session claims more bytes than the file has");
        const bool progressed = next > offset;
        offset = next;
        if (progressed) {
          stalled = 0;
        } else if (!asked && length > 0) {
          stall("HTTP 308 with the session at byte " + std::to_string(offset));
        }
        continue;
      }
      if (status == 200 || status == 201) return created_id(sent, answer);
      // Only the pre-generated id can conflict here, so a 409 means an earlier session created the
      // file.
      if (status == 409) return id;  // the file was made by an earlier session
      if (status == 404 || status == 410) {
        expired = status_error(sent, answer);
        break;  // the session has expired: a new one, from byte 0
      }
      if (server_error(status)) {
        const HttpError error = status_error(sent, answer);
        if (stalled + 1 >= RESUMABLE_STALLED_ROUNDS) throw error;
        stall(error.what());
        ask_first = true;
        continue;
      }
      throw status_error(sent, answer);
    }
  }
  // Each session ends in a return, a throw, or the 404/410 break; after the last break, expired
  // holds that session's error.
  throw *expired;
}

ojson parents_of(const QString &parent_id) {
  ojson parents = ojson::array();
  parents.push_back(utf8(parent_id));
  return parents;
}

}  // namespace

// Trailing slashes are removed from each base, so URLs built by appending "/files" stay well
// formed; require throws for a missing setting.
DriveConfig DriveConfig::from_settings(const DeploymentSettings &settings) {
  DriveConfig config;
  config.api_base = without_trailing_slash(settings.require(DeploymentSettings::GOOGLE_DRIVE_API));
  config.upload_base = without_trailing_slash(settings.require(DeploymentSettings::GOOGLE_DRIVE_UPLOAD_API));
  config.web_host = without_trailing_slash(settings.require(DeploymentSettings::DRIVE_WEB_HOST));
  // Drive is only ever reached from background work or a menu action: the
  // stored sign-in, never a browser.
  config.tokens = stored_google_token();
  return config;
}

// A client always has a token source; construction fails otherwise.
DriveClient::DriveClient(DriveConfig config) : config_(std::move(config)) {
  if (!config_.tokens) throw std::invalid_argument("Drive client without a token source");
}

// sleep_for returning false is read as a cancellation and becomes DriveCancelled, so a wait ends
// early when cancel_ is set.
void DriveClient::pause(std::chrono::milliseconds wait) const {
  if (!clock().sleep_for(wait, cancel_)) throw DriveCancelled();
}

// The caller's headers are kept aside and rebuilt on every attempt, so a retry never carries two
// Authorization headers. The token is read again from the source before each retry.
HttpResponse DriveClient::send(HttpRequest request, bool allow_308) {
  request.timeouts = config_.timeouts;
  request.abort = abort_;
  const HttpHeaders headers = request.headers;
  constexpr int MAX_RENEWALS = 2;
  int renewals = 0;
  bool timed_out = false;
  QString token = config_.tokens->access_token();
  for (int attempt = 0;; ++attempt) {
    const std::string bearer = utf8(token);
    request.headers = headers;
    request.headers.emplace_back("Authorization", "Bearer " + bearer);
    request.secrets = {bearer};
    // Attempt DRIVE_ATTEMPTS - 1 is the last one; after it, errors propagate instead of waiting.
    const bool last = attempt + 1 >= DRIVE_ATTEMPTS;
    HttpResponse response;
    try {
      response = http_request(request);
    } catch (const HttpError &error) {
      // No answer came: the request may or may not have been carried out,
      // which every request sent here may be.
      const bool lost = error.kind() == HttpError::Kind::Transport || error.kind() == HttpError::Kind::TimedOut;
      // A server that stalls twice is not waited on a third time.
      if (!lost || last || (error.kind() == HttpError::Kind::TimedOut && timed_out)) throw;
      timed_out = timed_out || error.kind() == HttpError::Kind::TimedOut;
      pause(drive_backoff(attempt));
      token = config_.tokens->access_token();
      continue;
    }
    if (response.status == 401 && renewals < MAX_RENEWALS) {
      // The token died before its announced end, or was revoked: a new token,
      // then the same request again. Twice, because the token got by the
      // first renewal can die too while other threads work; a third 401 is
      // a refusal.
      ++renewals;
      token = config_.tokens->renew(token);
      // A 401 renewal does not use up an attempt: the decrement cancels the loop's increment.
      --attempt;
      continue;
    }
    // allow_308 lets a caller receive a 308 as a result instead of an error.
    if ((response.status >= 200 && response.status <= 299) || (allow_308 && response.status == 308)) return response;
    HttpError error = status_error(request, response);
    // Rate limits are retried only when retry_rate_limits_ is set; otherwise a 429 or a quota 403
    // is final.
    const bool limited = retry_rate_limits_ && is_drive_rate_limit(error.status(), error.reason());
    if (last || !(server_error(response.status) || limited)) throw error;
    std::chrono::milliseconds wait = drive_backoff(attempt);
    // A Retry-After can lengthen the wait but never shortens the backoff, and it is capped at
    // MAX_RETRY_AFTER: e.g. a 2.4 s backoff with a Retry-After of 10 s waits 10 s, unless the cap
    // is lower.
    if (error.retry_after()) {
      wait = std::max<std::chrono::milliseconds>(wait, std::min(*error.retry_after(), MAX_RETRY_AFTER));
    }
    pause(wait);
    token = config_.tokens->access_token();
  }
}

// No bearer header, no retry and no status check are added here. upload_resumable reads every
// status itself, 308 included.
HttpResponse DriveClient::send_to_session(HttpRequest request) const {
  request.timeouts = config_.timeouts;
  request.abort = abort_;
  return http_request(request);
}

// Asks for at most 1000 ids per request and repeats until count ids are collected: e.g. 2500 takes
// batches of 1000, 1000 and 500. An answer with another number of ids, or with any empty or
// non-text id, throws.
QStringList DriveClient::generate_ids(int count) {
  QStringList ids;
  while (ids.size() < count) {
    const int batch = std::min(1000, count - static_cast<int>(ids.size()));
    HttpRequest request;
    request.url =
        utf8(config_.api_base) + "/files/generateIds?count=" + std::to_string(batch) + "&space=drive&type=files";
    const HttpResponse response = send(request);
    const auto answer = parse_answer(request, response);
    const auto list = answer.find("ids");
    if (list == answer.end() || !list->is_array() || list->size() != static_cast<std::size_t>(batch)) {
      throw DriveAnswerError("Drive answer to GET " + request.url + " does not hold " + std::to_string(batch) + " ids");
    }
    for (const auto &id : *list) {
      if (!id.is_string() || id.get<std::string>().empty()) {
        throw DriveAnswerError("Drive answer to GET " + request.url + " holds an id that is not a text");
      }
      ids << qs(id.get<std::string>());
    }
  }
  return ids;
}

// Ids are buffered in ids_ ten at a time, so after a fetch the next nine calls need no request.
QString DriveClient::new_file_id() {
  if (ids_.empty()) {
    for (QString &id : generate_ids(10)) ids_.push_back(std::move(id));
  }
  QString id = std::move(ids_.front());
  ids_.pop_front();
  return id;
}

// A 429 always counts. A 403 counts only with one of these reason texts, so a 403 for a missing
// permission stays final.
bool is_drive_rate_limit(long status, const std::string &reason) {
  if (status == 429) return true;
  if (status != 403) return false;
  return reason == "rateLimitExceeded" || reason == "userRateLimitExceeded" || reason == "quotaExceeded" ||
         reason == "RESOURCE_EXHAUSTED";
}

// The wait is 2^attempt seconds, with the doubling capped at attempt 5, plus 0 to 1000 ms of
// jitter: attempt 0 gives 1 to 2 s, attempt 3 gives 8 to 9 s, and attempt 7 gives 32 to 33 s.
std::chrono::milliseconds drive_backoff(int attempt) {
  thread_local std::mt19937 rng{std::random_device{}()};
  const int doubling = std::clamp(attempt, 0, 5);
  const auto base = std::chrono::milliseconds(1000LL << doubling);
  return base + std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 1000)(rng));
}

// Deployment settings are loaded again on every call.
std::unique_ptr<DriveClient> get_drive_service() {
  return get_drive_service(DriveConfig::from_settings(DeploymentSettings::load()));
}

// When no token source is given, one is built around credentials: the lambda ignores its argument
// and calls credentials again each time, using the config's clock when one is set.
std::unique_ptr<DriveClient> get_drive_service(const DriveConfig &config) {
  DriveConfig own = config;
  if (!own.tokens) {
    if (!own.credentials) throw std::runtime_error("Drive client has no source of credentials");
    auto credentials = own.credentials;
    own.tokens = std::make_shared<SharedAccessToken>([credentials](const QString &) { return credentials(); },
                                                     own.clock != nullptr ? *own.clock : system_clock());
  }
  // The first token now, so a client exists only for a usable sign-in.
  own.tokens->access_token();
  return std::make_unique<DriveClient>(std::move(own));
}

// Each listed character becomes '-', and then outer whitespace is trimmed: e.g. " a/b:c " becomes
// "a-b-c".
QString clean_drive_name(const QString &name) {
  QString cleaned = name;
  for (const QChar c : {u'<', u'>', u':', u'"', u'/', u'\\', u'|', u'?', u'*'}) cleaned.replace(c, QLatin1Char('-'));
  return cleaned.trimmed();
}

// Backslashes are doubled before quotes are escaped. In the other order, the backslash added
// before a quote would be doubled too: it's must become it\'s, not it\\'s.
QString escape_query_text(const QString &text) {
  QString escaped = text;
  escaped.replace(QLatin1String("\\"), QLatin1String("\\\\"));
  escaped.replace(QLatin1String("'"), QLatin1String("\\'"));
  return escaped;
}

QString make_drive_image_url(const QString &web_host, const QString &file_id) {
  return web_host + QStringLiteral("/uc?id=") + file_id + QStringLiteral("&export=download");
}

// Grants anyone read access. Any failure, a refused request included, is only printed to stdout
// and never propagates, so callers carry on with a file that may not be public.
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

// Matches the cleaned name exactly, so a name is looked up as get_or_create_folder would create
// it. With pageSize 1, only the first of several matches is returned.
std::optional<QString> find_folder(DriveClient &client, const QString &name, const QString &parent_id) {
  QString query = QStringLiteral("name='%1' and mimeType='%2' and trashed=false")
                      .arg(escape_query_text(clean_drive_name(name)), DRIVE_FOLDER_MIME);
  if (!parent_id.isEmpty()) query += QStringLiteral(" and '%1' in parents").arg(parent_id);
  const ListPage page = list_page(client, query, QStringLiteral("files(id, name)"), 1, true, {});
  if (page.files.empty() || page.files.front().id.isEmpty()) return std::nullopt;
  return page.files.front().id;
}

QString get_or_create_folder(DriveClient &client, const QString &name, const QString &parent_id) {
  // An existing folder is made public again on every lookup.
  if (const auto found = find_folder(client, name, parent_id)) {
    make_public_reader(client, *found);
    return *found;
  }
  // A pre-generated id makes the create safe to repeat: a lost answer never
  // leaves two folders of one name behind.
  const QString new_id = client.new_file_id();
  ojson metadata{{"id", utf8(new_id)}, {"name", utf8(clean_drive_name(name))}, {"mimeType", utf8(DRIVE_FOLDER_MIME)}};
  if (!parent_id.isEmpty()) metadata["parents"] = parents_of(parent_id);
  HttpRequest request;
  request.method = "POST";
  request.url = utf8(client.config().api_base) + "/files?fields=id";
  request.headers = {{"Content-Type", "application/json; charset=UTF-8"}};
  request.body = HttpBody(metadata.dump());
  const QString id = create(client, request, new_id);
  make_public_reader(client, id);
  return id;
}

namespace {

// The content of a local file to `target` (a create or a replacement), with
// its modification time in `metadata`; the id the answer names.
QString send_content(DriveClient &client, const ContentTarget &target, ojson metadata, const QString &id,
                     const QString &file_path, const FileStamp *stamp) {
  // A caller's stamp is used as given. Otherwise the file is stamped now, and a failed stamp
  // throws before any request.
  const std::filesystem::path path = native_fs_path(file_path);
  const std::uint64_t size = readable_size(path, file_path);
  std::optional<FileStamp> own;
  if (stamp == nullptr) {
    own = file_stamp(file_path);
    if (!own) throw std::runtime_error("Không đọc được file " + utf8(file_path));
    stamp = &*own;
  }
  // Without it Drive stamps the time of the upload, and the next run would
  // take the photo for changed.
  metadata["modifiedTime"] = utf8(drive_time(stamp->modified_ms));
  const QString media_type = media_type_of(QFileInfo(file_path).fileName());
  // A file of exactly RESUMABLE_THRESHOLD bytes still goes multipart; only larger files use a
  // session.
  return size > static_cast<std::uint64_t>(RESUMABLE_THRESHOLD)
             ? upload_resumable(client, target, metadata, id, path, size, media_type)
             : upload_multipart(client, target, metadata, id, path, size, media_type);
}

}  // namespace

QString upload_file(DriveClient &client, const QString &file_path, const QString &folder_id, const QString &file_id,
                    const FileStamp *stamp) {
  // A file that cannot be read fails before any request, an id's included.
  readable_size(native_fs_path(file_path), file_path);
  const QString name = QFileInfo(file_path).fileName();
  // A caller's file_id becomes the new file's id, so repeating an upload with the same id reaches
  // the 409 path instead of creating a second file.
  const QString new_id = file_id.isEmpty() ? client.new_file_id() : file_id;
  const ojson metadata{{"id", utf8(new_id)}, {"name", utf8(name)}, {"parents", parents_of(folder_id)}};
  const QString id = send_content(client, create_target(client), metadata, new_id, file_path, stamp);
  // Returns a download link built from web_host, not the bare file id.
  return make_drive_image_url(client.config().web_host, id);
}

QString replace_file_content(DriveClient &client, const QString &file_id, const QString &file_path,
                             const FileStamp *stamp) {
  // Only the time: the name and the folder stay as they are on Drive.
  const QString id = send_content(client, replace_target(client, file_id), ojson::object(), file_id, file_path, stamp);
  // A replacement must answer with the same id; any other id throws.
  if (id != file_id) {
    throw DriveAnswerError("Drive answered the replacement of file " + utf8(file_id) + " with file " + utf8(id));
  }
  return make_drive_image_url(client.config().web_host, file_id);
}

// Changes only modifiedTime, in the same UTC format that uploads send.
void set_modified_time(DriveClient &client, const QString &file_id, std::int64_t modified_ms) {
  HttpRequest request;
  request.method = "PATCH";
  request.url = utf8(client.config().api_base) + "/files/" + percent_encode(utf8(file_id)) + "?fields=id";
  request.headers = {{"Content-Type", "application/json; charset=UTF-8"}};
  request.body = HttpBody(ojson{{"modifiedTime", utf8(drive_time(modified_ms))}}.dump());
  client.send(request);
}

// The time is always rendered in UTC with milliseconds and a trailing Z, whatever the local zone.
QString drive_time(std::int64_t ms) {
  return QDateTime::fromMSecsSinceEpoch(ms, QTimeZone::utc()).toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss.zzz'Z'"));
}

// A zone is either a trailing Z or an offset such as +07:00 in the last six characters. Anything
// else gives nullopt, as does text Qt cannot parse.
std::optional<std::int64_t> parse_drive_time(const QString &text) {
  // A time without a zone would be read as local time: Drive always names one.
  const bool zoned = text.endsWith(QLatin1Char('Z')) ||
                     (text.size() > 6 && (text[text.size() - 6] == u'+' || text[text.size() - 6] == u'-') &&
                      text[text.size() - 3] == u':');
  if (!zoned) return std::nullopt;
  const QDateTime time = QDateTime::fromString(text, Qt::ISODateWithMs);
  if (!time.isValid()) return std::nullopt;
  return time.toMSecsSinceEpoch();
}

// Keyed by name, so when two files share a name the one listed later replaces the earlier. Unlike
// list_folder_photo_links, subfolders are included.
QHash<QString, DriveListedFile> list_existing_files(DriveClient &client, const QString &folder_id) {
  QHash<QString, DriveListedFile> names;
  const QString query = QStringLiteral("'%1' in parents and trashed=false").arg(folder_id);
  QString token;
  QStringList seen_tokens;
  for (;;) {
    const ListPage page = list_page(
        client, query, QStringLiteral("nextPageToken, files(id, name, mimeType, size, modifiedTime, md5Checksum)"),
        1000, true, token);
    for (const ListedFile &file : page.files) {
      if (file.id.isEmpty() || file.name.isEmpty()) continue;
      names.insert(file.name, {file.id, make_drive_image_url(client.config().web_host, file.id), file.mime_type,
                               file.size, file.modified_ms, file.md5});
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

// Reduces the full listing to a map from name to download link.
QHash<QString, QString> list_existing_file_names(DriveClient &client, const QString &folder_id) {
  QHash<QString, QString> names;
  const QHash<QString, DriveListedFile> files = list_existing_files(client, folder_id);
  for (auto it = files.constBegin(); it != files.constEnd(); ++it) names.insert(it.key(), it.value().link);
  return names;
}

// Subfolders are excluded by MIME type, and only id and name are requested.
QHash<QString, QString> list_folder_photo_links(DriveClient &client, const QString &folder_id) {
  QHash<QString, QString> links;
  const QString query =
      QStringLiteral("'%1' in parents and trashed=false and mimeType != '%2'").arg(folder_id, DRIVE_FOLDER_MIME);
  QString token;
  QStringList seen_tokens;
  for (;;) {
    const ListPage page = list_page(client, query, QStringLiteral("nextPageToken, files(id, name)"), 1000, true, token);
    for (const ListedFile &file : page.files) {
      if (!file.id.isEmpty() && !file.name.isEmpty()) {
        links.insert(file.name, make_drive_image_url(client.config().web_host, file.id));
      }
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

// A new client is built per call, which fetches a token before any listing. An empty folder id
// gives an empty list without a request. Links are sorted as text, and since they differ only
// after id=, that orders them by file id.
std::pair<QStringList, QStringList> list_album_urls_from_drive_by_ids(const DriveConfig &config,
                                                                      const QString &original_folder_id,
                                                                      const QString &final_folder_id) {
  const auto client = get_drive_service(config);
  auto thumbnails = [&](const QString &folder_id) {
    QStringList links;
    if (folder_id.isEmpty()) return links;
    const ListPage page = list_page(*client, QStringLiteral("'%1' in parents and trashed=false").arg(folder_id),
                                    QStringLiteral("files(id, name)"), 1000, false, {});
    for (const ListedFile &file : page.files) {
      if (file.id.isEmpty()) continue;
      links << config.web_host + QStringLiteral("/thumbnail?id=") + file.id + QStringLiteral("&sz=w4000");
    }
    std::sort(links.begin(), links.end());
    return links;
  };
  QStringList originals = thumbnails(original_folder_id);
  QStringList finals = thumbnails(final_folder_id);
  return {std::move(originals), std::move(finals)};
}

}  // namespace kestrin
