// Drive v3: files.list, files.create (metadata, multipart, resumable, media),
// files.update (metadata, and content by multipart, resumable or media),
// files.get, permissions.create, and the web host's download links.
#include "drive_query.h"
#include "emulator_impl.h"

namespace kestrin::emulator {

namespace {

// Files of this type act as folders: only they are accepted as parents, and their resource has no
// size or checksum.
constexpr const char *FOLDER_MIME = "application/vnd.google-apps.folder";
// 256 KiB; a chunk that is not final is trimmed to a multiple of this.
constexpr std::uint64_t CHUNK_GRANULE = 262144;
// A session whose announced size is at most this gets its whole buffer at the
// first chunk; a larger claim grows it chunk by chunk instead.
constexpr std::uint64_t PREALLOCATE_LIMIT = 1ULL << 30;

// The full resource, used only when the request gives a field mask, which then cuts it down. size
// is sent as a decimal string, and appProperties appears only when non-empty.
nlohmann::ordered_json file_resource(const DriveFileInfo &f) {
  nlohmann::ordered_json j{{"kind", "drive#file"}, {"id", f.id}, {"name", f.name}, {"mimeType", f.mime_type},
                           {"parents", f.parents}, {"trashed", f.trashed}};
  if (f.mime_type != FOLDER_MIME) {
    j["size"] = std::to_string(f.size);
    j["md5Checksum"] = f.md5;
  }
  j["modifiedTime"] = rfc3339(f.modified_ms);
  if (!f.app_properties.empty()) j["appProperties"] = f.app_properties;
  return j;
}

// Default members of a file when no field mask is given.
nlohmann::ordered_json default_file(const DriveFileInfo &f) {
  // kind, id, name and mimeType only.
  return {{"kind", "drive#file"}, {"id", f.id}, {"name", f.name}, {"mimeType", f.mime_type}};
}

// The location is appended in parentheses; for example ("Invalid value for pageSize", "pageSize")
// becomes "Invalid value for pageSize (pageSize)".
void invalid(httplib::Response &res, const std::string &message, const std::string &location = {}) {
  google_error(res, 400, "invalid", message + (location.empty() ? "" : " (" + location + ")"));
}

// The modifiedTime a create or update metadata sets, if any; false (with the
// answer written) when it is not an RFC 3339 time.
bool read_modified_time(const nlohmann::json &metadata, std::optional<std::int64_t> &out, httplib::Response &res) {
  // An absent modifiedTime is not an error: true is returned and out is left unchanged.
  if (!metadata.is_object() || !metadata.contains("modifiedTime")) return true;
  const auto &value = metadata["modifiedTime"];
  // Callers pass an empty optional, so a non-string value leaves it empty and is refused on the
  // next line just like an unparsable string.
  if (value.is_string()) out = parse_rfc3339(value.get<std::string>());
  if (!out) invalid(res, "Invalid value for modifiedTime: " + value.dump(), "modifiedTime");
  return out.has_value();
}

bool has_drive_scope(const AccessToken &token) {
  // Either the narrower drive.file scope or the full drive scope grants access.
  return has_scope(token.scope, "https://www.googleapis.com/auth/drive.file") ||
         has_scope(token.scope, "https://www.googleapis.com/auth/drive");
}

// Answers a created or fetched file, through the request's field mask.
bool send_file(httplib::Response &res, const DriveFileInfo &f, const std::string &fields) {
  // A malformed mask throws from apply_fields and becomes a 400 with location "fields"; an empty
  // mask sends the four default members.
  try {
    send_json(res, fields.empty() ? default_file(f) : apply_fields(file_resource(f), fields));
    return true;
  } catch (const std::invalid_argument &e) {
    invalid(res, e.what(), "fields");
    return false;
  }
}

// For example, multipart/related; boundary="xyz"; charset=UTF-8 gives xyz: the text after
// "boundary=" up to the next ';', with one pair of surrounding double quotes removed. An empty
// result means no boundary was given.
std::string boundary_of(const std::string &content_type) {
  const std::size_t at = content_type.find("boundary=");
  if (at == std::string::npos) return {};
  std::string b = content_type.substr(at + 9);
  const std::size_t end = b.find(';');
  if (end != std::string::npos) b.resize(end);
  if (b.size() >= 2 && b.front() == '"' && b.back() == '"') b = b.substr(1, b.size() - 2);
  return b;
}

struct BodyPart {
  std::string content_type;
  std::string data;
};

// multipart/related body: --b CRLF headers CRLF CRLF data CRLF --b ... --b--
std::optional<std::vector<BodyPart>> split_multipart(const std::string &body, const std::string &boundary) {
  // For example, "--b\r\nContent-Type: application/json\r\n\r\n{}\r\n--b\r\n\r\nxyz\r\n--b--"
  // gives two parts: ("application/json", "{}") and ("", "xyz"). Any text before the first
  // delimiter is ignored.
  const std::string delimiter = "--" + boundary;
  std::vector<BodyPart> parts;
  std::size_t at = body.find(delimiter);
  if (at == std::string::npos) return std::nullopt;
  while (true) {
    at += delimiter.size();
    // "--" right after a delimiter closes the body; the parts gathered so far are returned.
    if (body.compare(at, 2, "--") == 0) return parts;
    // Any other delimiter must be followed by CRLF, or the body is malformed.
    if (body.compare(at, 2, "\r\n") != 0) return std::nullopt;
    at += 2;
    // The part's headers end at its first blank line.
    const std::size_t head_end = body.find("\r\n\r\n", at);
    if (head_end == std::string::npos) return std::nullopt;
    BodyPart part;
    const std::string head = body.substr(at, head_end - at);
    std::size_t line_start = 0;
    // The <= also handles a last header line with no CRLF of its own; line_end + 2 then passes
    // head.size() and ends the loop.
    while (line_start <= head.size()) {
      std::size_t line_end = head.find("\r\n", line_start);
      if (line_end == std::string::npos) line_end = head.size();
      const std::string line = head.substr(line_start, line_end - line_start);
      const std::size_t colon = line.find(':');
      if (colon != std::string::npos) {
        std::string name = line.substr(0, colon);
        // Header names are compared in lower case; only Content-Type is kept, with leading spaces
        // removed from its value.
        for (char &c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        std::string value = line.substr(colon + 1);
        while (!value.empty() && value.front() == ' ') value.erase(0, 1);
        if (name == "content-type") part.content_type = value;
      }
      line_start = line_end + 2;
    }
    const std::size_t data_start = head_end + 4;
    // The CRLF before the next delimiter belongs to that delimiter, so it is not part of the data.
    const std::size_t next = body.find("\r\n" + delimiter, data_start);
    if (next == std::string::npos) return std::nullopt;
    part.data = body.substr(data_start, next - data_start);
    parts.push_back(std::move(part));
    // at now points at the next delimiter, which the loop's first step skips over.
    at = next + 2;
  }
}

}  // namespace

// Every handler takes mutex for its whole run, so files, file_order, generated_ids and sessions
// are read and changed under one lock. The helpers create_file, update_file and named_file defined
// here rely on that lock being held.
void CloudEmulator::Impl::add_drive_routes() {
  // Builds a new file from request metadata; the error is written to `res`
  // and none returned when the metadata is not acceptable. Lock held. The
  // content is taken only when the file is made; a refused one leaves it.
  auto create_file = [this](const nlohmann::json &metadata, std::string &&content, const std::string &media_type,
                            httplib::Response &res) -> std::optional<std::string> {
    // This also catches a body that failed to parse, since nlohmann::json::parse with exceptions
    // turned off returns a discarded value, which is not an object.
    if (!metadata.is_object()) {
      invalid(res, "Invalid metadata: expected a JSON object");
      return std::nullopt;
    }
    DriveFile file;
    if (metadata.contains("id")) {
      // A create that names an id from files.generateIds can be repeated:
      // Drive refuses the second one with 409 instead of making a twin.
      const std::string id = metadata["id"].is_string() ? metadata["id"].get<std::string>() : std::string();
      // Existence is checked first, so an id already used answers 409 even though it was
      // generated. generated_ids is never trimmed here, so this check is what blocks a second
      // create with the same id.
      if (files.count(id) != 0) {
        google_error(res, 409, "duplicate", "A file already exists with the provided ID.");
        return std::nullopt;
      }
      if (generated_ids.count(id) == 0) {
        google_error(res, 400, "invalid", "The provided file ID is not usable.");
        return std::nullopt;
      }
      file.info.id = id;
    } else {
      file.info.id = new_file_id();
    }
    file.info.name = metadata.value("name", std::string("Untitled"));
    // mimeType comes from the metadata, else from the content's media type, else
    // application/octet-stream.
    file.info.mime_type =
        metadata.value("mimeType", media_type.empty() ? std::string("application/octet-stream") : media_type);
    if (metadata.contains("parents")) {
      if (!metadata["parents"].is_array()) {
        invalid(res, "Invalid value for parents", "parents");
        return std::nullopt;
      }
      // Every parent must already exist and be a folder; the first that is not answers 404, and
      // nothing is stored. Parents are kept in the order given.
      for (const auto &parent : metadata["parents"]) {
        const std::string id = parent.is_string() ? parent.get<std::string>() : std::string();
        const auto it = files.find(id);
        if (it == files.end() || it->second.info.mime_type != FOLDER_MIME) {
          google_error(res, 404, "notFound", "File not found: " + id + ".");
          return std::nullopt;
        }
        file.info.parents.push_back(id);
      }
    }
    if (metadata.contains("appProperties")) {
      // Drive's limits: 30 per file, key and value together at most 124 bytes.
      const auto &props = metadata["appProperties"];
      if (!props.is_object() || props.size() > 30) {
        invalid(res, "Invalid value for appProperties", "appProperties");
        return std::nullopt;
      }
      for (const auto &[key, value] : props.items()) {
        // For example, a 100-byte key takes a value of up to 24 bytes; non-string values and empty
        // keys are refused.
        if (!value.is_string() || key.empty() || key.size() + value.get<std::string>().size() > 124) {
          invalid(res, "Invalid value for appProperties: " + key, "appProperties");
          return std::nullopt;
        }
        file.info.app_properties[key] = value.get<std::string>();
      }
    }
    std::optional<std::int64_t> modified;
    if (!read_modified_time(metadata, modified, res)) return std::nullopt;
    // Without a modifiedTime the file is stamped with the current time.
    file.info.modified_ms = modified.value_or(now_ms());
    // Size and checksum are taken before the content is moved into the shared, read-only buffer.
    file.info.size = content.size();
    file.info.md5 = md5_hex(content);
    file.content = std::make_shared<const std::string>(std::move(content));
    const std::string id = file.info.id;
    // file_order keeps creation order, which files.list walks; files holds the data by id.
    file_order.push_back(id);
    files[id] = std::move(file);
    persist_file_locked(id);
    return id;
  };

  // files.update: the metadata's changes and, when given, new content, on
  // the same id. Without a modifiedTime the file takes the time now, as
  // Drive stamps it. false (with the answer written) when refused. Lock held.
  auto update_file = [this](DriveFile &file, const nlohmann::json &metadata, std::optional<std::string> &&content,
                            const std::string &media_type, httplib::Response &res) -> bool {
    if (!metadata.is_object()) {
      invalid(res, "Invalid metadata: expected a JSON object");
      return false;
    }
    // These are checked first; the answer names the first one found, in this order.
    for (const char *fixed : {"id", "parents", "size", "md5Checksum", "kind"}) {
      if (metadata.contains(fixed)) {
        google_error(res, 403, "fieldNotWritable",
                     std::string("The resource body includes fields which are not directly writable: ") + fixed);
        return false;
      }
    }
    // Every check runs before anything is changed, so a refused update leaves the file as it was.
    std::optional<std::int64_t> modified;
    if (!read_modified_time(metadata, modified, res)) return false;
    for (const char *text : {"name", "mimeType"}) {
      if (metadata.contains(text) && !metadata[text].is_string()) {
        invalid(res, std::string("Invalid value for ") + text, text);
        return false;
      }
    }
    if (metadata.contains("trashed") && !metadata["trashed"].is_boolean()) {
      invalid(res, "Invalid value for trashed", "trashed");
      return false;
    }
    if (metadata.contains("name")) file.info.name = metadata["name"].get<std::string>();
    // Precedence: the metadata's mimeType, then the new content's media type, then the type
    // already stored.
    if (metadata.contains("mimeType")) {
      file.info.mime_type = metadata["mimeType"].get<std::string>();
    } else if (content && !media_type.empty()) {
      file.info.mime_type = media_type;
    }
    if (metadata.contains("trashed")) file.info.trashed = metadata["trashed"].get<bool>();
    // Even a metadata-only update moves modifiedTime to now unless the metadata sets one.
    file.info.modified_ms = modified.value_or(now_ms());
    if (content) {
      file.info.size = content->size();
      file.info.md5 = md5_hex(*content);
      file.content = std::make_shared<const std::string>(std::move(*content));
    }
    // The second argument tells persist_file_locked whether the content changed.
    persist_file_locked(file.info.id, content.has_value());
    return true;
  };

  route("GET", "/drive/v3/files", [this](const httplib::Request &req, httplib::Response &res) {
    std::lock_guard lock(mutex);
    const AccessToken *token = check_bearer(req, res);
    if (token == nullptr) return;
    if (!has_drive_scope(*token)) {
      google_error(res, 403, "insufficientPermissions", "Insufficient Permission");
      return;
    }
    // Without q every file matches.
    std::optional<DriveQuery> query;
    try {
      if (req.has_param("q")) query = DriveQuery::parse(req.get_param_value("q"));
    } catch (const std::invalid_argument &e) {
      invalid(res, std::string("Invalid Value: ") + e.what(), "q");
      return;
    }
    // appDataFolder is accepted, but no file is collected for it below, so its list is always
    // empty.
    const std::string spaces = req.has_param("spaces") ? req.get_param_value("spaces") : "drive";
    if (spaces != "drive" && spaces != "appDataFolder") {
      invalid(res, "Invalid Value", "spaces");
      return;
    }
    long page_size = 100;
    if (req.has_param("pageSize")) {
      try {
        page_size = std::stol(req.get_param_value("pageSize"));
      } catch (const std::exception &) {
        // A value std::stol cannot read becomes 0, which the range check then refuses.
        page_size = 0;
      }
      if (page_size < 1 || page_size > 1000) {
        invalid(res, "Invalid value for pageSize", "pageSize");
        return;
      }
    }
    std::size_t offset = 0;
    if (req.has_param("pageToken")) {
      const std::string page_token = req.get_param_value("pageToken");
      try {
        // Page tokens are "emu-page-" followed by an offset; for example "emu-page-200" resumes at
        // the 201st match.
        if (page_token.rfind("emu-page-", 0) != 0) throw std::invalid_argument("token");
        offset = std::stoul(page_token.substr(9));
      } catch (const std::exception &) {
        invalid(res, "Invalid Value", "pageToken");
        return;
      }
    }
    std::vector<const DriveFileInfo *> matched;
    if (spaces == "drive") {
      // Matches come out in creation order, so page offsets stay stable while no file is added.
      for (const std::string &id : file_order) {
        const DriveFileInfo &f = files.at(id).info;
        if (!query || query->matches(f)) matched.push_back(&f);
      }
    }
    const std::string fields = req.get_param_value("fields");
    nlohmann::ordered_json list{{"kind", "drive#fileList"}};
    // For example, 250 matches, pageSize 100 and token emu-page-200 give end = min(250, 300) =
    // 250: items 200 to 249 and no nextPageToken. An offset at or past the last match gives an
    // empty page.
    const std::size_t end = std::min(matched.size(), offset + static_cast<std::size_t>(page_size));
    if (end < matched.size()) list["nextPageToken"] = "emu-page-" + std::to_string(end);
    list["incompleteSearch"] = false;
    nlohmann::ordered_json items = nlohmann::ordered_json::array();
    for (std::size_t i = offset; i < end; ++i) {
      // With a mask each file starts as the full resource, so the mask can reach any member.
      items.push_back(fields.empty() ? default_file(*matched[i]) : file_resource(*matched[i]));
    }
    list["files"] = items;
    try {
      // The mask applies to the whole list, so "nextPageToken, files(id)" also cuts each file.
      send_json(res, fields.empty() ? list : apply_fields(list, fields));
    } catch (const std::invalid_argument &e) {
      invalid(res, e.what(), "fields");
    }
  });

  route("GET", "/drive/v3/files/generateIds", [this](const httplib::Request &req, httplib::Response &res) {
    std::lock_guard lock(mutex);
    const AccessToken *token = check_bearer(req, res);
    if (token == nullptr) return;
    if (!has_drive_scope(*token)) {
      google_error(res, 403, "insufficientPermissions", "Insufficient Permission");
      return;
    }
    long count = 10;
    if (req.has_param("count")) {
      try {
        // A value std::stol cannot read becomes 0 and is refused below.
        count = std::stol(req.get_param_value("count"));
      } catch (const std::exception &) {
        count = 0;
      }
    }
    if (count < 1 || count > 1000) {
      invalid(res, "Invalid value for count", "count");
      return;
    }
    const std::string space = req.has_param("space") ? req.get_param_value("space") : "drive";
    const std::string type = req.has_param("type") ? req.get_param_value("type") : "files";
    // The location names space when it is wrong, otherwise type.
    if (space != "drive" || (type != "files" && type != "shortcuts")) {
      invalid(res, "Invalid Value", space != "drive" ? "space" : "type");
      return;
    }
    nlohmann::ordered_json ids = nlohmann::ordered_json::array();
    for (long i = 0; i < count; ++i) {
      std::string id = new_file_id();
      // Recording the id lets create_file accept it later.
      generated_ids.insert(id);
      ids.push_back(std::move(id));
    }
    send_json(res, {{"kind", "drive#generatedIds"}, {"space", space}, {"ids", ids}});
  });

  // The file a route's path names, or Google's 404 answer when there is none.
  auto named_file = [this](const httplib::Request &req, httplib::Response &res) -> DriveFile * {
    // The first capture of the route's path pattern.
    const std::string id = req.matches[1];
    const auto it = files.find(id);
    if (it != files.end()) return &it->second;
    google_error(res, 404, "notFound", "File not found: " + id + ".");
    return nullptr;
  };

  route("GET", R"(/drive/v3/files/([^/]+))", [this, named_file](const httplib::Request &req, httplib::Response &res) {
    std::lock_guard lock(mutex);
    if (check_bearer(req, res) == nullptr) return;
    DriveFile *file = named_file(req, res);
    if (file == nullptr) return;
    if (req.get_param_value("alt") == "media") {
      // A file without stored content is sent as an empty body, using its stored mime type.
      res.set_content(file->content ? *file->content : std::string(), file->info.mime_type);
      return;
    }
    send_file(res, file->info, req.get_param_value("fields"));
  });

  route("POST", "/drive/v3/files", [this, create_file](const httplib::Request &req, httplib::Response &res) {
    std::lock_guard lock(mutex);
    const AccessToken *token = check_bearer(req, res);
    if (token == nullptr) return;
    if (!has_drive_scope(*token)) {
      google_error(res, 403, "insufficientPermissions", "Insufficient Permission");
      return;
    }
    // An empty body creates an "Untitled" application/octet-stream file with no content.
    const auto metadata = req.body.empty() ? nlohmann::json::object() : nlohmann::json::parse(req.body, nullptr, false);
    const auto id = create_file(metadata, {}, {}, res);
    // The id was just inserted under the same lock, so at cannot fail.
    if (id) send_file(res, files.at(*id).info, req.get_param_value("fields"));
  });

  route("POST", R"(/drive/v3/files/([^/]+)/permissions)", [this, named_file](const httplib::Request &req,
                                                                             httplib::Response &res) {
    std::lock_guard lock(mutex);
    if (check_bearer(req, res) == nullptr) return;
    DriveFile *file = named_file(req, res);
    if (file == nullptr) return;
    const auto body = nlohmann::json::parse(req.body, nullptr, false);
    static const std::vector<std::string> TYPES = {"user", "group", "domain", "anyone"};
    static const std::vector<std::string> ROLES = {"reader", "commenter", "writer", "fileOrganizer", "organizer", "owner"};
    // type and role must both be present as strings; a missing or non-string one answers 400
    // "required".
    if (!body.is_object() || !body.value("type", nlohmann::json()).is_string() ||
        !body.value("role", nlohmann::json()).is_string()) {
      google_error(res, 400, "required", "The permission type and role are required.");
      return;
    }
    const std::string type = body["type"];
    const std::string role = body["role"];
    if (std::find(TYPES.begin(), TYPES.end(), type) == TYPES.end() ||
        std::find(ROLES.begin(), ROLES.end(), role) == ROLES.end()) {
      invalid(res, "Invalid permission type or role");
      return;
    }
    // An anyone permission always gets the id "anyoneWithLink"; the others get a random id.
    const std::string permission_id = type == "anyone" ? "anyoneWithLink" : random_text(20);
    // Only anyone plus reader changes stored state, through this flag that serve_public checks;
    // the permission itself is not stored.
    if (type == "anyone" && role == "reader") file->info.public_reader = true;
    persist_file_locked(file->info.id);
    const nlohmann::ordered_json permission{
        {"kind", "drive#permission"}, {"id", permission_id}, {"type", type}, {"role", role}};
    const std::string fields = req.get_param_value("fields");
    try {
      send_json(res, fields.empty() ? permission : apply_fields(permission, fields));
    } catch (const std::invalid_argument &e) {
      invalid(res, e.what(), "fields");
    }
  });

  route("POST", "/upload/drive/v3/files", [this, create_file](const httplib::Request &req, httplib::Response &res) {
    std::lock_guard lock(mutex);
    const AccessToken *token = check_bearer(req, res);
    if (token == nullptr) return;
    if (!has_drive_scope(*token)) {
      google_error(res, 403, "insufficientPermissions", "Insufficient Permission");
      return;
    }
    const std::string upload_type = req.get_param_value("uploadType");
    const std::string fields = req.get_param_value("fields");
    if (upload_type == "multipart") {
      const std::string boundary = boundary_of(req.get_header_value("Content-Type"));
      auto parts = boundary.empty() ? std::nullopt : split_multipart(req.body, boundary);
      // The Content-Type must start with multipart/related, and the body must hold exactly two
      // parts: metadata first, then content.
      if (req.get_header_value("Content-Type").rfind("multipart/related", 0) != 0 || !parts || parts->size() != 2) {
        google_error(res, 400, "badContent", "Malformed multipart body.");
        return;
      }
      // A first part that is not JSON is refused by create_file as non-object metadata.
      const auto metadata = nlohmann::json::parse((*parts)[0].data, nullptr, false);
      // The content's Content-Type becomes the media type used when the metadata has no mimeType.
      const auto id = create_file(metadata, std::move((*parts)[1].data), (*parts)[1].content_type, res);
      if (id) send_file(res, files.at(*id).info, fields);
    } else if (upload_type == "media") {
      const auto id =
          create_file(nlohmann::json::object(), std::string(req.body), req.get_header_value("Content-Type"), res);
      if (id) send_file(res, files.at(*id).info, fields);
    } else if (upload_type == "resumable") {
      const auto metadata =
          req.body.empty() ? nlohmann::json::object() : nlohmann::json::parse(req.body, nullptr, false);
      // The metadata is checked now, so a bad session is refused before any content is sent.
      if (!metadata.is_object()) {
        invalid(res, "Invalid metadata: expected a JSON object");
        return;
      }
      if (metadata.contains("id")) {
        // The id is checked when the session starts, and again when it ends.
        const std::string id = metadata["id"].is_string() ? metadata["id"].get<std::string>() : std::string();
        // Checking here tells the client of a conflict before it uploads; create_file checks again
        // when the last chunk arrives.
        if (files.count(id) != 0) {
          google_error(res, 409, "duplicate", "A file already exists with the provided ID.");
          return;
        }
        if (generated_ids.count(id) == 0) {
          google_error(res, 400, "invalid", "The provided file ID is not usable.");
          return;
        }
      }
      UploadSession session;
      session.metadata = metadata;
      session.fields = fields;
      session.media_type = req.get_header_value("X-Upload-Content-Type");
      if (req.has_header("X-Upload-Content-Length")) {
        try {
          // Optional; when given, every later Content-Range total must equal it.
          session.declared_total = std::stoull(req.get_header_value("X-Upload-Content-Length"));
        } catch (const std::exception &) {
          invalid(res, "Invalid X-Upload-Content-Length");
          return;
        }
      }
      const std::string upload_id = "emu-" + random_text(32);
      sessions[upload_id] = std::move(session);
      res.status = 200;
      // Chunks are then sent by PUT to this address, which carries the session's upload_id.
      res.set_header("Location", base_url() + "/upload/drive/v3/files?uploadType=resumable&upload_id=" + upload_id);
    } else {
      invalid(res, "Invalid value for uploadType", "uploadType");
    }
  });

  // The chunks of a resumable session, begun by a create (POST) or an update
  // (PATCH on the file's address, which its session address keeps).
  auto put_chunk = [this, create_file, update_file](const httplib::Request &req, httplib::Response &res) {
    std::lock_guard lock(mutex);
    const auto it = session_of(req);
    if (it == sessions.end()) {
      google_error(res, 404, "notFound", "The upload session was not found or has expired.");
      return;
    }
    UploadSession &session = it->second;
    // 308 with the bytes held so far; for example 524288 held bytes gives "bytes=0-524287". No
    // Range header is sent while nothing is held.
    auto answer_progress = [&session, &res] {
      res.status = 308;
      if (!session.received.empty()) {
        res.set_header("Range", "bytes=0-" + std::to_string(session.received.size() - 1));
      }
    };
    // A finished session repeats its final answer: the resource of the file it produced.
    if (session.file_id) {
      send_file(res, files.at(*session.file_id).info, session.fields);
      return;
    }
    // Content-Range: "bytes a-b/total", "bytes a-b/*", "bytes */total", or none (whole body).
    std::uint64_t first = 0;
    std::optional<std::uint64_t> total;
    bool query_only = false;
    const std::string range = req.get_header_value("Content-Range");
    if (range.empty()) {
      // Without Content-Range the body is the whole file, starting at byte 0.
      total = req.body.size();
    } else {
      try {
        if (range.rfind("bytes ", 0) != 0) throw std::invalid_argument("range");
        const std::string range_text = range.substr(6);
        const std::size_t slash = range_text.find('/');
        if (slash == std::string::npos) throw std::invalid_argument("range");
        const std::string span = range_text.substr(0, slash);
        const std::string size = range_text.substr(slash + 1);
        // "*" leaves the total unknown for now.
        if (size != "*") total = std::stoull(size);
        if (span == "*") {
          query_only = true;
        } else {
          const std::size_t dash = span.find('-');
          if (dash == std::string::npos) throw std::invalid_argument("range");
          first = std::stoull(span.substr(0, dash));
          const std::uint64_t last = std::stoull(span.substr(dash + 1));
          // The span must match the body exactly; for example "bytes 0-262143/1000000" needs a
          // 262144-byte body.
          if (last < first || last - first + 1 != req.body.size()) throw std::invalid_argument("range");
        }
      } catch (const std::exception &) {
        invalid(res, "Invalid Content-Range header: " + range);
        return;
      }
    }
    if (total) {
      if (session.declared_total && *session.declared_total != *total) {
        invalid(res, "Content-Range total does not match X-Upload-Content-Length");
        return;
      }
      session.total = total;
    }
    if (!query_only) {
      // A chunk may overlap bytes already held, but it may not leave a gap.
      if (first > session.received.size()) {
        invalid(res, "Chunk starts after the last byte received");
        return;
      }
      // Bytes already held are skipped (a chunk sent again may hold nothing
      // new); a chunk that is not final keeps only whole 256 KiB granules, as
      // Drive may.
      const std::uint64_t held = session.received.size();
      // For example, with nothing held, first 0, a 300000-byte body and total 1000000, end is
      // 300000; not final, so it becomes 300000 - 300000 % 262144 = 262144. Sending the same chunk
      // again gives end = max(262144, 262144) = 262144, so nothing new is appended.
      std::uint64_t end = std::max<std::uint64_t>(held, first + req.body.size());
      const bool final_chunk = session.total && end >= *session.total;
      if (!final_chunk) end = std::max(held, end - end % CHUNK_GRANULE);
      if (end > held) {
        // Taken straight from the request into one buffer of the file's size:
        // no growing copies of a large file.
        if (session.total && *session.total <= PREALLOCATE_LIMIT) {
          // Only a total of at most 1 GiB is reserved up front.
          session.received.reserve(static_cast<std::size_t>(*session.total));
        }
        // Starting at held - first skips the part of the chunk already held.
        session.received.append(req.body, static_cast<std::size_t>(held - first),
                                 static_cast<std::size_t>(end - held));
      }
    }
    if (session.total && session.received.size() >= *session.total) {
      // Bytes past the announced total are dropped before the file is made.
      session.received.resize(static_cast<std::size_t>(*session.total));
      std::optional<std::string> id;
      if (session.update_id) {
        const auto file = files.find(*session.update_id);
        // The session's target id must still name a file.
        if (file == files.end()) {
          google_error(res, 404, "notFound", "File not found: " + *session.update_id + ".");
          return;
        }
        if (!update_file(file->second, session.metadata, std::move(session.received), session.media_type, res)) {
          return;
        }
        id = session.update_id;
      } else {
        id = create_file(session.metadata, std::move(session.received), session.media_type, res);
        if (!id) return;
      }
      // Marks the session as done, so later PUTs repeat this answer.
      session.file_id = id;
      // Swapping with an empty string releases the buffer's capacity, which clear would keep.
      std::string().swap(session.received);
      send_file(res, files.at(*id).info, session.fields);
      return;
    }
    answer_progress();
  };
  // Create sessions answer an address without an id, update sessions one with the file's id; both
  // reach the same handler.
  route("PUT", "/upload/drive/v3/files", put_chunk);
  route("PUT", R"(/upload/drive/v3/files/([^/]+))", put_chunk);

  // files.update, metadata only: a JSON body of the members to change.
  route("PATCH", R"(/drive/v3/files/([^/]+))",
        [this, named_file, update_file](const httplib::Request &req, httplib::Response &res) {
          std::lock_guard lock(mutex);
          const AccessToken *token = check_bearer(req, res);
          if (token == nullptr) return;
          if (!has_drive_scope(*token)) {
            google_error(res, 403, "insufficientPermissions", "Insufficient Permission");
            return;
          }
          DriveFile *file = named_file(req, res);
          if (file == nullptr) return;
          // An empty body changes nothing but modifiedTime.
          const auto metadata =
              req.body.empty() ? nlohmann::json::object() : nlohmann::json::parse(req.body, nullptr, false);
          // No content is passed, so the file keeps its content and size.
          if (update_file(*file, metadata, std::nullopt, {}, res))
            send_file(res, file->info, req.get_param_value("fields"));
        });

  // files.update with new content on the same id: multipart, media, or a
  // resumable session whose chunks go to the address it answers.
  route(
      "PATCH", R"(/upload/drive/v3/files/([^/]+))",
      [this, named_file, update_file](const httplib::Request &req, httplib::Response &res) {
        std::lock_guard lock(mutex);
        const AccessToken *token = check_bearer(req, res);
        if (token == nullptr) return;
        if (!has_drive_scope(*token)) {
          google_error(res, 403, "insufficientPermissions", "Insufficient Permission");
          return;
        }
        DriveFile *file = named_file(req, res);
        if (file == nullptr) return;
        const std::string upload_type = req.get_param_value("uploadType");
        const std::string fields = req.get_param_value("fields");
        if (upload_type == "multipart") {
          const std::string boundary = boundary_of(req.get_header_value("Content-Type"));
          auto parts = boundary.empty() ? std::nullopt : split_multipart(req.body, boundary);
          // The same checks as a multipart create.
          if (req.get_header_value("Content-Type").rfind("multipart/related", 0) != 0 || !parts || parts->size() != 2) {
            google_error(res, 400, "badContent", "Malformed multipart body.");
            return;
          }
          const auto metadata = nlohmann::json::parse((*parts)[0].data, nullptr, false);
          if (update_file(*file, metadata, std::move((*parts)[1].data), (*parts)[1].content_type, res)) {
            send_file(res, file->info, fields);
          }
        } else if (upload_type == "media") {
          // Empty metadata makes the request's Content-Type the new mimeType when one is sent.
          if (update_file(*file, nlohmann::json::object(), std::string(req.body), req.get_header_value("Content-Type"),
                          res)) {
            send_file(res, file->info, fields);
          }
        } else if (upload_type == "resumable") {
          const auto metadata =
              req.body.empty() ? nlohmann::json::object() : nlohmann::json::parse(req.body, nullptr, false);
          std::optional<std::int64_t> modified;
          if (!metadata.is_object()) {
            invalid(res, "Invalid metadata: expected a JSON object");
            return;
          }
          // modifiedTime is checked now; update_file checks the whole metadata again when the last
          // chunk arrives.
          if (!read_modified_time(metadata, modified, res)) return;
          UploadSession session;
          session.metadata = metadata;
          session.fields = fields;
          session.media_type = req.get_header_value("X-Upload-Content-Type");
          session.update_id = file->info.id;
          if (req.has_header("X-Upload-Content-Length")) {
            try {
              session.declared_total = std::stoull(req.get_header_value("X-Upload-Content-Length"));
            } catch (const std::exception &) {
              invalid(res, "Invalid X-Upload-Content-Length");
              return;
            }
          }
          const std::string upload_id = "emu-" + random_text(32);
          sessions[upload_id] = std::move(session);
          res.status = 200;
          // The id is URL-encoded into the path so the chunks reach the PUT route that captures
          // it.
          res.set_header("Location", base_url() + "/upload/drive/v3/files/" + url_encode(file->info.id) +
                                         "?uploadType=resumable&upload_id=" + upload_id);
        } else {
          invalid(res, "Invalid value for uploadType", "uploadType");
        }
      });

  // The Drive web host: download and thumbnail links of public files.
  auto serve_public = [this](const httplib::Request &req, httplib::Response &res) {
    std::lock_guard lock(mutex);
    // The file is named by the id query parameter rather than by the path.
    const auto it = files.find(req.get_param_value("id"));
    bool visible = false;
    if (it != files.end()) {
      // Readable when the file or a folder above it is shared with anyone.
      std::vector<std::string> pending{it->first};
      std::set<std::string> seen;
      while (!pending.empty() && !visible) {
        const std::string id = pending.back();
        pending.pop_back();
        if (!seen.insert(id).second) continue;
        const auto f = files.find(id);
        // A parent id that names no file is skipped.
        if (f == files.end()) continue;
        visible = f->second.info.public_reader;
        pending.insert(pending.end(), f->second.info.parents.begin(), f->second.info.parents.end());
      }
    }
    if (!visible) {
      // The same page answers a missing file and one that is not shared.
      res.status = 404;
      res.set_content("<!doctype html><title>Not Found</title><p>Sorry, the file does not exist or is not shared.</p>",
                      "text/html; charset=UTF-8");
      return;
    }
    res.set_content(it->second.content ? *it->second.content : std::string(), it->second.info.mime_type);
  };
  route("GET", "/uc", serve_public);
  // Both addresses send the file's own content.
  route("GET", "/thumbnail", serve_public);
}

}  // namespace kestrin::emulator
