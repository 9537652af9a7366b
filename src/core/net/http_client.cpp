/*
 * Sends HTTP requests through libcurl, using one easy handle per thread that is reset and
 * reconfigured for each call. http_request sets options on that handle and points the body, header
 * and progress callbacks at a Transfer on its own stack. When a body is sent, it also points the
 * read and seek callbacks at a BodyReader. The callbacks never throw: they record a flag or a
 * failure text and return curl's stop value. After curl_easy_perform, http_request resets the
 * handle and turns those records into one HttpError kind in a fixed order. The rest builds bodies,
 * reads headers, percent-encodes, redacts secrets, parses Google error bodies and parses
 * Retry-After.
 */
#include "core/net/http_client.h"

#include "core/net/tls_trust.h"

#include <curl/curl.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <ctime>
#include <exception>
#include <fstream>
#include <memory>
#include <mutex>

namespace kestrin {

namespace {

// Compares ASCII case-insensitively for header names; a length mismatch fails before any byte is
// compared.
bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// Needed because curl hands on_header raw lines ending in CR LF; an all-space input gives an empty
// string.
std::string trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return std::string(s);
}

// One easy handle per thread, kept for the thread's life so its connections
// are reused; reset before every request so no option leaks into the next.
class ThreadHandle final {
 public:
  // curl_easy_init may return null; that is kept and reported by thread_handle on each use instead
  // of at construction.
  ThreadHandle() : handle_(curl_easy_init()) {}
  ~ThreadHandle() {
    if (handle_ != nullptr) curl_easy_cleanup(handle_);
  }
  ThreadHandle(const ThreadHandle &) = delete;
  ThreadHandle &operator=(const ThreadHandle &) = delete;
  CURL *get() const { return handle_; }

 private:
  CURL *handle_;
};

// curl_easy_reset clears every option but keeps the handle's connection cache, so consecutive
// requests on one thread can reuse a live connection.
CURL *thread_handle() {
  thread_local ThreadHandle handle;
  if (handle.get() == nullptr) throw HttpError(HttpError::Kind::Transport, "HTTP: cannot create a connection handle");
  curl_easy_reset(handle.get());
  return handle.get();
}

struct HeaderList final {
  curl_slist *list = nullptr;
  ~HeaderList() { curl_slist_free_all(list); }
  // curl_slist_append returns null on failure and leaves the old list intact, so the list is
  // replaced only on success and the destructor still frees it.
  void add(const std::string &line) {
    curl_slist *next = curl_slist_append(list, line.c_str());
    if (next == nullptr) throw std::bad_alloc();
    list = next;
  }
};

// A path as UTF-8 text for an error message; never throws, whatever the
// platform's narrow encoding (path::string() does on Windows).
std::string path_text(const std::filesystem::path &path) {
  try {
    const auto text = path.u8string();
    return std::string(text.begin(), text.end());
  } catch (...) {
    return "(unprintable path)";
  }
}

// Streams the pieces of a body to curl and can go back to any position,
// which curl asks for when it must send the body again.
class BodyReader final {
 public:
  explicit BodyReader(const HttpBody &body) : body_(body) {}

  // Fills up to room bytes, crossing part boundaries in one call. Example: parts of 3 and 5 bytes
  // with room 6 copy 3, move to the second part, copy 3 more and leave within_ at 3. It returns 0
  // only at the end of the body, which curl takes as the end of the upload.
  std::size_t read(char *out, std::size_t room) {
    std::size_t written = 0;
    while (written < room && part_ < body_.parts().size()) {
      const HttpBody::Part &part = body_.parts()[part_];
      const std::uint64_t left = part.length - within_;
      if (left == 0) {
        next_part();
        continue;
      }
      const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(left, room - written));
      if (part.path.empty()) {
        std::copy_n(part.bytes.data() + within_, take, out + written);
      } else {
        // Opens the file on first need and positions it at offset plus the bytes already sent, so
        // a read after seek resumes mid-part.
        if (!file_.is_open()) {
          file_.open(part.path, std::ios::binary);
          if (!file_) {
            failure_ = "cannot read " + path_text(part.path);
            return CURL_READFUNC_ABORT;
          }
          file_.seekg(static_cast<std::streamoff>(part.offset + within_));
        }
        file_.read(out + written, static_cast<std::streamsize>(take));
        // A short read aborts rather than sending fewer bytes than the size announced to curl.
        if (static_cast<std::size_t>(file_.gcount()) != take) {
          failure_ = "file " + path_text(part.path) + " is shorter than expected";
          return CURL_READFUNC_ABORT;
        }
      }
      within_ += take;
      written += take;
    }
    return written;
  }

  // Converts an absolute position by subtracting whole part lengths. Example: parts of 3 and 5
  // with position 4 give part_ 1 and within_ 1. Position 8 (the exact end) succeeds, while
  // position 9 fails. Zero-length parts are always stepped over.
  bool seek(std::uint64_t position) {
    if (file_.is_open()) file_.close();
    // Clears eof and fail flags left by a previous read so the reopened stream can be read again.
    file_.clear();
    part_ = 0;
    within_ = 0;
    while (part_ < body_.parts().size() && position >= body_.parts()[part_].length) {
      position -= body_.parts()[part_].length;
      ++part_;
    }
    within_ = position;
    return part_ < body_.parts().size() || position == 0;
  }

  const std::string &failure() const { return failure_; }
  void set_failure(std::string text) { failure_ = std::move(text); }

 private:
  void next_part() {
    if (file_.is_open()) file_.close();
    file_.clear();
    ++part_;
    within_ = 0;
  }

  const HttpBody &body_;
  std::size_t part_ = 0;
  std::uint64_t within_ = 0;
  std::ifstream file_;
  std::string failure_;
};

// Lives on http_request's stack for one call. Each flag records why a callback returned a stop
// value, and http_request maps it to an error kind afterwards.
struct Transfer {
  const HttpRequest *request = nullptr;
  CURL *curl = nullptr;
  HttpResponse response;
  bool too_large = false;
  bool sink_stopped = false;
  bool body_skipped = false;
  bool progress_stopped = false;
  bool aborted = false;
  // What went wrong inside a callback; the transfer was stopped for it.
  std::string callback_failure;
  // Counts the bytes of every answer's headers, interim ones included, so the cap covers the whole
  // exchange.
  std::size_t header_bytes = 0;
};

constexpr std::size_t MAX_HEADER_BYTES = 256 * 1024;

// Nothing may unwind through libcurl's C frames: every callback catches all
// and stops the transfer, and the failure is reported after it returns.
std::string failure_text(const std::exception_ptr &error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception &e) {
    return e.what();
  } catch (...) {
    return "unknown error";
  }
}

// Any return other than the byte count makes curl end with CURLE_WRITE_ERROR; the flags tell
// http_request which cause it was.
std::size_t on_body(char *data, std::size_t size, std::size_t count, void *user) {
  auto *transfer = static_cast<Transfer *>(user);
  try {
    const std::size_t bytes = size * count;
    if (transfer->request->skip_body) {
      // The status is known once the first byte of the body arrives.
      transfer->body_skipped = true;
      // http_request treats the write error from this stop as success.
      return 0;
    }
    if (transfer->request->sink) {
      // Only a successful answer's body is the content; an error page or a
      // redirect's body is kept like any other answer's.
      long status = 0;
      // The status is read on each chunk, so a sink only ever sees a 2xx answer's bytes.
      curl_easy_getinfo(transfer->curl, CURLINFO_RESPONSE_CODE, &status);
      if (status >= 200 && status < 300) {
        if (!transfer->request->sink(std::string_view(data, bytes))) {
          transfer->sink_stopped = true;
          return 0;
        }
        return bytes;
      }
    }
    // Example: with max_body 10 and 8 bytes kept, a 2-byte chunk is kept but a 3-byte chunk sets
    // too_large and nothing of it is appended.
    if (transfer->response.body.size() + bytes > transfer->request->max_body) {
      transfer->too_large = true;
      return 0;
    }
    transfer->response.body.append(data, bytes);
    return bytes;
  } catch (...) {
    transfer->callback_failure = failure_text(std::current_exception());
    return 0;
  }
}

std::size_t on_header(char *data, std::size_t size, std::size_t count, void *user) {
  auto *transfer = static_cast<Transfer *>(user);
  try {
    const std::size_t bytes = size * count;
    transfer->header_bytes += bytes;
    // No flag is set here, so the write error surfaces as a Transport failure with curl's own
    // text.
    if (transfer->header_bytes > MAX_HEADER_BYTES) return 0;
    const std::string_view line(data, bytes);
    // A new status line starts the headers of the next answer (after a
    // "100 Continue"); only the final answer's headers are kept.
    if (line.starts_with("HTTP/")) {
      transfer->response.headers.clear();
      return bytes;
    }
    const std::size_t colon = line.find(':');
    if (colon != std::string_view::npos) {
      transfer->response.headers.emplace_back(trim(line.substr(0, colon)), trim(line.substr(colon + 1)));
    }
    return bytes;
  } catch (...) {
    transfer->callback_failure = failure_text(std::current_exception());
    return 0;
  }
}

// Upload counters are ignored. A nonzero return makes curl end the transfer. The abort flag is
// checked before the progress callback, so an abort is always reported as Aborted, and negative
// counters are clamped to 0 before the unsigned conversion.
int on_progress(void *user, curl_off_t dltotal, curl_off_t dlnow, curl_off_t, curl_off_t) {
  auto *transfer = static_cast<Transfer *>(user);
  try {
    const HttpRequest &request = *transfer->request;
    if (request.abort != nullptr && request.abort->load()) {
      transfer->aborted = true;
      return 1;
    }
    if (!request.progress) return 0;
    if (request.progress(static_cast<std::uint64_t>(std::max<curl_off_t>(dlnow, 0)),
                         static_cast<std::uint64_t>(std::max<curl_off_t>(dltotal, 0)))) {
      return 0;
    }
    transfer->progress_stopped = true;
    return 1;
  } catch (...) {
    transfer->callback_failure = failure_text(std::current_exception());
    return 1;
  }
}

// An exception from reading, such as bad_alloc, is kept as the reader's failure text and the
// upload is aborted.
std::size_t on_read(char *out, std::size_t size, std::size_t count, void *user) {
  auto *reader = static_cast<BodyReader *>(user);
  try {
    return reader->read(out, size * count);
  } catch (...) {
    reader->set_failure(failure_text(std::current_exception()));
    return CURL_READFUNC_ABORT;
  }
}

int on_seek(void *user, curl_off_t offset, int origin) {
  auto *reader = static_cast<BodyReader *>(user);
  try {
    // Only absolute seeks are served. CANTSEEK lets libcurl work around it where it can, while
    // FAIL ends the transfer.
    if (origin != SEEK_SET || offset < 0) return CURL_SEEKFUNC_CANTSEEK;
    return reader->seek(static_cast<std::uint64_t>(offset)) ? CURL_SEEKFUNC_OK : CURL_SEEKFUNC_FAIL;
  } catch (...) {
    reader->set_failure(failure_text(std::current_exception()));
    return CURL_SEEKFUNC_FAIL;
  }
}

// The URL may carry a secret, so every use here ends up passed through redact.
std::string where(const HttpRequest &request) { return request.method + " " + request.url; }

}  // namespace

void init_http() {
  static std::once_flag once;
  // call_once also makes concurrent first calls from several threads wait until the global set-up
  // is done.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

HttpBody &HttpBody::add_bytes(std::string bytes) {
  // Keeps size() equal to the sum of part lengths, which is what BodyReader sends and what curl is
  // told.
  size_ += bytes.size();
  Part part;
  part.length = bytes.size();
  part.bytes = std::move(bytes);
  parts_.push_back(std::move(part));
  return *this;
}

// Neither opens nor checks the file here; BodyReader aborts the transfer when the file turns out
// shorter than length.
HttpBody &HttpBody::add_file(std::filesystem::path path, std::uint64_t offset, std::uint64_t length) {
  size_ += length;
  Part part;
  part.path = std::move(path);
  part.offset = offset;
  part.length = length;
  parts_.push_back(std::move(part));
  return *this;
}

std::optional<std::string> HttpResponse::header(std::string_view name) const {
  for (const auto &[key, value] : headers) {
    if (iequals(key, name)) return value;
  }
  return std::nullopt;
}

// Encodes each byte outside the unreserved set as uppercase %XX, byte by byte for multibyte UTF-8.
// Example: "a b/é" with keep "/" gives "a%20b/%C3%A9".
std::string percent_encode(std::string_view text, std::string_view keep) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (std::isalnum(byte) != 0 || c == '_' || c == '.' || c == '-' || c == '~' ||
        keep.find(c) != std::string_view::npos) {
      out += c;
    } else {
      out += '%';
      out += HEX[byte >> 4];
      out += HEX[byte & 0x0F];
    }
  }
  return out;
}

// Secrets are applied in order and searching resumes after the inserted mask, so a secret
// containing "***" cannot loop. Empty secrets are skipped because an empty text matches at every
// position. Example: "t=abc&u=abc" with "abc" gives "t=***&u=***".
std::string redact(std::string text, const std::vector<std::string> &secrets) {
  for (const std::string &secret : secrets) {
    if (secret.empty()) continue;
    for (std::size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at)) {
      text.replace(at, secret.size(), "***");
      at += 3;
    }
  }
  return text;
}

HttpResponse http_request(const HttpRequest &request) {
  init_http();
  // An abort set before the call throws before the handle is touched, so nothing is sent.
  if (request.abort != nullptr && request.abort->load()) {
    throw HttpError(HttpError::Kind::Aborted, "HTTP " + redact(where(request), request.secrets) + " was aborted");
  }
  CURL *curl = thread_handle();
  Transfer transfer;
  transfer.request = &request;
  transfer.curl = curl;

  curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
  // Keeps libcurl from using signals for time-outs, which several threads transferring at once
  // require.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  // Windows and macOS have no CA file libcurl knows of by itself.
  if (const CURLcode trust = apply_tls_trust(curl, tls_trust()); trust != CURLE_OK) {
    throw HttpError(HttpError::Kind::Transport, "HTTP " + redact(where(request), request.secrets) +
                                                    ": TLS trust not set (" + curl_easy_strerror(trust) + ")");
  }
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.timeouts.connect.count()));
  // A transfer under 1 byte per second for stall seconds ends with CURLE_OPERATION_TIMEDOUT. There
  // is no overall limit, so a slow but moving download never times out.
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, static_cast<long>(request.timeouts.stall.count()));
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
  // Without the abort pointer and the progress callback, no progress callback is installed and
  // curl's progress meter stays off.
  if (request.progress || request.abort != nullptr) {
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &on_progress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  }

  HeaderList headers;
  bool has_content_type = false;
  for (const auto &[name, value] : request.headers) {
    headers.add(name + ": " + value);
    // Tracked so that a caller's Content-Type is not blanked below.
    has_content_type = has_content_type || iequals(name, "Content-Type");
  }
  // curl would otherwise wait for "100 Continue" before a larger body.
  headers.add("Expect:");

  // The reader must outlive curl_easy_perform. The handle is reset before return, so no pointer to
  // it remains.
  std::optional<BodyReader> reader;
  const std::string &method = request.method;
  if (request.body) {
    reader.emplace(*request.body);
    const auto size = static_cast<curl_off_t>(request.body->size());
    curl_easy_setopt(curl, CURLOPT_READFUNCTION, &on_read);
    curl_easy_setopt(curl, CURLOPT_READDATA, &*reader);
    curl_easy_setopt(curl, CURLOPT_SEEKFUNCTION, &on_seek);
    curl_easy_setopt(curl, CURLOPT_SEEKDATA, &*reader);
    // PUT uses UPLOAD with INFILESIZE. Any other method with a body goes as POST with
    // POSTFIELDSIZE, and CUSTOMREQUEST renames it, for example to PATCH. Giving the size lets curl
    // send a Content-Length.
    if (method == "PUT") {
      curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
      curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE, size);
    } else {
      curl_easy_setopt(curl, CURLOPT_POST, 1L);
      curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, size);
      if (method != "POST") curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
      // curl names a form type for a POST body unless told otherwise.
      if (!has_content_type) headers.add("Content-Type:");
    }
  } else if (method == "GET") {
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  } else {
    // A body-less non-GET, such as DELETE, keeps curl's GET set-up with only the method name
    // replaced.
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
  }
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.list);

  // The buffer must stay valid through curl_easy_perform; the reset below drops curl's pointer to
  // it.
  char errors[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errors);

  const CURLcode code = curl_easy_perform(curl);
  // Read before the reset; it stays 0 when no answer arrived.
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &transfer.response.status);
  // The handle outlives this call; leave no pointer to this frame in it.
  curl_easy_reset(curl);

  // The causes are checked in a fixed order: abort, callback exception, oversize, sink or progress
  // refusal, body reader failure, time-out, then curl's own text. Any status, 4xx and 5xx
  // included, returns normally.
  if (code != CURLE_OK && !(code == CURLE_WRITE_ERROR && transfer.body_skipped)) {
    const std::string detail = errors[0] != '\0' ? std::string(errors) : std::string(curl_easy_strerror(code));
    const std::string at = redact(where(request), request.secrets);
    if (transfer.aborted) throw HttpError(HttpError::Kind::Aborted, "HTTP " + at + " was aborted");
    if (!transfer.callback_failure.empty()) {
      throw HttpError(HttpError::Kind::Transport,
                      "HTTP " + at + " stopped: " + redact(transfer.callback_failure, request.secrets));
    }
    if (transfer.too_large) {
      throw HttpError(HttpError::Kind::BadAnswer,
                      "HTTP answer from " + at + " is larger than " + std::to_string(request.max_body) + " bytes");
    }
    if (transfer.sink_stopped || transfer.progress_stopped) {
      throw HttpError(HttpError::Kind::Aborted, "HTTP transfer from " + at + " was stopped");
    }
    if (reader && !reader->failure().empty()) {
      throw HttpError(HttpError::Kind::Transport, "HTTP " + at + ": " + reader->failure());
    }
    if (code == CURLE_OPERATION_TIMEDOUT) {
      throw HttpError(HttpError::Kind::TimedOut, "HTTP " + at + " timed out (" + redact(detail, request.secrets) + ")");
    }
    throw HttpError(HttpError::Kind::Transport, "HTTP " + at + " failed: " + redact(detail, request.secrets));
  }
  return std::move(transfer.response);
}

HttpError status_error(const HttpRequest &request, const HttpResponse &response) {
  std::string reason;
  std::string message;
  // Parsing without exceptions yields a discarded value on invalid JSON. That value is not an
  // object, so a non-JSON body is quoted instead.
  const auto parsed = nlohmann::json::parse(response.body, nullptr, false);
  if (parsed.is_object() && parsed.contains("error")) {
    const auto &error = parsed["error"];
    if (error.is_object()) {
      // Google API shape: {"error":{"code":..,"message":..,"errors":[{"reason":..}],"status":..}}
      if (error.contains("errors") && error["errors"].is_array() && !error["errors"].empty() &&
          error["errors"][0].is_object() && error["errors"][0].value("reason", nlohmann::json()).is_string()) {
        reason = error["errors"][0]["reason"].get<std::string>();
      } else if (error.contains("status") && error["status"].is_string()) {
        reason = error["status"].get<std::string>();
      }
      if (error.contains("message") && error["message"].is_string()) message = error["message"].get<std::string>();
    } else if (error.is_string()) {
      // OAuth shape: {"error":"invalid_grant","error_description":".."}
      reason = error.get<std::string>();
      if (parsed.contains("error_description") && parsed["error_description"].is_string()) {
        message = parsed["error_description"].get<std::string>();
      }
    }
  } else {
    // Quote the start of any other body, on one line and printable.
    for (const char c : response.body.substr(0, 200)) {
      // Control bytes, newlines included, become spaces, so the message stays on one line.
      message += (static_cast<unsigned char>(c) < 0x20) ? ' ' : c;
    }
    message = trim(message);
  }
  // Example: a 403 with {"error":{"errors":[{"reason":"rateLimitExceeded"}],"message":"Slow"}}
  // gives "HTTP 403 from GET <url>: rateLimitExceeded: Slow".
  std::string text = "HTTP " + std::to_string(response.status) + " from " + where(request);
  if (!reason.empty()) text += ": " + reason;
  if (!message.empty()) text += ": " + message;
  // Because redirects are never followed, the message names the Location the answer pointed to.
  if (response.status >= 300 && response.status < 400) {
    text += " (redirect to " + response.header("Location").value_or("nowhere") + " not followed)";
  }
  std::optional<std::chrono::seconds> retry_after;
  if (const auto header = response.header("Retry-After")) retry_after = parse_retry_after(*header);
  // The whole text is redacted once, since both the URL and the server's message may echo a
  // secret.
  return HttpError(HttpError::Kind::Status, redact(text, request.secrets), response.status, reason, retry_after);
}

std::optional<std::chrono::seconds> parse_retry_after(const std::string &value) {
  const std::string text = trim(value);
  if (text.empty()) return std::nullopt;
  // Example: "120" gives 120 seconds and "100000" gives 86400. "9999999" has 7 digits and gives
  // 86400 without calling stol, so stol never sees a number too long for it.
  if (std::all_of(text.begin(), text.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; })) {
    // Anything above a day is as good as "much later"; keep it in range.
    if (text.size() > 6) return std::chrono::seconds(86400);
    return std::chrono::seconds(std::min(std::stol(text), 86400L));
  }
  // curl_getdate returns -1 for text it cannot read. A date already past gives 0 seconds.
  const time_t when = curl_getdate(text.c_str(), nullptr);
  if (when < 0) return std::nullopt;
  const time_t now = std::time(nullptr);
  return std::chrono::seconds(std::clamp<long long>(static_cast<long long>(when) - now, 0, 86400));
}

}  // namespace kestrin
