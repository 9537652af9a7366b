// The emulator's state in its data folder: a snapshot (state.json), the
// bytes of each Drive file (blobs/<id>) and a journal of the changes made
// since the snapshot (journal.jsonl, one JSON object a line). A change costs
// one line, and a new file its blob, however large the state has grown; the
// journal is folded into a fresh snapshot when the emulator starts and stops.
// A folder from before the journal (a snapshot alone) loads as it is.
#include "emulator_impl.h"

#include <cstdio>
#include <fstream>
#include <sstream>

namespace kestrin::emulator {

namespace {

namespace fs = std::filesystem;
using ojson = nlohmann::ordered_json;

const char *const SNAPSHOT = "state.json";
const char *const JOURNAL = "journal.jsonl";

long long seconds_of(Clock::time_point at) {
  return std::chrono::duration_cast<std::chrono::seconds>(at.time_since_epoch()).count();
}

// Writes `bytes` to `path` whole or not at all: a stop in the middle leaves
// the old file (or none), never a part.
void write_whole(const fs::path &path, const char *data, std::size_t size) {
  fs::path tmp = path;
  tmp += ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out.write(data, static_cast<std::streamsize>(size));
    out.flush();
    if (!out) throw std::runtime_error("emulator: cannot write " + tmp.string());
  }
  fs::rename(tmp, path);
}

}  // namespace

// ---- records: one entity each, the same shape in snapshot and journal ----

ojson CloudEmulator::Impl::grant_record(const std::string &token) const {
  const Grant &g = grants.at(token);
  return {{"token", token}, {"client_id", g.client_id}, {"scope", g.scope}, {"email", g.email}, {"revoked", g.revoked}};
}

ojson CloudEmulator::Impl::access_record(const std::string &token) const {
  const AccessToken &a = access_tokens.at(token);
  return {{"token", token},
          {"scope", a.scope},
          {"email", a.email},
          {"expiry", seconds_of(a.expiry)},
          {"revoked", a.revoked}};
}

ojson CloudEmulator::Impl::file_record(const std::string &id) const {
  const DriveFile &f = files.at(id);
  return {{"id", id},
          {"name", f.info.name},
          {"mimeType", f.info.mime_type},
          {"parents", f.info.parents},
          {"trashed", f.info.trashed},
          {"public", f.info.public_reader},
          {"size", f.info.size},
          {"modifiedTime", f.info.modified_ms},
          {"appProperties", f.info.app_properties}};
}

void CloudEmulator::Impl::apply_grant(const ojson &g) {
  const std::string token = g.at("token");
  if (grants.count(token) == 0) refresh_order.push_back(token);
  grants[token] = Grant{g.at("client_id"), g.at("scope"), g.at("email"), g.at("revoked")};
}

void CloudEmulator::Impl::apply_access(const ojson &a) {
  access_tokens[a.at("token")] =
      AccessToken{a.at("scope"), a.at("email"),
                  Clock::time_point(std::chrono::seconds(a.at("expiry").get<long long>())), a.at("revoked")};
}

void CloudEmulator::Impl::apply_file(const ojson &f) {
  DriveFile file;
  file.info.id = f.at("id");
  file.info.name = f.at("name");
  file.info.mime_type = f.at("mimeType");
  file.info.parents = f.at("parents").get<std::vector<std::string>>();
  file.info.trashed = f.at("trashed");
  file.info.public_reader = f.at("public");
  file.info.size = f.at("size");
  // Stores written before modifiedTime carry none.
  file.info.modified_ms = f.value("modifiedTime", std::int64_t{0});
  // Stores written before appProperties carry none.
  if (f.contains("appProperties"))
    file.info.app_properties = f.at("appProperties").get<std::map<std::string, std::string>>();
  const auto known = files.find(file.info.id);
  if (known != files.end()) {
    file.content = known->second.content;  // a change of its metadata; the bytes stay
    file.info.md5 = known->second.info.md5;
  } else {
    std::ifstream blob(options.data_dir / "blobs" / file.info.id, std::ios::binary);
    if (blob) {
      std::stringstream bytes;
      bytes << blob.rdbuf();
      file.content = std::make_shared<const std::string>(bytes.str());
      file.info.md5 = md5_hex(*file.content);
    }
    file_order.push_back(file.info.id);
  }
  const std::string id = file.info.id;
  files[id] = std::move(file);
}

// ---- the journal ----

void CloudEmulator::Impl::journal_locked(const ojson &record) {
  if (options.data_dir.empty()) return;
  if (!journal.is_open()) {
    journal.open(options.data_dir / JOURNAL, std::ios::binary | std::ios::app);
    if (!journal) throw std::runtime_error("emulator: cannot write the journal in " + options.data_dir.string());
  }
  // One line, flushed: a process killed after this keeps the change.
  journal << record.dump() << '\n';
  journal.flush();
  ++journal_lines;
}

void CloudEmulator::Impl::persist_client_locked(const std::string &client_id) {
  journal_locked({{"client", {{"id", client_id}, {"secret", clients.at(client_id)}}}});
}

void CloudEmulator::Impl::persist_email_locked() {
  journal_locked({{"email", email}});
}

void CloudEmulator::Impl::persist_token_locked(const std::string &token) {
  if (grants.count(token) != 0) journal_locked({{"refresh_token", grant_record(token)}});
  if (access_tokens.count(token) != 0) journal_locked({{"access_token", access_record(token)}});
}

void CloudEmulator::Impl::persist_file_locked(const std::string &id, bool new_content) {
  if (options.data_dir.empty()) return;
  const DriveFile &f = files.at(id);
  const fs::path blob = options.data_dir / "blobs" / id;
  // A file's bytes are written when it is made and when an update replaces
  // them; the blob always holds the latest, so a replay of the journal ends
  // with them.
  if (f.content && (new_content || !fs::exists(blob))) {
    fs::create_directories(blob.parent_path());
    write_whole(blob, f.content->data(), f.content->size());
  }
  journal_locked({{"file", file_record(id)}});
}

void CloudEmulator::Impl::persist_album_locked(const std::string &id) {
  const auto it = albums.find(id);
  if (it == albums.end()) {
    journal_locked({{"album_deleted", id}});
  } else {
    journal_locked({{"album", {{"id", id}, {"value", it->second}}}});
  }
}

// ---- snapshot ----

void CloudEmulator::Impl::compact_locked() {
  if (options.data_dir.empty() || journal_lines == 0) return;
  ojson state;
  state["clients"] = clients;
  state["email"] = email;
  ojson grants_json = ojson::array();
  for (const std::string &token : refresh_order) grants_json.push_back(grant_record(token));
  state["refresh_tokens"] = grants_json;
  ojson access_json = ojson::array();
  for (const auto &entry : access_tokens) access_json.push_back(access_record(entry.first));
  state["access_tokens"] = access_json;
  ojson files_json = ojson::array();
  for (const std::string &id : file_order) files_json.push_back(file_record(id));
  state["files"] = files_json;
  ojson albums_json = ojson::object();
  for (const auto &[id, album] : albums) albums_json[id] = album;
  state["albums"] = albums_json;
  fs::create_directories(options.data_dir);
  const std::string text = state.dump(1);
  write_whole(options.data_dir / SNAPSHOT, text.data(), text.size());
  // The snapshot holds every change now: start a new journal.
  if (journal.is_open()) journal.close();
  fs::remove(options.data_dir / JOURNAL);
  journal_lines = 0;
}

void CloudEmulator::Impl::compact_quietly() noexcept {
  try {
    std::lock_guard lock(mutex);
    compact_locked();
  } catch (const std::exception &e) {
    // The journal still holds every change: the next start folds it in.
    std::fprintf(stderr, "kestrin-cloud-emulator: %s\n", e.what());
  }
}

void CloudEmulator::Impl::load() {
  if (options.data_dir.empty()) return;
  fs::create_directories(options.data_dir);
  std::lock_guard lock(mutex);
  if (std::ifstream in(options.data_dir / SNAPSHOT, std::ios::binary); in) {
    const auto state = ojson::parse(in, nullptr, false);
    if (!state.is_object()) throw std::runtime_error("emulator: state.json in the data folder is not valid JSON");
    clients = state.value("clients", std::map<std::string, std::string>{});
    email = state.value("email", email);
    for (const auto &g : state.value("refresh_tokens", ojson::array())) apply_grant(g);
    for (const auto &a : state.value("access_tokens", ojson::array())) apply_access(a);
    for (const auto &f : state.value("files", ojson::array())) apply_file(f);
    // Held by name: iterating the members of a temporary would read freed memory.
    const ojson stored_albums = state.value("albums", ojson::object());
    for (const auto &[id, album] : stored_albums.items()) albums[id] = album;
  }
  if (std::ifstream in(options.data_dir / JOURNAL, std::ios::binary); in) {
    std::string line;
    std::size_t number = 0;
    while (std::getline(in, line)) {
      ++number;
      ++journal_lines;
      const auto change = ojson::parse(line, nullptr, false);
      if (!change.is_object()) {
        // A process killed while writing leaves its last line unfinished:
        // that change never happened. Anything else is damage.
        if (in.peek() == std::char_traits<char>::eof()) break;
        throw std::runtime_error("emulator: line " + std::to_string(number) + " of journal.jsonl is not valid JSON");
      }
      if (change.contains("client")) clients[change["client"].at("id")] = change["client"].at("secret");
      if (change.contains("email")) email = change["email"];
      if (change.contains("refresh_token")) apply_grant(change["refresh_token"]);
      if (change.contains("access_token")) apply_access(change["access_token"]);
      if (change.contains("file")) apply_file(change["file"]);
      if (change.contains("album")) albums[change["album"].at("id")] = change["album"].at("value");
      if (change.contains("album_deleted")) albums.erase(change["album_deleted"].get<std::string>());
    }
  }
  compact_locked();
}

}  // namespace kestrin::emulator
