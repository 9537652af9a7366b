// The gallery backend's nine endpoints under /api, and the public gallery
// page at /?id= where a client likes photos.
#include "emulator_impl.h"

namespace kestrin::emulator {

namespace {

using ojson = nlohmann::ordered_json;

// Every backend error has the body {"error": message} with the given status, e.g. 404 gives
// {"error":"album not found"}.
void api_error(httplib::Response &res, int status, const std::string &message) {
  send_json(res, ojson{{"error", message}}, status);
}

// An empty array passes, since all_of over no elements is true.
bool is_string_array(const nlohmann::json &value) {
  return value.is_array() && std::all_of(value.begin(), value.end(), [](const auto &v) { return v.is_string(); });
}

// Checks that `body` has each member with the wanted JSON type; writes a 400
// and returns false otherwise.
bool require_members(const nlohmann::json &body, const std::vector<std::pair<std::string, char>> &members,
                     httplib::Response &res) {
  // A body that failed to parse arrives here as a discarded value, which is not an object, so
  // malformed JSON gets this 400 as well.
  if (!body.is_object()) {
    api_error(res, 400, "body must be a JSON object");
    return false;
  }
  for (const auto &[name, type] : members) {
    // Type codes: 's' string, 'b' boolean, 'i' integer (so 3.5 fails), 'a' array of strings only,
    // 'f' any array; any other code never matches. Checking stops at the first bad member, so only
    // that one is named in the 400.
    const bool ok = body.contains(name) && ((type == 's' && body[name].is_string()) ||
                                            (type == 'b' && body[name].is_boolean()) ||
                                            (type == 'i' && body[name].is_number_integer()) ||
                                            (type == 'a' && is_string_array(body[name])) ||
                                            (type == 'f' && body[name].is_array()));
    if (!ok) {
      api_error(res, 400, "missing or invalid member: " + name);
      return false;
    }
  }
  return true;
}

// A request without album_id gets an empty string, which is then looked up as an album id like any
// other.
std::string query_album_id(const httplib::Request &req) { return req.get_param_value("album_id"); }

}  // namespace

// The nine /api endpoints go through the api wrapper; the public page and the like form call route
// directly, take the lock themselves and need no secret.
void CloudEmulator::Impl::add_gallery_routes() {
  // Every backend endpoint checks the bearer secret first; the handler runs
  // with the lock held.
  auto api = [this](const std::string &method, const std::string &path,
                    std::function<void(const httplib::Request &, httplib::Response &)> handler) {
    // The lock is taken before the secret check, so both the check and the handler see one
    // consistent state, and handlers must not lock again.
    route(method, "/api" + path, [this, handler](const httplib::Request &req, httplib::Response &res) {
      std::lock_guard lock(mutex);
      // The whole header must equal "Bearer " plus the configured secret exactly; a missing header
      // compares as an empty string and gets 401.
      if (req.get_header_value("Authorization") != "Bearer " + options.api_secret) {
        api_error(res, 401, "unauthorized");
        return;
      }
      handler(req, res);
    });
  };
  // Parsing with exceptions off makes bad JSON a discarded value instead of a throw, which
  // require_members then rejects.
  auto parse_body = [](const httplib::Request &req) { return nlohmann::json::parse(req.body, nullptr, false); };

  api("POST", "/sync-album", [this, parse_body](const httplib::Request &req, httplib::Response &res) {
    const auto body = parse_body(req);
    if (!require_members(body, {{"album_id", 's'}, {"album_name", 's'}, {"images", 'a'}, {"final_images", 'a'},
                                {"allow_likes", 'b'}, {"allow_download", 'b'}, {"watermark_text", 's'},
                                {"view_count", 'i'}, {"owner_email", 's'}},
                         res)) {
      return;
    }
    const std::string id = body["album_id"];
    // The album stores the whole body, extra members included, turned into ordered JSON by a dump
    // and reparse.
    ojson album = ojson::parse(body.dump());
    // A re-publish keeps the client's selection and the album's file rows.
    const auto old = albums.find(id);
    // "files" and "selected" always come from the stored album, or start empty, so any such
    // members in the body are overwritten.
    album["files"] = old != albums.end() ? old->second["files"] : ojson::array();
    album["selected"] = old != albums.end() ? old->second["selected"] : ojson::array();
    albums[id] = album;
    // Each change to albums is followed by its persist call under the same lock, so the journal
    // records the change.
    persist_album_locked(id);
    send_json(res, ojson{{"success", true}, {"album_id", id}});
  });

  api("PATCH", "/update-album-settings", [this, parse_body](const httplib::Request &req, httplib::Response &res) {
    const auto body = parse_body(req);
    if (!require_members(body, {{"album_id", 's'}, {"allow_likes", 'b'}, {"allow_download", 'b'},
                                {"watermark_text", 's'}},
                         res)) {
      return;
    }
    const auto it = albums.find(body["album_id"].get<std::string>());
    if (it == albums.end()) {
      api_error(res, 404, "album not found");
      return;
    }
    // Only these three settings are overwritten; images, files, selection and the rest stay as
    // stored.
    for (const char *key : {"allow_likes", "allow_download", "watermark_text"}) it->second[key] = body[key];
    persist_album_locked(it->first);
    send_json(res, ojson{{"success", true}});
  });

  api("PATCH", "/update-my-albums-watermark", [this, parse_body](const httplib::Request &req, httplib::Response &res) {
    const auto body = parse_body(req);
    if (!require_members(body, {{"owner_email", 's'}, {"watermark_text", 's'}}, res)) return;
    // Every album whose owner_email equals the given one is changed and journaled on its own; no
    // match still answers success with updated 0.
    int updated = 0;
    for (auto &[id, album] : albums) {
      if (album["owner_email"] == body["owner_email"]) {
        album["watermark_text"] = body["watermark_text"];
        persist_album_locked(id);
        ++updated;
      }
    }
    send_json(res, ojson{{"success", true}, {"updated", updated}});
  });

  api("PATCH", "/update-album-images", [this, parse_body](const httplib::Request &req, httplib::Response &res) {
    const auto body = parse_body(req);
    if (!require_members(body, {{"album_id", 's'}, {"images", 'a'}, {"final_images", 'a'}}, res)) return;
    const auto it = albums.find(body["album_id"].get<std::string>());
    if (it == albums.end()) {
      api_error(res, 404, "album not found");
      return;
    }
    // The selection is left as it is, so it can name photos no longer in either list; the gallery
    // page simply shows no such photo.
    it->second["images"] = body["images"];
    it->second["final_images"] = body["final_images"];
    persist_album_locked(it->first);
    send_json(res, ojson{{"success", true}});
  });

  api("POST", "/replace-album-files", [this, parse_body](const httplib::Request &req, httplib::Response &res) {
    const auto body = parse_body(req);
    if (!require_members(body, {{"album_id", 's'}, {"files", 'f'}}, res)) return;
    // Every row is checked before the album is looked up, so a bad row gives 400 even for an
    // unknown album; a row's own album_id is not compared with the body's.
    for (const auto &row : body["files"]) {
      if (!require_members(row, {{"album_id", 's'}, {"file_name", 's'}, {"photo_url", 's'}, {"kind", 's'}}, res)) {
        return;
      }
    }
    const auto it = albums.find(body["album_id"].get<std::string>());
    if (it == albums.end()) {
      api_error(res, 404, "album not found");
      return;
    }
    it->second["files"] = ojson::parse(body["files"].dump());
    persist_album_locked(it->first);
    // count is the number of rows sent, which now replace all earlier rows.
    send_json(res, ojson{{"success", true}, {"count", body["files"].size()}});
  });

  api("GET", "/album-exists", [this](const httplib::Request &req, httplib::Response &res) {
    // Only membership is answered; an unknown or missing id gives false, never 404.
    send_json(res, ojson{{"exists", albums.count(query_album_id(req)) > 0}});
  });

  api("DELETE", "/delete-album", [this](const httplib::Request &req, httplib::Response &res) {
    const std::string id = query_album_id(req);
    // Deleting an unknown id still answers success, with deleted false, and writes no journal
    // line.
    const bool deleted = albums.erase(id) > 0;
    if (deleted) persist_album_locked(id);
    send_json(res, ojson{{"success", true}, {"deleted", deleted}});
  });

  api("GET", "/selected-photos", [this](const httplib::Request &req, httplib::Response &res) {
    const auto it = albums.find(query_album_id(req));
    ojson list = ojson::array();
    if (it != albums.end()) {
      // An unknown album gives an empty list, not 404; each liked URL is wrapped as {"photo_url":
      // url}.
      for (const auto &url : it->second["selected"]) list.push_back(ojson{{"photo_url", url}});
    }
    send_json(res, list);
  });

  api("GET", "/album-files", [this](const httplib::Request &req, httplib::Response &res) {
    const auto it = albums.find(query_album_id(req));
    // An unknown album gives an empty array, the same as an album with no file rows.
    send_json(res, it != albums.end() ? it->second["files"] : ojson::array());
  });

  // ---- public gallery ----

  route("GET", "/", [this](const httplib::Request &req, httplib::Response &res) {
    std::lock_guard lock(mutex);
    // A missing id parameter looks up the empty string and ends in the 404 page.
    const std::string id = req.get_param_value("id");
    const auto it = albums.find(id);
    if (it == albums.end()) {
      res.status = 404;
      res.set_content("<!doctype html><meta charset=\"utf-8\"><title>Không tìm thấy album</title>"
                      "<h1>Không tìm thấy album</h1>",
                      "text/html; charset=UTF-8");
      return;
    }
    ojson &album = it->second;
    // Each view adds one to the stored count, e.g. 4 becomes 5; no persist call follows here, so
    // the journal gets the new count only with the next write of this album.
    album["view_count"] = album.value("view_count", 0) + 1;
    // Albums lacking these settings show likes and downloads, as if they were true.
    const bool likes = album.value("allow_likes", true);
    const bool downloads = album.value("allow_download", true);
    const std::string watermark = album.value("watermark_text", std::string());
    const auto &selected = album["selected"];
    std::string html =
        "<!doctype html><html><head><meta charset=\"utf-8\"><title>" + html_escape(album.value("album_name", "")) +
        "</title><style>body{background:#111;color:#eee;font-family:sans-serif}"
        ".grid{display:flex;flex-wrap:wrap;gap:12px}.photo{position:relative;width:260px}"
        ".photo img{width:260px;height:260px;object-fit:cover;display:block}"
        ".wm{position:absolute;top:110px;left:0;right:0;text-align:center;color:rgba(255,255,255,.5);font-size:20px}"
        "button.liked{background:#e0245e;color:#fff}</style></head><body><h1>" +
        html_escape(album.value("album_name", "")) + "</h1><div class=\"grid\">";
    auto add_photo = [&](const std::string &url) {
      // A photo already liked gets liked=0 in its form and one not liked gets liked=1, so each
      // press of the button toggles it.
      const bool liked = std::find(selected.begin(), selected.end(), url) != selected.end();
      // Every value put into the page is HTML-escaped, URLs and ids included.
      html += "<div class=\"photo\"><img src=\"" + html_escape(url) + "\" alt=\"\">";
      if (!watermark.empty()) html += "<div class=\"wm\">" + html_escape(watermark) + "</div>";
      if (likes) {
        html += "<form method=\"post\" action=\"/gallery/like\"><input type=\"hidden\" name=\"id\" value=\"" +
                html_escape(id) + "\"><input type=\"hidden\" name=\"photo_url\" value=\"" + html_escape(url) +
                "\"><input type=\"hidden\" name=\"liked\" value=\"" + (liked ? "0" : "1") + "\"><button" +
                (liked ? " class=\"liked\">♥ Đã thích" : ">♡ Thích") + "</button></form>";
      }
      if (downloads) html += "<a href=\"" + html_escape(url) + "\" download>Tải về</a>";
      html += "</div>";
    };
    // Proofs come first, then final images, in their stored order; a URL in both lists is shown
    // twice.
    for (const auto &url : album["images"]) add_photo(url.get<std::string>());
    for (const auto &url : album["final_images"]) add_photo(url.get<std::string>());
    html += "</div></body></html>";
    res.set_content(html, "text/html; charset=UTF-8");
  });

  route("POST", "/gallery/like", [this](const httplib::Request &req, httplib::Response &res) {
    std::lock_guard lock(mutex);
    const std::string id = req.get_param_value("id");
    const std::string url = req.get_param_value("photo_url");
    const auto it = albums.find(id);
    // A missing album and one with likes turned off both give 403, not 404.
    if (it == albums.end() || !it->second.value("allow_likes", true)) {
      res.status = 403;
      res.set_content("Không thể thích ảnh trong album này.", "text/plain; charset=UTF-8");
      return;
    }
    auto &album = it->second;
    bool known = false;
    for (const char *list : {"images", "final_images"}) {
      // Only URLs in images or final_images can be liked; anything else gets 404.
      for (const auto &u : album[list]) known = known || u == url;
    }
    if (!known) {
      res.status = 404;
      res.set_content("Ảnh không thuộc album.", "text/plain; charset=UTF-8");
      return;
    }
    auto &selected = album["selected"];
    const auto at = std::find(selected.begin(), selected.end(), url);
    // Only "1" likes; any other value, a missing one included, unlikes. Liking twice adds no
    // duplicate, and both cases are journaled even when nothing changed.
    const bool like = req.get_param_value("liked") == "1";
    if (like && at == selected.end()) selected.push_back(url);
    if (!like && at != selected.end()) selected.erase(at);
    persist_album_locked(id);
    // The 303 sends the browser back to the gallery page, whose GET counts one more view.
    res.status = 303;
    res.set_header("Location", "/?id=" + url_encode(id));
  });
}

}  // namespace kestrin::emulator
