#pragma once

// Inner state of the emulator, shared by its route files. Not installed:
// tests and tools use cloud_emulator.h only.
#include "cloud_emulator.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <condition_variable>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <thread>

namespace kestrin::emulator {

using Clock = std::chrono::system_clock;
using Handler = std::function<void(const httplib::Request &, httplib::Response &)>;

struct AuthRequest {
  std::string client_id;
  std::string redirect_uri;
  std::string state;
  std::string scope;
  std::string challenge;
  std::string challenge_method;
  bool offline = false;
};

struct AuthCode {
  AuthRequest request;
  Clock::time_point expiry;
  bool used = false;
};

struct Grant {
  std::string client_id;
  std::string scope;
  std::string email;
  bool revoked = false;
};

struct AccessToken {
  std::string scope;
  std::string email;
  Clock::time_point expiry;
  bool revoked = false;
};

struct DriveFile {
  DriveFileInfo info;
  std::shared_ptr<const std::string> content;
};

struct UploadSession {
  nlohmann::json metadata;
  std::string fields;
  std::string media_type;
  std::optional<std::uint64_t> declared_total;
  std::optional<std::uint64_t> total;
  std::string received;
  std::optional<std::string> file_id;  // set once complete
  // A session begun by PATCH on a file: its bytes replace that file's.
  std::optional<std::string> update_id;
};

struct ActiveFault {
  Fault fault;
  long matched = 0;
  int hits = 0;
  int skipped = 0;
};

struct CloudEmulator::Impl {
  explicit Impl(EmulatorOptions opts);

  EmulatorOptions options;
  httplib::Server server;
  std::thread thread;
  int port = 0;
  bool running = false;

  mutable std::mutex mutex;  // guards everything below
  std::condition_variable wake;
  bool stopping = false;

  std::vector<RecordedRequest> recorded;
  std::vector<ActiveFault> faults;
  // Requests held at a gate, and how often the gates were opened: a held
  // request goes on once that count differs from the one it arrived at.
  std::size_t held = 0;
  std::uint64_t gate_openings = 0;
  mutable std::condition_variable gate_changed;

  // Google sign-in
  std::map<std::string, std::string> clients;  // id -> secret
  Consent consent = Consent::Ask;
  std::string email;
  std::chrono::seconds access_lifetime{3600};
  std::map<std::string, AuthRequest> consent_pages;
  std::map<std::string, AuthCode> codes;
  std::vector<std::string> refresh_order;
  std::map<std::string, Grant> grants;
  std::map<std::string, AccessToken> access_tokens;

  // Connections seen so far, by (local port, remote port): a request on one
  // of them came over a kept-alive connection.
  std::set<std::pair<int, int>> connections;

  // Drive
  std::set<std::string> generated_ids;  // handed out by files.generateIds
  std::vector<std::string> file_order;
  std::map<std::string, DriveFile> files;
  std::map<std::string, UploadSession> sessions;

  // Gallery backend: album id -> stored album
  std::map<std::string, nlohmann::ordered_json> albums;

  // Releases: the version manifest, the installer bytes every release route
  // serves, and two raw Ed25519 private keys (the release key and a stranger's).
  nlohmann::ordered_json update_manifest;
  std::string installer;
  // What the statements vouch for: by default the manifest's version.
  std::optional<std::string> signed_version;
  bool signed_rollback = false;
  std::string release_key;
  std::string stranger_key;
  // An installer signed elsewhere (by the release tool), served as it is.
  struct PublishedRelease {
    std::string file_name;
    std::string bytes;
    std::string signature;
  };
  std::optional<PublishedRelease> published;

  std::mt19937_64 rng;

  std::string base_url() const;
  std::string random_text(std::size_t length);  // call with the lock held
  std::string new_file_id();                    // a Drive file id: "1" and 32 characters; lock held

  // The resumable session a request's address names, or none (lock held).
  std::map<std::string, UploadSession>::iterator session_of(const httplib::Request &req);

  // Registers a handler that records the request and applies faults first.
  void route(const std::string &method, const std::string &pattern, Handler handler);
  // Waits up to `delay`, less when the server stops.
  void pause(std::chrono::milliseconds delay);
  // Holds the calling request until the gates open or the server stops.
  void hold_at_gate();
  void open_gates_locked();

  // Persistence in options.data_dir (state_store.cpp). Every change to what
  // is kept goes through one of the persist_*_locked calls (lock held): a
  // line in the journal. load() reads the snapshot and the journal;
  // compact_locked() folds the journal into a new snapshot.
  void persist_client_locked(const std::string &client_id);
  void persist_email_locked();
  void persist_token_locked(const std::string &token);  // a refresh or an access token
  // Its metadata, and its bytes when new or `new_content` (an update).
  void persist_file_locked(const std::string &id, bool new_content = false);
  void persist_album_locked(const std::string &id);  // stored, or deleted
  void load();
  void compact_locked();
  void compact_quietly() noexcept;  // at stop: a failure is reported, never thrown
  std::ofstream journal;
  std::size_t journal_lines = 0;  // changes since the snapshot

  void journal_locked(const nlohmann::ordered_json &record);
  nlohmann::ordered_json grant_record(const std::string &token) const;
  nlohmann::ordered_json access_record(const std::string &token) const;
  nlohmann::ordered_json file_record(const std::string &id) const;
  void apply_grant(const nlohmann::ordered_json &g);
  void apply_access(const nlohmann::ordered_json &a);
  void apply_file(const nlohmann::ordered_json &f);

  // Bearer access token check for Google's APIs: the token's record, or an
  // answer already written to `res`. Lock held.
  const AccessToken *check_bearer(const httplib::Request &req, httplib::Response &res);

  void add_oauth_routes();
  void add_drive_routes();
  void add_gallery_routes();
  void add_release_routes();
  void add_control_routes();
};

// Google's JSON error shape.
void google_error(httplib::Response &res, int status, const std::string &reason, const std::string &message,
                  const std::string &domain = "global");
void send_json(httplib::Response &res, const nlohmann::ordered_json &body, int status = 200);
std::string html_escape(const std::string &text);
std::string base64url(const unsigned char *data, std::size_t size);
std::string base64(const std::string &bytes);
std::string url_encode(const std::string &text);
// Drive's times (RFC 3339, UTC with milliseconds) and the time now.
std::string rfc3339(std::int64_t ms);
std::optional<std::int64_t> parse_rfc3339(const std::string &text);
std::int64_t now_ms();
// Lower-case hex MD5, as Drive's md5Checksum.
std::string md5_hex(const std::string &bytes);
// True when the space-separated scope list holds `wanted`.
bool has_scope(const std::string &scopes, const std::string &wanted);

}  // namespace kestrin::emulator
