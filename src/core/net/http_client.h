#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestrin {

// Sets libcurl up for the whole process. Call once in main before any thread
// starts; later calls do nothing. Every request also makes sure of it.
void init_http();

// Connect covers the TCP and TLS set-up; stall is the longest wait for data in
// either direction before the request fails with "timed out".
struct HttpTimeouts {
  std::chrono::milliseconds connect{30000};
  std::chrono::seconds stall{30};
};

// A request body made of pieces sent one after the other, so a multipart
// upload or a resumable chunk streams from the file without loading it.
class HttpBody final {
 public:
  HttpBody() = default;
  HttpBody(std::string bytes) { add_bytes(std::move(bytes)); }  // NOLINT: a body is naturally given as text

  HttpBody &add_bytes(std::string bytes);
  // `length` bytes of the file from `offset`; the file is opened when sent.
  HttpBody &add_file(std::filesystem::path path, std::uint64_t offset, std::uint64_t length);

  std::uint64_t size() const { return size_; }
  bool empty() const { return parts_.empty(); }

  struct Part {
    std::string bytes;
    std::filesystem::path path;  // empty for in-memory bytes
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
  };
  const std::vector<Part> &parts() const { return parts_; }

 private:
  std::vector<Part> parts_;
  std::uint64_t size_ = 0;
};

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string method = "GET";  // GET, POST, PUT, PATCH or DELETE
  std::string url;
  HttpHeaders headers;
  std::optional<HttpBody> body;  // none: no body at all (GET, DELETE)
  HttpTimeouts timeouts;
  // Largest answer body kept in memory; a larger one fails the request.
  std::size_t max_body = 32 * 1024 * 1024;
  // When set, the body of a successful (2xx) answer goes here piece by piece
  // instead of into memory (no size cap); returning false stops the transfer
  // with an error. Other answers' bodies are kept in memory as usual.
  std::function<bool(std::string_view)> sink;
  // When set, the transfer ends as soon as the status and headers are in: the
  // answer body is never read, so an endless one cannot hold the caller.
  bool skip_body = false;
  // When set, called as the answer arrives and about once a second while it
  // waits, with the bytes received so far and the announced length (0 when
  // the server names none); returning false stops the transfer with an error.
  std::function<bool(std::uint64_t received, std::uint64_t total)> progress;
  // Texts that must never appear in an error text (bearer tokens, secrets).
  std::vector<std::string> secrets;
  // When set and turned true (from any thread), the transfer ends within
  // about a second, also while it waits for an answer, with Kind::Aborted;
  // set before the call, nothing is sent at all.
  const std::atomic_bool *abort = nullptr;
};

struct HttpResponse {
  long status = 0;
  std::string body;
  HttpHeaders headers;  // of the final answer, names as sent

  // The first header of that name, compared without regard to case.
  std::optional<std::string> header(std::string_view name) const;
};

// Every failure of the HTTP layer. The text names the method and address and,
// for an error status, the number and the reason the server gave.
class HttpError : public std::runtime_error {
 public:
  enum class Kind { Transport, TimedOut, Status, BadAnswer, Aborted };

  HttpError(Kind kind, const std::string &text, long status = 0, std::string reason = {},
            std::optional<std::chrono::seconds> retry_after = std::nullopt)
      : std::runtime_error(text), kind_(kind), status_(status), reason_(std::move(reason)), retry_after_(retry_after) {}

  Kind kind() const { return kind_; }
  long status() const { return status_; }
  // Google's error reason ("rateLimitExceeded", "invalid_grant", ...) when the
  // answer carried one.
  const std::string &reason() const { return reason_; }
  // The wait the server asked for in a Retry-After header, if any.
  std::optional<std::chrono::seconds> retry_after() const { return retry_after_; }

 private:
  Kind kind_;
  long status_;
  std::string reason_;
  std::optional<std::chrono::seconds> retry_after_;
};

// Sends the request on this thread's own connection handle and blocks until
// the whole answer is in. Any status comes back as an answer; transport
// failures, time-outs, oversized bodies, an abort and any failure inside the
// request's own callbacks throw HttpError. Redirects are never followed.
//
// The connection is kept for the thread's next request. On a kept-alive
// connection that the server closes without answering, libcurl sends the
// request again on a fresh one by itself: anything that creates something
// must be safe to repeat.
HttpResponse http_request(const HttpRequest &request);

// The error for an answer the caller does not accept: "HTTP 403 from POST
// <url>: userRateLimitExceeded: <message>". Reads Google's JSON error shapes
// (API and OAuth) and otherwise quotes the start of the body.
HttpError status_error(const HttpRequest &request, const HttpResponse &response);

// Percent-encodes UTF-8 bytes, keeping letters, digits and "_.-~" and the
// characters of `keep`.
std::string percent_encode(std::string_view text, std::string_view keep = {});

// Removes every secret of the request from a text meant for an error.
std::string redact(std::string text, const std::vector<std::string> &secrets);

// A Retry-After header's wait: delay seconds or an HTTP date; none when the
// text is neither.
std::optional<std::chrono::seconds> parse_retry_after(const std::string &value);

}  // namespace kestrin
