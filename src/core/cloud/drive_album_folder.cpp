/*
 * Finds, creates, inspects and lists the Drive folders that hold an album, sending every request
 * through a DriveClient and taking the API base from its config. Each function builds a files URL
 * and sends it with DriveClient::send. json_answer requires the answer to be a JSON object, and
 * text_member turns any missing or non-text member into an empty string. Creation and lookup work
 * as a pair: a folder is created under a pre-generated id, carrying the album mark in
 * appProperties, and is later found by a query on that mark. list_folder_files follows
 * nextPageToken until no token comes back, and throws if a token repeats.
 */
#include "core/cloud/drive_album_folder.h"

#include <nlohmann/json.hpp>

#include <string>

namespace kestrin {

namespace {

using ojson = nlohmann::ordered_json;

std::string utf8(const QString &text) {
  return text.toStdString();
}

// A non-object input, such as a list element that is a number, gives an empty string, so callers
// test for emptiness instead of type.
QString text_member(const nlohmann::json &object, const char *name) {
  if (!object.is_object()) return {};
  const auto it = object.find(name);
  if (it == object.end() || !it->is_string()) return {};
  return QString::fromStdString(it->get<std::string>());
}

// Parses without exceptions. A discarded parse and a non-object result are treated alike, so an
// array answer is as much an error as invalid JSON.
nlohmann::json json_answer(const HttpRequest &request, const HttpResponse &response) {
  auto parsed = nlohmann::json::parse(response.body, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) {
    throw DriveAnswerError("Drive answer to " + request.method + " " + request.url + " is not a JSON object (" +
                           std::to_string(response.body.size()) + " bytes)");
  }
  return parsed;
}

// The query and fields are percent-encoded, spaces is fixed to drive, and pageToken is added only
// when non-empty, so a first page is requested without one.
std::string files_url(DriveClient &client, const QString &query, const QString &fields, int page_size,
                      const QString &page_token) {
  std::string url = utf8(client.config().api_base) + "/files?q=" + percent_encode(utf8(query)) +
                    "&spaces=drive&fields=" + percent_encode(utf8(fields)) + "&pageSize=" + std::to_string(page_size);
  if (!page_token.isEmpty()) url += "&pageToken=" + percent_encode(utf8(page_token));
  return url;
}

// The mark goes into a query as a quoted text: escaped as names are.
QString mark_query(const QString &public_id) {
  return QStringLiteral("appProperties has { key='%1' and value='%2' } and mimeType='%3' and trashed=false")
      .arg(ALBUM_FOLDER_PROPERTY, escape_query_text(public_id), DRIVE_FOLDER_MIME);
}

}  // namespace

// Asks for at most one match, with only its id. Of several marked folders, only the first listed
// is returned. A missing or empty files array, or an empty id, gives nullopt.
std::optional<QString> find_album_folder(DriveClient &client, const QString &public_id) {
  HttpRequest request;
  request.url = files_url(client, mark_query(public_id), QStringLiteral("files(id)"), 1, {});
  const auto answer = json_answer(request, client.send(request));
  const auto files = answer.find("files");
  if (files == answer.end() || !files->is_array() || files->empty()) return std::nullopt;
  const QString id = text_member(files->front(), "id");
  if (id.isEmpty()) return std::nullopt;
  return id;
}

QString create_album_folder(DriveClient &client, const QString &name, const QString &parent_id,
                            const QString &public_id) {
  // The id is taken before the request, so a repeated create names the same id; the 409 branch
  // below relies on that.
  const QString new_id = client.new_file_id();
  ojson metadata{{"id", utf8(new_id)},
                 {"name", utf8(clean_drive_name(name))},
                 {"mimeType", utf8(DRIVE_FOLDER_MIME)},
                 {"appProperties", {{utf8(ALBUM_FOLDER_PROPERTY), utf8(public_id)}}}};
  // Without a parent, the parents member is left out entirely rather than sent empty.
  if (!parent_id.isEmpty()) metadata["parents"] = ojson::array({utf8(parent_id)});
  HttpRequest request;
  request.method = "POST";
  request.url = utf8(client.config().api_base) + "/files?fields=id";
  request.headers = {{"Content-Type", "application/json; charset=UTF-8"}};
  request.body = HttpBody(metadata.dump());
  QString id;
  try {
    // A missing id becomes a DriveAnswerError inside the try. That error is not an HttpError, so
    // it passes the catch below and propagates.
    id = text_member(json_answer(request, client.send(request)), "id");
    if (id.isEmpty()) {
      throw DriveAnswerError("Drive answer to " + request.method + " " + request.url + " carries no file id");
    }
  } catch (const HttpError &error) {
    // 409 for the id we sent: an earlier try whose answer was lost made it.
    if (error.kind() != HttpError::Kind::Status || error.status() != 409) throw;
    id = new_id;
  }
  // The permission is requested on the 409 path too, so a repeated create still opens the folder.
  // make_public_reader catches its own failures, so this call does not throw.
  make_public_reader(client, id);
  return id;
}

// Asks only for id, mimeType, trashed and appProperties. A 404 returns the default state (not
// usable, no mark); every other failure propagates.
DriveFolderState drive_folder_state(DriveClient &client, const QString &folder_id) {
  HttpRequest request;
  request.url = utf8(client.config().api_base) + "/files/" + percent_encode(utf8(folder_id)) +
                "?fields=" + percent_encode("id, mimeType, trashed, appProperties");
  nlohmann::json answer;
  try {
    answer = json_answer(request, client.send(request));
  } catch (const HttpError &error) {
    if (error.kind() == HttpError::Kind::Status && error.status() == 404) return {};
    throw;
  }
  DriveFolderState state;
  const auto trashed = answer.find("trashed");
  // Usable needs the folder MIME type and no true trashed flag. A missing or non-boolean trashed
  // counts as not trashed.
  state.usable = text_member(answer, "mimeType") == DRIVE_FOLDER_MIME &&
                 !(trashed != answer.end() && trashed->is_boolean() && trashed->get<bool>());
  const auto props = answer.find("appProperties");
  // The mark is read only from appProperties. A folder without the property, or with a non-text
  // value, keeps an empty album_mark.
  if (props != answer.end()) state.album_mark = text_member(*props, utf8(ALBUM_FOLDER_PROPERTY).c_str());
  return state;
}

// Pages of up to 1000 children are requested, and subfolders are left out by their MIME type.
std::vector<DriveFileEntry> list_folder_files(DriveClient &client, const QString &folder_id) {
  std::vector<DriveFileEntry> entries;
  const QString query =
      QStringLiteral("'%1' in parents and trashed=false and mimeType != '%2'").arg(folder_id, DRIVE_FOLDER_MIME);
  QString token;
  QStringList seen_tokens;
  for (;;) {
    HttpRequest request;
    request.url =
        files_url(client, query, QStringLiteral("nextPageToken, files(id, name, size, md5Checksum)"), 1000, token);
    const auto answer = json_answer(request, client.send(request));
    const auto files = answer.find("files");
    if (files != answer.end() && files->is_array()) {
      for (const auto &file : *files) {
        // size starts at -1 and is replaced only when the size text parses, e.g. "2048" gives
        // 2048. Entries without an id are dropped.
        DriveFileEntry entry{text_member(file, "id"), text_member(file, "name"), -1, text_member(file, "md5Checksum")};
        bool ok = false;
        const qint64 size = text_member(file, "size").toLongLong(&ok);
        if (ok) entry.size = size;
        if (!entry.id.isEmpty()) entries.push_back(std::move(entry));
      }
    }
    // A missing or empty nextPageToken ends the listing and returns the entries collected over all
    // pages.
    token = text_member(answer, "nextPageToken");
    if (token.isEmpty()) return entries;
    // A server that hands back a token it gave before would page forever.
    if (seen_tokens.contains(token)) {
      throw DriveAnswerError("Drive listing of folder " + utf8(folder_id) + " repeats a page token");
    }
    seen_tokens << token;
  }
}

}  // namespace kestrin
