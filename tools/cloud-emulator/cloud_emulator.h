#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace kestrin::emulator {

// One request as the emulator received it, kept for assertions.
struct RecordedRequest {
  std::string method;
  std::string path;   // without the query
  std::string query;  // the raw query text after "?", still percent-encoded
  std::multimap<std::string, std::string> params;  // decoded query parameters
  std::vector<std::pair<std::string, std::string>> headers;  // names as sent
  std::string body;

  // The first header of that name (case-insensitive), if any.
  std::optional<std::string> header(const std::string &name) const;
  std::optional<std::string> param(const std::string &name) const;
};

// A fault injected into the answers of matching requests.
struct Fault {
  enum class Kind {
    Status,         // answer `status` with Google's JSON error shape and `reason`
    Slow,           // wait `delay` before answering normally
    Drop,           // send the status line and headers, then close mid-body
    Malformed,      // answer 200 with a body that is not JSON
    Answer,         // answer `status` with `body` (and `location`, when set)
    Endless,        // answer 200 with a body that never ends, until the client hangs up
    Cut,            // the request body breaks off after `keep` bytes: handled as
                    // far as it came, then the connection closes without an answer
    Hang,           // wait `delay`, then close without an answer; nothing is handled
    Lose,           // handled in full, then the connection closes before a byte of
                    // the answer: the work is done and the client cannot know it
    ExpireToken,    // the request's bearer token dies now, before its announced
                    // end: 401 authError for it and for every later use
    ExpireSession,  // a resumable session is gone: `status` (404 or 410), and
                    // every later request to it answers 404
    NoProgress,     // a resumable chunk is refused without a word: 308 with the
                    // session's Range as it was, nothing of the chunk kept
    Gate,           // hold the request until open_gates(), then answer it normally
  };
  // Which connections a fault hits: a request is on a reused connection when
  // an earlier request came on the same one (kept alive).
  enum class Connection { Any, Fresh, Reused };
  Kind kind = Kind::Status;
  int status = 500;
  std::string reason = "backendError";
  std::chrono::milliseconds delay{0};
  std::string body;
  std::string location;
  std::string path_prefix;  // only paths starting with this; empty: every path
  std::string method;       // only this method; empty: every method
  std::size_t keep = 0;     // Cut: bytes of the body that arrive
  int skip = 0;             // let the first `skip` matching requests through
  int count = -1;           // hit only the next `count` matching requests; -1: no limit
  double share = 1.0;       // hit this share of matching requests, evenly spread
  Connection connection = Connection::Any;
  // Status: the request is carried out first; the fault's answer replaces
  // the real one (a 5xx after the work was done).
  bool handle_first = false;
  // Status: a Retry-After header of this many seconds.
  std::optional<std::chrono::seconds> retry_after_seconds;

  static Fault error(int status, std::string reason);
  static Fault slow(std::chrono::milliseconds delay);
  static Fault drop();
  static Fault malformed();
  static Fault endless();
  static Fault answer(int status, std::string body);
  static Fault redirect(std::string location, int status = 302);
  static Fault cut(std::size_t keep_bytes);
  static Fault hang(std::chrono::milliseconds delay);
  static Fault gate();
  static Fault lose_answer();
  static Fault expire_token();
  static Fault expire_session(int status = 404);
  static Fault no_progress();
  Fault &on(std::string prefix, std::string only_method = {});
  Fault &on_connection(Connection which);
  Fault &handled();
  Fault &retry_after(std::chrono::seconds wait);
  Fault &times(int n);
  Fault &after(int n);
  Fault &spread(double fraction);
};

// What a consent page does when a browser arrives.
enum class Consent {
  Ask,    // show the page with "Allow" and "Deny"
  Allow,  // redirect with a code at once
  Deny,   // redirect with error=access_denied at once
};

struct EmulatorOptions {
  std::string host = "127.0.0.1";
  int port = 0;                    // 0: a free port chosen by the system
  std::filesystem::path data_dir;  // empty: state in memory only
  std::string api_secret = "emulator-api-secret";
  std::string account_email = "photographer@example.com";
  int server_threads = 24;
};

struct DriveFileInfo {
  std::string id;
  std::string name;
  std::string mime_type;
  std::vector<std::string> parents;
  bool trashed = false;
  bool public_reader = false;  // has the "anyone"/"reader" permission itself
  std::uint64_t size = 0;
  std::string md5;  // of the content, lower-case hex (md5Checksum)
  // modifiedTime, in milliseconds since 1970 UTC: as the create or update
  // metadata set it, else when the file was made or last changed.
  std::int64_t modified_ms = 0;
  // Private to the application that set them (files.create metadata).
  std::map<std::string, std::string> app_properties;
};

// Local stand-in for Google (OAuth, userinfo, Drive v3) and the gallery
// backend, speaking their wire formats over plain HTTP on loopback. Every
// member may be called from any thread while the server runs.
class CloudEmulator final {
 public:
  explicit CloudEmulator(EmulatorOptions options = {});
  ~CloudEmulator();
  CloudEmulator(const CloudEmulator &) = delete;
  CloudEmulator &operator=(const CloudEmulator &) = delete;

  // Binds and starts answering on a thread of its own; throws when the port
  // cannot be bound. stop() (also run by the destructor) waits for it.
  void start();
  void stop();

  int port() const;
  std::string base_url() const;  // "http://127.0.0.1:<port>"

  // The addresses a deployment points Kestrin at.
  std::string api_base_url() const;      // gallery backend, no trailing "/"
  std::string web_base_url() const;      // public gallery site, no trailing "/"
  std::string auth_uri() const;          // OAuth authorization endpoint
  std::string token_uri() const;         // OAuth token endpoint
  std::string userinfo_uri() const;      // OAuth2 v2 userinfo
  std::string drive_api() const;         // Drive v3 metadata base
  std::string drive_upload_api() const;  // Drive v3 upload base
  std::string drive_web_host() const;    // serves /uc and /thumbnail links
  const std::string &api_secret() const;

  // --- Google sign-in ---
  void register_client(const std::string &client_id, const std::string &client_secret);
  // Google's installed-application client-secrets JSON for that client,
  // pointing at this emulator, and the same as Base64 text.
  nlohmann::json client_config(const std::string &client_id, const std::string &client_secret) const;
  std::string client_config_b64(const std::string &client_id, const std::string &client_secret) const;
  void set_consent(Consent consent);
  void set_account_email(const std::string &email);
  void set_access_token_lifetime(std::chrono::seconds lifetime);
  // Refresh tokens handed out so far, oldest first.
  std::vector<std::string> refresh_tokens() const;
  void revoke_refresh_token(const std::string &refresh_token);
  void revoke_all_tokens();  // refresh and access tokens alike
  // An access token valid for Drive and userinfo without running the flow.
  std::string mint_access_token(const std::vector<std::string> &scopes = {});
  // A refresh token of a registered client, as a completed offline sign-in
  // leaves it, without running the flow.
  std::string mint_refresh_token(const std::string &client_id, const std::vector<std::string> &scopes = {});
  // Every access token handed out so far dies now, before its announced end.
  void expire_access_tokens();

  // --- Drive ---
  std::vector<DriveFileInfo> drive_files() const;
  std::optional<std::string> drive_content(const std::string &file_id) const;
  // Puts a file straight into the Drive, as if created earlier; returns its id.
  std::string add_drive_file(const std::string &name, const std::string &mime_type,
                             const std::vector<std::string> &parents, const std::string &content = {},
                             bool trashed = false);

  // --- Gallery backend ---
  // The album as stored (the members /sync-album sent, plus "files" and
  // "selected"), or none.
  std::optional<nlohmann::json> album(const std::string &album_id) const;
  // Marks a photo selected (liked) or not, as a client in the gallery does.
  void set_selected(const std::string &album_id, const std::string &photo_url, bool selected);

  // --- Releases: the version manifest and installers ---
  // The manifest at version_url(); by default version "1.0.2" (nothing to
  // offer) pointing at release_url("signed").
  std::string version_url() const;
  void set_update_manifest(nlohmann::json manifest);
  // An installer at "<base>/releases/<kind>/<file_name>", its signature file
  // beside it ("<...>.sig"). Kinds: "signed"; "unsigned" (no .sig); "badsig"
  // (signed by another key); "wrong-digest" (the statement names other
  // bytes of the same size); "slow" (signed, sent in 64 KiB pieces with
  // pauses); "stream" (as slow, without a content-length).
  std::string release_url(const std::string &kind, const std::string &file_name = "kestrin_1.0.3_amd64.deb") const;
  // What the statements of these installers name as version (by default
  // the manifest's "version") and whether they are signed as a rollback.
  void set_release_statement(std::optional<std::string> version, bool rollback = false);
  // Base64 of the raw Ed25519 public key that signs the releases.
  std::string release_public_key() const;
  // The installer bytes every release route serves (3 MiB by default).
  void set_release_installer(std::string bytes);
  std::string release_installer() const;
  // An installer and its signature file as the release tool made them,
  // served unchanged at release_url("published", file_name) and its ".sig".
  void publish_release(std::string file_name, std::string bytes, std::string signature);

  // --- Recorder and faults ---
  std::vector<RecordedRequest> requests() const;
  std::vector<RecordedRequest> requests_to(const std::string &path_prefix) const;
  void clear_requests();
  void add_fault(Fault fault);
  void clear_faults();  // also opens the gates
  // Requests held at a gate right now; waits up to `limit` for at least `n`.
  std::size_t held_requests() const;
  bool wait_for_held(std::size_t n, std::chrono::milliseconds limit) const;
  // Lets every held request go on and removes the gate faults.
  void open_gates();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace kestrin::emulator
