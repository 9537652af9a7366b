/*
 * Runs a local HTTP server on cpp-httplib that stands in for Google sign-in and Drive-style
 * endpoints in tests, and can act out injected faults. Every endpoint goes through route(), which
 * records the request, walks the active faults under the shared mutex and then either calls the
 * real handler or plays the first matching fault. Fault factories choose the kind of misbehaviour,
 * and the chained setters narrow which requests it hits and how often. The public CloudEmulator
 * methods read and change the shared tokens, grants, files, albums and recordings under that same
 * mutex, persisting changes as they go. start() runs the server on its own thread; stop() wakes
 * paused or gated handlers before shutting the server down.
 */
#include "emulator_impl.h"

#include <openssl/evp.h>

#if defined(_WIN32)
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <netinet/in.h>
#include <sys/socket.h>
#endif

#include <algorithm>
#include <cctype>
#include <csignal>
#include <cstdio>
#include <stdexcept>

namespace kestrin::emulator {

namespace {

// Checks the lengths first, then compares character by character in lower case. The cast to
// unsigned char keeps tolower defined for bytes above 127. Header lookups use this because HTTP
// header names ignore case.
bool iequals(const std::string &a, const std::string &b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// Turns '+' into a space and "%XX" into the byte with that hex value. A '%' that is not followed
// by two hex digits is kept as it is. For example, "a%2Fb+c" becomes "a/b c".
std::string url_decode(const std::string &text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out += ' ';
    } else if (text[i] == '%' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) != 0 &&
               std::isxdigit(static_cast<unsigned char>(text[i + 2])) != 0) {
      out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
      // The loop's own ++i then steps past the second hex digit.
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// Splits the query on '&' and each piece at its first '='. A piece without '=' gets an empty
// value, and empty pieces from "&&" or a trailing '&' are skipped. Repeated names all stay in the
// multimap. For example, "a=1&&b" gives {a:"1", b:""}.
void parse_query(const std::string &query, std::multimap<std::string, std::string> &params) {
  std::size_t start = 0;
  while (start <= query.size() && !query.empty()) {
    std::size_t end = query.find('&', start);
    if (end == std::string::npos) end = query.size();
    const std::string pair = query.substr(start, end - start);
    if (!pair.empty()) {
      const std::size_t eq = pair.find('=');
      params.emplace(url_decode(pair.substr(0, eq)), eq == std::string::npos ? "" : url_decode(pair.substr(eq + 1)));
    }
    // After the last piece, end equals size, so start becomes size+1 and the loop ends.
    start = end + 1;
  }
}

// Copies the method, the path, the raw query (the part of the target after '?'), the query's
// parameters, the client's headers and the body into a record for tests to inspect later.
RecordedRequest record_of(const httplib::Request &req) {
  RecordedRequest r;
  r.method = req.method;
  r.path = req.path;
  const std::size_t q = req.target.find('?');
  if (q != std::string::npos) r.query = req.target.substr(q + 1);
  // A form body's fields are merged into req.params by the server; keep the
  // query's own parameters only.
  parse_query(r.query, r.params);
  for (const auto &[name, value] : req.headers) {
    // Added by the server itself, not sent by the client.
    if (name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" || name == "LOCAL_PORT") continue;
    r.headers.emplace_back(name, value);
  }
  r.body = req.body;
  return r;
}

// An empty method or an empty path prefix matches everything. Fresh faults hit only the first
// request on a connection, and Reused faults only the later ones.
bool fault_matches(const Fault &fault, const httplib::Request &req, bool reused) {
  if (!fault.method.empty() && fault.method != req.method) return false;
  if (fault.connection == Fault::Connection::Fresh && reused) return false;
  if (fault.connection == Fault::Connection::Reused && !reused) return false;
  return req.path.compare(0, fault.path_prefix.size(), fault.path_prefix) == 0;
}

// Ends the connection a request came on before any byte of its answer, as a
// server does that dies (or a proxy that gives up) after the work was done.
// The server's own socket is found by its two ports; shutting it down makes
// the server's write fail, so nothing is sent, and the server closes it.
#if defined(_WIN32)
// Windows has no /proc/self/fd to find the socket by: the fault is not
// available there, and says so rather than answer as if nothing happened.
void hang_up(const httplib::Request &) {
  throw std::runtime_error("the hang-up fault needs Linux (/proc/self/fd)");
}
#else
// Gives the port in host byte order for IPv4 or IPv6. Other families give nullopt, which never
// equals a request port, so such descriptors are never shut down.
std::optional<int> port_of(const sockaddr_storage &address) {
  if (address.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in &>(address).sin_port);
  if (address.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6 &>(address).sin6_port);
  return std::nullopt;
}

// Walks the process's own descriptors. Names that are not numbers are skipped, and so are
// descriptors that are not connected sockets, because getsockname or getpeername fails on them.
// Only ports are compared, not addresses. If the directory cannot be read or nothing matches,
// nothing happens.
void hang_up(const httplib::Request &req) {
  std::error_code ec;
  for (const auto &entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
    int fd = -1;
    try {
      fd = std::stoi(entry.path().filename().string());
    } catch (const std::exception &) {
      continue;
    }
    sockaddr_storage local{};
    sockaddr_storage peer{};
    socklen_t local_size = sizeof local;
    socklen_t peer_size = sizeof peer;
    if (::getsockname(fd, reinterpret_cast<sockaddr *>(&local), &local_size) != 0) continue;
    if (::getpeername(fd, reinterpret_cast<sockaddr *>(&peer), &peer_size) != 0) continue;
    if (port_of(local) == req.local_port && port_of(peer) == req.remote_port) {
      ::shutdown(fd, SHUT_RDWR);
      return;
    }
  }
}
#endif

}  // namespace

// ---- small shared helpers ----

void send_json(httplib::Response &res, const nlohmann::ordered_json &body, int status) {
  res.status = status;
  res.set_content(body.dump(), "application/json; charset=UTF-8");
}

// Builds a Google-style error body. For example, 404 with reason "notFound", message "x" and
// domain "global" gives
// {"error":{"code":404,"message":"x","errors":[{"message":"x","domain":"global","reason":"notFound"}],"status":"NOT_FOUND"}}.
// ordered_json keeps the keys in the order they are written here.
void google_error(httplib::Response &res, int status, const std::string &reason, const std::string &message,
                  const std::string &domain) {
  static const std::map<int, std::string> STATUS = {
      {400, "INVALID_ARGUMENT"}, {401, "UNAUTHENTICATED"}, {403, "PERMISSION_DENIED"},  {404, "NOT_FOUND"},
      {409, "ALREADY_EXISTS"},   {410, "NOT_FOUND"},       {429, "RESOURCE_EXHAUSTED"}, {500, "INTERNAL"},
      {502, "UNAVAILABLE"},      {503, "UNAVAILABLE"},     {504, "DEADLINE_EXCEEDED"}};
  nlohmann::ordered_json error;
  error["code"] = status;
  error["message"] = message;
  error["errors"] = nlohmann::ordered_json::array(
      {nlohmann::ordered_json{{"message", message}, {"domain", domain}, {"reason", reason}}});
  const auto known = STATUS.find(status);
  // A code missing from the table, such as 418, gets no "status" field.
  if (known != STATUS.end()) error["status"] = known->second;
  send_json(res, nlohmann::ordered_json{{"error", error}}, status);
}

// Replaces the five characters that are special in HTML. Every other byte, non-ASCII included,
// passes through unchanged.
std::string html_escape(const std::string &text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string base64(const std::string &bytes) {
  // EVP_EncodeBlock writes 4 characters per started group of 3 bytes, plus a closing NUL, so the
  // buffer gets one extra byte. The resize then drops that byte. For example, 5 bytes give a
  // buffer of 9 and n = 8.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char *>(out.data()),
                                reinterpret_cast<const unsigned char *>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

// Standard base64 with '+' and '/' swapped for '-' and '_' and the '=' padding stripped. For
// example, 5 bytes give 8 characters, one of them '=', so 7 remain.
std::string base64url(const unsigned char *data, std::size_t size) {
  std::string out = base64(std::string(reinterpret_cast<const char *>(data), size));
  for (char &c : out) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  while (!out.empty() && out.back() == '=') out.pop_back();
  return out;
}

// Milliseconds since the epoch of Clock.
std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count();
}

// floor to days keeps the time of day non-negative even for times before 1970. The output is
// always UTC with exactly three fraction digits. For example, 1500 becomes
// "1970-01-01T00:00:01.500Z".
std::string rfc3339(std::int64_t ms) {
  using namespace std::chrono;
  const sys_time<milliseconds> at{milliseconds(ms)};
  const sys_days day = floor<days>(at);
  const year_month_day date{day};
  const hh_mm_ss<milliseconds> time{at - day};
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                static_cast<int>(time.seconds().count()), static_cast<int>(time.subseconds().count()));
  return text;
}

// "2026-12-17T03:28:04Z", with an optional fraction and "Z" or a "+07:00"
// offset, as RFC 3339 allows.
std::optional<std::int64_t> parse_rfc3339(const std::string &text) {
  using namespace std::chrono;
  // sscanf must fill all six fields and consume exactly 19 characters, so a short field such as
  // "2026-1-07" fails. %*1[Tt] accepts either case of the separator.
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, used = 0;
  if (std::sscanf(text.c_str(), "%4d-%2d-%2d%*1[Tt]%2d:%2d:%2d%n", &y, &mo, &d, &h, &mi, &s, &used) != 6 ||
      used != 19) {
    return std::nullopt;
  }
  const year_month_day date{year(y), month(static_cast<unsigned>(mo)), day(static_cast<unsigned>(d))};
  // A seconds value of 60 is allowed for a leap second. It is simply added as 60 s, which lands on
  // the next minute.
  if (!date.ok() || h > 23 || mi > 59 || s > 60) return std::nullopt;
  std::size_t at = 19;
  std::int64_t fraction_ms = 0;
  if (at < text.size() && text[at] == '.') {
    std::size_t digits = 0;
    // Only the first three fraction digits count; the rest are read and dropped. Shorter fractions
    // are scaled up: ".5" gives 500 and ".123456" gives 123. A dot followed by no digit is
    // rejected.
    for (++at; at < text.size() && std::isdigit(static_cast<unsigned char>(text[at])) != 0; ++at, ++digits) {
      if (digits < 3) fraction_ms = fraction_ms * 10 + (text[at] - '0');
    }
    if (digits == 0) return std::nullopt;
    for (; digits < 3; ++digits) fraction_ms *= 10;
  }
  std::int64_t offset_min = 0;
  if (at < text.size() && (text[at] == 'Z' || text[at] == 'z')) {
    ++at;
  } else if (at + 6 == text.size() && (text[at] == '+' || text[at] == '-') && text[at + 3] == ':') {
    int oh = 0, om = 0;
    if (std::sscanf(text.c_str() + at + 1, "%2d:%2d", &oh, &om) != 2 || oh > 23 || om > 59) return std::nullopt;
    // Subtracting the offset gives UTC. For example, 03:28:04+07:00 becomes 20:28:04 on the
    // previous day.
    offset_min = (text[at] == '-' ? -1 : 1) * (oh * 60 + om);
    at += 6;
  } else {
    return std::nullopt;
  }
  // Any text left after the 'Z' makes the value invalid.
  if (at != text.size()) return std::nullopt;
  const auto local = sys_days(date) + hours(h) + minutes(mi) + seconds(s) + milliseconds(fraction_ms);
  return duration_cast<milliseconds>((local - minutes(offset_min)).time_since_epoch()).count();
}

// Writes the MD5 digest as lowercase hex, high nibble first, two characters per byte.
std::string md5_hex(const std::string &bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr);
  static constexpr char HEX[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < length; ++i) {
    out += HEX[digest[i] >> 4];
    out += HEX[digest[i] & 15];
  }
  return out;
}

// Keeps the letters, the digits and the characters - _ . ~ as they are, and writes every other
// byte as "%XX" in uppercase hex. A space becomes %20, not '+'. For example, "a b/c" gives
// "a%20b%2Fc".
std::string url_encode(const std::string &text) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (std::isalnum(b) != 0 || c == '-' || c == '_' || c == '.' || c == '~') {
      out += c;
    } else {
      out += '%';
      out += HEX[b >> 4];
      out += HEX[b & 15];
    }
  }
  return out;
}

// ---- RecordedRequest, Fault ----

std::optional<std::string> RecordedRequest::header(const std::string &name) const {
  // Scans in the order the headers arrived. The first name that matches in any case wins, so
  // "content-type" finds "Content-Type".
  for (const auto &[key, value] : headers) {
    if (iequals(key, name)) return value;
  }
  return std::nullopt;
}

// With a repeated name, multimap::find returns one of its values.
std::optional<std::string> RecordedRequest::param(const std::string &name) const {
  const auto it = params.find(name);
  if (it == params.end()) return std::nullopt;
  return it->second;
}

// Each factory sets only the kind and the fields that kind uses, and leaves the rest at Fault's
// defaults. The setters further down return *this so calls can be chained, as in Fault::error(503,
// "backendError").on("/upload").times(2).
Fault Fault::error(int status, std::string reason) {
  Fault f;
  f.kind = Kind::Status;
  f.status = status;
  f.reason = std::move(reason);
  return f;
}

Fault Fault::slow(std::chrono::milliseconds delay) {
  Fault f;
  f.kind = Kind::Slow;
  f.delay = delay;
  return f;
}

Fault Fault::drop() {
  Fault f;
  f.kind = Kind::Drop;
  return f;
}

Fault Fault::malformed() {
  Fault f;
  f.kind = Kind::Malformed;
  return f;
}

Fault Fault::endless() {
  Fault f;
  f.kind = Kind::Endless;
  return f;
}

Fault Fault::answer(int status, std::string body) {
  Fault f;
  f.kind = Kind::Answer;
  f.status = status;
  f.body = std::move(body);
  return f;
}

// A redirect is an Answer with a Location header and an empty body.
Fault Fault::redirect(std::string location, int status) {
  Fault f;
  f.kind = Kind::Answer;
  f.status = status;
  f.location = std::move(location);
  return f;
}

Fault Fault::cut(std::size_t keep_bytes) {
  Fault f;
  f.kind = Kind::Cut;
  f.keep = keep_bytes;
  return f;
}

Fault Fault::hang(std::chrono::milliseconds delay) {
  Fault f;
  f.kind = Kind::Hang;
  f.delay = delay;
  return f;
}

Fault Fault::gate() {
  Fault f;
  f.kind = Kind::Gate;
  return f;
}

Fault Fault::lose_answer() {
  Fault f;
  f.kind = Kind::Lose;
  return f;
}

Fault Fault::expire_token() {
  Fault f;
  f.kind = Kind::ExpireToken;
  f.status = 401;
  f.reason = "authError";
  return f;
}

Fault Fault::expire_session(int status) {
  Fault f;
  f.kind = Kind::ExpireSession;
  f.status = status;
  f.reason = "notFound";
  return f;
}

// Makes the server answer 308 and report the bytes it already had, as if the chunk never arrived.
Fault Fault::no_progress() {
  Fault f;
  f.kind = Kind::NoProgress;
  f.status = 308;
  return f;
}

Fault &Fault::on_connection(Connection which) {
  connection = which;
  return *this;
}

Fault &Fault::handled() {
  handle_first = true;
  return *this;
}

Fault &Fault::retry_after(std::chrono::seconds wait) {
  retry_after_seconds = wait;
  return *this;
}

// The first n requests that match pass through untouched before the fault starts to hit.
Fault &Fault::after(int n) {
  skip = n;
  return *this;
}

// An empty only_method lets the fault match any method.
Fault &Fault::on(std::string prefix, std::string only_method) {
  path_prefix = std::move(prefix);
  method = std::move(only_method);
  return *this;
}

// route() stops hitting once hits reach n. A negative count never stops.
Fault &Fault::times(int n) {
  count = n;
  return *this;
}

// route() clamps the fraction to [0, 1]. Matches are then hit evenly, not at random.
Fault &Fault::spread(double fraction) {
  share = fraction;
  return *this;
}

// ---- Impl ----

CloudEmulator::Impl::Impl(EmulatorOptions opts)
    : options(std::move(opts)), email(options.account_email), rng(std::random_device{}()) {}

// Uses the bound port that start() stores. With options.port 0 that is the port the system chose.
std::string CloudEmulator::Impl::base_url() const { return "http://" + options.host + ":" + std::to_string(port); }

std::string CloudEmulator::Impl::random_text(std::size_t length) {
  static constexpr char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  // The alphabet has exactly 64 characters, so rng() % 64 never reaches the closing NUL. Every
  // shown caller holds the mutex while it uses rng.
  for (std::size_t i = 0; i < length; ++i) out += ALPHABET[rng() % 64];
  return out;
}

// The id is 33 characters: "1" followed by 32 random ones.
std::string CloudEmulator::Impl::new_file_id() {
  // Appended rather than written "1" + random_text(32): GCC 12 warns
  // (-Wrestrict, a false positive) on a literal prefixed to a temporary.
  std::string id = "1";
  id += random_text(32);
  return id;
}

// Waits for the full delay, but returns as soon as stop() sets stopping and notifies wake, so
// shutdown does not sit out long Slow or Hang faults.
void CloudEmulator::Impl::pause(std::chrono::milliseconds delay) {
  std::unique_lock lock(mutex);
  wake.wait_for(lock, delay, [this] { return stopping; });
}

// A counter of openings, rather than a flag, ties each request to the gate that was closed when it
// arrived. A later opening releases it, while a request arriving after an opening is still held by
// a gate added since. The notify lets wait_for_held see each arrival.
void CloudEmulator::Impl::hold_at_gate() {
  std::unique_lock lock(mutex);
  const std::uint64_t arrived_at = gate_openings;
  ++held;
  gate_changed.notify_all();
  gate_changed.wait(lock, [&] { return gate_openings != arrived_at || stopping; });
  --held;
}

// The caller must hold the mutex. The counter bump releases every request now held, and removing
// the Gate faults lets later requests through.
void CloudEmulator::Impl::open_gates_locked() {
  ++gate_openings;
  faults.erase(std::remove_if(faults.begin(), faults.end(),
                              [](const ActiveFault &a) { return a.fault.kind == Fault::Kind::Gate; }),
               faults.end());
  gate_changed.notify_all();
}

void CloudEmulator::Impl::route(const std::string &method, const std::string &pattern, Handler handler) {
  // Per request, the order is: record the request, mark its connection, then apply at most one
  // fault, the first that still has hits left.
  auto wrapped = [this, handler = std::move(handler)](const httplib::Request &req, httplib::Response &res) {
    std::optional<Fault> hit;
    {
      std::lock_guard lock(mutex);
      recorded.push_back(record_of(req));
      // Connections are keyed by their pair of ports. A failed emplace means the pair was seen
      // before, so the request came on a kept-alive connection.
      const bool reused = !connections.emplace(req.local_port, req.remote_port).second;
      for (ActiveFault &active : faults) {
        if (!fault_matches(active.fault, req, reused)) continue;
        if (active.fault.count >= 0 && active.hits >= active.fault.count) continue;
        if (active.skipped < active.fault.skip) {
          ++active.skipped;
          continue;
        }
        // Evenly spread: hit request i when floor((i+1)*share) > floor(i*share).
        const long i = active.matched++;
        const double share = std::clamp(active.fault.share, 0.0, 1.0);
        if (static_cast<long>((i + 1) * share) <= static_cast<long>(i * share)) continue;
        ++active.hits;
        // A copy is taken so the fault can act after the lock is released. Slow, Hang and Gate
        // then wait without stopping other requests from being recorded.
        hit = active.fault;
        break;
      }
    }
    if (!hit) {
      handler(req, res);
      return;
    }
    // Sends headers promising a body, then closes part-way through it.
    auto close_mid_answer = [&res] {
      res.status = 200;
      // The provider promises 1024 bytes but writes 11, and returning false makes httplib abandon
      // the response part-way.
      res.set_content_provider(1024, "application/json", [](std::size_t, std::size_t, httplib::DataSink &sink) {
        sink.write("{\"partial\":", 11);
        return false;
      });
    };
    switch (hit->kind) {
      case Fault::Kind::Status: {
        // With handled(), the real handler still runs and changes state, its answer is discarded,
        // and the client sees only the error.
        if (hit->handle_first) {
          httplib::Response ignored;
          handler(req, ignored);
        }
        const std::string domain = hit->status == 429 || hit->status == 403 ? "usageLimits" : "global";
        google_error(res, hit->status, hit->reason, "Injected fault: " + hit->reason, domain);
        // Retry-After is sent in whole seconds.
        if (hit->retry_after_seconds) res.set_header("Retry-After", std::to_string(hit->retry_after_seconds->count()));
        return;
      }
      // The request takes full effect, then its connection is shut before any byte of the answer
      // goes out. On Windows, hang_up throws instead.
      case Fault::Kind::Lose:
        handler(req, res);
        hang_up(req);
        return;
      // Only a known "Bearer " token is expired, set to one second ago and persisted so later
      // requests with it also fail. The 401 is sent whether or not the token was found.
      case Fault::Kind::ExpireToken: {
        std::lock_guard lock(mutex);
        const std::string auth = req.get_header_value("Authorization");
        const auto token = auth.rfind("Bearer ", 0) == 0 ? access_tokens.find(auth.substr(7)) : access_tokens.end();
        if (token != access_tokens.end()) {
          token->second.expiry = Clock::now() - std::chrono::seconds(1);
          persist_token_locked(token->first);
        }
        google_error(res, 401, "authError", "Request had invalid authentication credentials.");
        return;
      }
      // Deletes the resumable session named by upload_id. The next request for it then finds
      // nothing.
      case Fault::Kind::ExpireSession: {
        std::lock_guard lock(mutex);
        const auto session = session_of(req);
        if (session != sessions.end()) sessions.erase(session);
        google_error(res, hit->status, hit->reason, "The upload session was not found or has expired.");
        return;
      }
      // The answer is 308 with the Range of bytes held before this request, and the chunk is not
      // taken. For example, with 1000 bytes received the Range is "bytes=0-999"; with none, the
      // header is left out.
      case Fault::Kind::NoProgress: {
        std::lock_guard lock(mutex);
        const auto session = session_of(req);
        if (session == sessions.end()) {
          google_error(res, 404, "notFound", "The upload session was not found or has expired.");
          return;
        }
        res.status = 308;
        if (!session->second.received.empty()) {
          res.set_header("Range", "bytes=0-" + std::to_string(session->second.received.size() - 1));
        }
        return;
      }
      case Fault::Kind::Slow:
        pause(hit->delay);
        handler(req, res);
        return;
      case Fault::Kind::Drop:
        close_mid_answer();
        return;
      // For example, with keep 100 and "bytes 200-1199/5000", the handler sees 100 bytes and
      // "bytes 200-299/5000", and the client gets a dropped answer. With keep 0, the body is
      // emptied but the header is left as it was.
      case Fault::Kind::Cut: {
        // The part that arrived is handled as such: a resumable chunk's
        // Content-Range shrinks to it.
        httplib::Request partial = req;
        if (partial.body.size() > hit->keep) {
          partial.body.resize(hit->keep);
          const std::string range = req.get_header_value("Content-Range");
          const std::size_t dash = range.find('-');
          const std::size_t slash = range.find('/');
          if (range.rfind("bytes ", 0) == 0 && dash != std::string::npos && slash != std::string::npos &&
              hit->keep > 0) {
            // The first byte offset is the number between "bytes " and the dash. substr(slash)
            // keeps the "/total" part unchanged.
            const std::uint64_t first = std::stoull(range.substr(6, dash - 6));
            partial.headers.erase("Content-Range");
            partial.headers.emplace("Content-Range", "bytes " + std::to_string(first) + "-" +
                                                         std::to_string(first + hit->keep - 1) + range.substr(slash));
          }
        }
        httplib::Response ignored;
        handler(partial, ignored);
        close_mid_answer();
        return;
      }
      // Waits for the delay, or less if stop() comes first, then drops the connection mid-answer.
      case Fault::Kind::Hang:
        pause(hit->delay);
        close_mid_answer();
        return;
      // The content type promises JSON, but the body cannot be parsed as JSON.
      case Fault::Kind::Malformed:
        res.status = 200;
        res.set_content("<html>this is not JSON", "application/json");
        return;
      case Fault::Kind::Endless:
        res.status = 200;
        res.set_chunked_content_provider("application/json", [](std::size_t, httplib::DataSink &sink) {
          static const std::string chunk(4096, ' ');
          // Ends only when the client closes the connection.
          return sink.is_writable() && sink.write(chunk.data(), chunk.size());
        });
        return;
      // Held until open_gates(), clear_faults() or stop(), then served normally.
      case Fault::Kind::Gate:
        hold_at_gate();
        handler(req, res);
        return;
      case Fault::Kind::Answer:
        // A fixed status and body. Location is set only when the fault is a redirect.
        res.status = hit->status;
        if (!hit->location.empty()) res.set_header("Location", hit->location);
        res.set_content(hit->body, "application/json");
        return;
    }
  };
  // A method string other than these five registers no route.
  if (method == "GET")
    server.Get(pattern, wrapped);
  else if (method == "POST")
    server.Post(pattern, wrapped);
  else if (method == "PUT")
    server.Put(pattern, wrapped);
  else if (method == "PATCH")
    server.Patch(pattern, wrapped);
  else if (method == "DELETE")
    server.Delete(pattern, wrapped);
}

// Only resumable requests find a session. Any other uploadType gives end(). The caller must hold
// the mutex.
std::map<std::string, UploadSession>::iterator CloudEmulator::Impl::session_of(const httplib::Request &req) {
  if (req.get_param_value("uploadType") != "resumable") return sessions.end();
  return sessions.find(req.get_param_value("upload_id"));
}

// The "Bearer " prefix must match exactly in case. A missing one gives reason "required"; an
// unknown, revoked or expired token (expiry <= now) gives "authError". The returned pointer points
// into access_tokens.
const AccessToken *CloudEmulator::Impl::check_bearer(const httplib::Request &req, httplib::Response &res) {
  const std::string auth = req.get_header_value("Authorization");
  if (auth.rfind("Bearer ", 0) != 0) {
    google_error(res, 401, "required", "Request is missing required authentication credential.");
    return nullptr;
  }
  const auto it = access_tokens.find(auth.substr(7));
  if (it == access_tokens.end() || it->second.revoked || it->second.expiry <= Clock::now()) {
    google_error(res, 401, "authError", "Request had invalid authentication credentials.");
    return nullptr;
  }
  return &it->second;
}

// ---- CloudEmulator ----

CloudEmulator::CloudEmulator(EmulatorOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {
  // Stored state is loaded before any route can serve a request.
  impl_->load();
  const int threads = impl_->options.server_threads;
  impl_->server.new_task_queue = [threads] { return new httplib::ThreadPool(static_cast<std::size_t>(threads)); };
  // The high limit lets one connection carry many requests, which Fresh and Reused faults depend
  // on.
  impl_->server.set_keep_alive_max_count(10000);
  // Headers and body go out as separate writes; without this each answer
  // waits for the peer's delayed acknowledgement.
  impl_->server.set_tcp_nodelay(true);
  // stop() waits for idle kept-alive connections to time out; keep that short.
  impl_->server.set_keep_alive_timeout(1);
  // Request bodies of up to 2 GiB (1 << 31 bytes) are accepted, so large uploads are not refused.
  impl_->server.set_payload_max_length(std::size_t{1} << 31);
  impl_->add_oauth_routes();
  impl_->add_drive_routes();
  impl_->add_gallery_routes();
  impl_->add_release_routes();
  impl_->add_control_routes();
}

CloudEmulator::~CloudEmulator() {
  stop();
  impl_->compact_quietly();
}

// Does nothing while already running. Failing to bind throws, and the emulator stays stopped.
void CloudEmulator::start() {
  if (impl_->running) return;
  // A client that hangs up must not kill the process hosting the emulator
  // (Windows has no such signal).
#if !defined(_WIN32)
  std::signal(SIGPIPE, SIG_IGN);
#endif
  if (impl_->options.port == 0) {
    impl_->port = impl_->server.bind_to_any_port(impl_->options.host);
  } else {
    impl_->port = impl_->server.bind_to_port(impl_->options.host, impl_->options.port) ? impl_->options.port : -1;
  }
  if (impl_->port <= 0) {
    throw std::runtime_error("emulator: cannot listen on " + impl_->options.host + ":" +
                             std::to_string(impl_->options.port));
  }
  {
    std::lock_guard lock(impl_->mutex);
    // Clearing stopping lets pauses and gates wait again after a restart.
    impl_->stopping = false;
  }
  impl_->running = true;
  impl_->thread = std::thread([this] { impl_->server.listen_after_bind(); });
  // stop() only reaches a server that is already in its accept loop.
  while (!impl_->server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// stopping is set under the lock before the notifies, so woken waiters see it and do not go back
// to sleep. wake releases pause(), gate_changed releases hold_at_gate(), and the server stops only
// after that.
void CloudEmulator::stop() {
  if (!impl_->running) return;
  {
    std::lock_guard lock(impl_->mutex);
    impl_->stopping = true;
  }
  impl_->wake.notify_all();
  impl_->gate_changed.notify_all();
  impl_->server.stop();
  if (impl_->thread.joinable()) impl_->thread.join();
  impl_->running = false;
  impl_->compact_quietly();
}

int CloudEmulator::port() const { return impl_->port; }
// Every URL below is built from base_url(), so it is meaningful only once start() has bound a
// port.
std::string CloudEmulator::base_url() const { return impl_->base_url(); }
std::string CloudEmulator::api_base_url() const { return base_url() + "/api"; }
std::string CloudEmulator::web_base_url() const { return base_url(); }
std::string CloudEmulator::auth_uri() const { return base_url() + "/o/oauth2/v2/auth"; }
std::string CloudEmulator::token_uri() const { return base_url() + "/token"; }
std::string CloudEmulator::userinfo_uri() const { return base_url() + "/oauth2/v2/userinfo"; }
std::string CloudEmulator::drive_api() const { return base_url() + "/drive/v3"; }
std::string CloudEmulator::drive_upload_api() const { return base_url() + "/upload/drive/v3"; }
std::string CloudEmulator::drive_web_host() const { return base_url(); }
const std::string &CloudEmulator::api_secret() const { return impl_->options.api_secret; }

// Registering an existing id again replaces its secret. The change is persisted.
void CloudEmulator::register_client(const std::string &client_id, const std::string &client_secret) {
  std::lock_guard lock(impl_->mutex);
  impl_->clients[client_id] = client_secret;
  impl_->persist_client_locked(client_id);
}

nlohmann::json CloudEmulator::client_config(const std::string &client_id, const std::string &client_secret) const {
  return nlohmann::json{{"installed",
                         {{"client_id", client_id},
                          {"project_id", "kestrin-emulator"},
                          {"auth_uri", auth_uri()},
                          {"token_uri", token_uri()},
                          {"auth_provider_x509_cert_url", base_url() + "/oauth2/v1/certs"},
                          {"client_secret", client_secret},
                          {"redirect_uris", {"http://localhost"}}}}};
}

std::string CloudEmulator::client_config_b64(const std::string &client_id, const std::string &client_secret) const {
  return base64(client_config(client_id, client_secret).dump());
}

void CloudEmulator::set_consent(Consent consent) {
  std::lock_guard lock(impl_->mutex);
  impl_->consent = consent;
}

void CloudEmulator::set_account_email(const std::string &email) {
  std::lock_guard lock(impl_->mutex);
  impl_->email = email;
  impl_->persist_email_locked();
}

// The lifetime is read only when a token is minted, so existing tokens keep their expiry.
void CloudEmulator::set_access_token_lifetime(std::chrono::seconds lifetime) {
  std::lock_guard lock(impl_->mutex);
  impl_->access_lifetime = lifetime;
}

// A copy of the refresh tokens in the order they were issued.
std::vector<std::string> CloudEmulator::refresh_tokens() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->refresh_order;
}

// An unknown token is ignored. A known grant is kept, only flagged as revoked, and persisted.
void CloudEmulator::revoke_refresh_token(const std::string &refresh_token) {
  std::lock_guard lock(impl_->mutex);
  const auto it = impl_->grants.find(refresh_token);
  if (it != impl_->grants.end()) {
    it->second.revoked = true;
    impl_->persist_token_locked(refresh_token);
  }
}

void CloudEmulator::revoke_all_tokens() {
  std::lock_guard lock(impl_->mutex);
  for (auto &[token, grant] : impl_->grants) {
    grant.revoked = true;
    impl_->persist_token_locked(token);
  }
  for (auto &[token, access] : impl_->access_tokens) {
    access.revoked = true;
    impl_->persist_token_locked(token);
  }
}

// With no scopes, three default scopes are used. The scopes are joined with single spaces, so
// {"a","b"} gives "a b". The token belongs to the current email and expires after access_lifetime.
std::string CloudEmulator::mint_access_token(const std::vector<std::string> &scopes) {
  std::lock_guard lock(impl_->mutex);
  std::string scope;
  const std::vector<std::string> &chosen =
      scopes.empty() ? std::vector<std::string>{"openid", "https://www.googleapis.com/auth/userinfo.email",
                                                "https://www.googleapis.com/auth/drive.file"}
                     : scopes;
  for (const std::string &s : chosen) scope += (scope.empty() ? "" : " ") + s;
  const std::string token = "ya29.emu-" + impl_->random_text(40);
  impl_->access_tokens[token] = AccessToken{scope, impl_->email, Clock::now() + impl_->access_lifetime, false};
  impl_->persist_token_locked(token);
  return token;
}

// Uses the same scope rule as access tokens, records client_id with the grant, and appends the
// token to refresh_order.
std::string CloudEmulator::mint_refresh_token(const std::string &client_id, const std::vector<std::string> &scopes) {
  std::lock_guard lock(impl_->mutex);
  std::string scope;
  const std::vector<std::string> &chosen =
      scopes.empty() ? std::vector<std::string>{"openid", "https://www.googleapis.com/auth/userinfo.email",
                                                "https://www.googleapis.com/auth/drive.file"}
                     : scopes;
  for (const std::string &s : chosen) scope += (scope.empty() ? "" : " ") + s;
  const std::string token = "1//emu-" + impl_->random_text(40);
  impl_->grants[token] = Grant{client_id, scope, impl_->email, false};
  impl_->refresh_order.push_back(token);
  impl_->persist_token_locked(token);
  return token;
}

// Sets the expiry of each token still valid to now. check_bearer treats expiry <= now as expired,
// so those tokens fail at once. Tokens already expired are neither touched nor persisted again.
void CloudEmulator::expire_access_tokens() {
  std::lock_guard lock(impl_->mutex);
  const Clock::time_point now = Clock::now();
  for (auto &[token, access] : impl_->access_tokens) {
    if (access.expiry <= now) continue;
    access.expiry = now;
    impl_->persist_token_locked(token);
  }
}

// Returns the files in the order they were added. at() throws if file_order holds an id with no
// entry.
std::vector<DriveFileInfo> CloudEmulator::drive_files() const {
  std::lock_guard lock(impl_->mutex);
  std::vector<DriveFileInfo> out;
  for (const std::string &id : impl_->file_order) out.push_back(impl_->files.at(id).info);
  return out;
}

// Gives nullopt both for an unknown id and for a file whose content pointer is empty.
std::optional<std::string> CloudEmulator::drive_content(const std::string &file_id) const {
  std::lock_guard lock(impl_->mutex);
  const auto it = impl_->files.find(file_id);
  if (it == impl_->files.end() || !it->second.content) return std::nullopt;
  return *it->second.content;
}

// The size and md5 come from content, and the modified time is now. The new id is appended to
// file_order, which keeps drive_files() in insertion order.
std::string CloudEmulator::add_drive_file(const std::string &name, const std::string &mime_type,
                                          const std::vector<std::string> &parents, const std::string &content,
                                          bool trashed) {
  std::lock_guard lock(impl_->mutex);
  DriveFile file;
  file.info.id = impl_->new_file_id();
  file.info.name = name;
  file.info.mime_type = mime_type;
  file.info.parents = parents;
  file.info.trashed = trashed;
  file.info.size = content.size();
  file.info.md5 = md5_hex(content);
  file.info.modified_ms = now_ms();
  file.content = std::make_shared<const std::string>(content);
  const std::string id = file.info.id;
  impl_->file_order.push_back(id);
  impl_->files[id] = std::move(file);
  impl_->persist_file_locked(id);
  return id;
}

std::optional<nlohmann::json> CloudEmulator::album(const std::string &album_id) const {
  std::lock_guard lock(impl_->mutex);
  const auto it = impl_->albums.find(album_id);
  if (it == impl_->albums.end()) return std::nullopt;
  // Dumping and parsing gives a separate copy, so the caller cannot change the stored album.
  return nlohmann::json::parse(it->second.dump());
}

void CloudEmulator::set_selected(const std::string &album_id, const std::string &photo_url, bool selected) {
  std::lock_guard lock(impl_->mutex);
  const auto it = impl_->albums.find(album_id);
  if (it == impl_->albums.end()) return;
  // operator[] creates "selected" if it is missing. The list gains no duplicates, and an unknown
  // album is left alone. The album is persisted even when nothing changed.
  auto &list = it->second["selected"];
  const auto at = std::find(list.begin(), list.end(), photo_url);
  if (selected && at == list.end()) list.push_back(photo_url);
  if (!selected && at != list.end()) list.erase(at);
  impl_->persist_album_locked(album_id);
}

std::vector<RecordedRequest> CloudEmulator::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->recorded;
}

// Matches the path prefix only; the query string is not part of the path.
std::vector<RecordedRequest> CloudEmulator::requests_to(const std::string &path_prefix) const {
  std::lock_guard lock(impl_->mutex);
  std::vector<RecordedRequest> out;
  for (const RecordedRequest &r : impl_->recorded) {
    if (r.path.compare(0, path_prefix.size(), path_prefix) == 0) out.push_back(r);
  }
  return out;
}

// Only the recordings are cleared. The set of seen connections stays, so reuse detection carries
// on.
void CloudEmulator::clear_requests() {
  std::lock_guard lock(impl_->mutex);
  impl_->recorded.clear();
}

// Faults are tried in the order they were added, so one added earlier wins a request both would
// match.
void CloudEmulator::add_fault(Fault fault) {
  std::lock_guard lock(impl_->mutex);
  impl_->faults.push_back(ActiveFault{std::move(fault)});
}

void CloudEmulator::clear_faults() {
  std::lock_guard lock(impl_->mutex);
  // Gates are opened first, so requests already held are released instead of waiting after their
  // fault is gone.
  impl_->open_gates_locked();
  impl_->faults.clear();
}

std::size_t CloudEmulator::held_requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->held;
}

// Returns true once at least n requests are held, or false when limit runs out. hold_at_gate
// notifies gate_changed on each arrival.
bool CloudEmulator::wait_for_held(std::size_t n, std::chrono::milliseconds limit) const {
  std::unique_lock lock(impl_->mutex);
  return impl_->gate_changed.wait_for(lock, limit, [&] { return impl_->held >= n; });
}

void CloudEmulator::open_gates() {
  std::lock_guard lock(impl_->mutex);
  impl_->open_gates_locked();
}

}  // namespace kestrin::emulator
