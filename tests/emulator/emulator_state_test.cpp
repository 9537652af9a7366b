// The emulator on a data folder: what one run made is there in the next,
// and the control endpoint steers faults and shows the request log.
#include "cloud_emulator.h"
#include "core/net/http_client.h"
#include "support/patience.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

using namespace kestrin;
using emulator::CloudEmulator;
using emulator::EmulatorOptions;
using emulator::Fault;
using json = nlohmann::json;

namespace {

// MIME type that makes a created Drive entry a folder rather than a file.
const std::string FOLDER_MIME = "application/vnd.google-apps.folder";

// Sends one request and returns its response; only a present body is set on the request, so with
// none the request keeps its default body.
HttpResponse send(const std::string &method, const std::string &url, std::optional<std::string> body = {},
                  HttpHeaders headers = {}) {
  HttpRequest request;
  request.method = method;
  request.url = url;
  request.headers = std::move(headers);
  if (body) request.body = HttpBody(*body);
  return http_request(request);
}

// What a run leaves behind, as a later run sees it.
struct Seen {
  // One tuple per Drive file: id, name, parents, whether it is public, and its content or "-" when
  // the emulator has none, so a comparison covers bytes as well as metadata.
  std::vector<std::tuple<std::string, std::string, std::vector<std::string>, bool, std::string>> files;
  std::optional<json> album;
  std::vector<std::string> refresh_tokens;
  // Defaulted equality lets a whole run's state be compared with one EXPECT_EQ.
  bool operator==(const Seen &) const = default;
};

// Reads state through the emulator's accessors, not the folder, so it works the same on a running
// emulator and on one just loaded from disk.
Seen seen(const CloudEmulator &emu, const std::string &album_id) {
  Seen s;
  for (const auto &f : emu.drive_files()) {
    s.files.emplace_back(f.id, f.name, f.parents, f.public_reader, emu.drive_content(f.id).value_or("-"));
  }
  // Holds nullopt when the album is unknown, which the first test asserts against.
  s.album = emu.album(album_id);
  s.refresh_tokens = emu.refresh_tokens();
  return s;
}

// Each test gets a new, empty temporary folder as the emulator's data folder.
class EmulatorStateTest : public ::testing::Test {
 protected:
  // Every emulator made from these options shares the one temporary folder, which is how one run's
  // state reaches the next.
  EmulatorOptions options() const {
    EmulatorOptions o;
    o.data_dir = dir_.path().toStdString();
    return o;
  }
  // Publishes an album of one uploaded photo through the routes, as the
  // program does.
  static std::string publish(CloudEmulator &emu, const std::string &album_id) {
    // Two credentials are in play: a minted Drive access token for the Drive routes, and the API
    // secret for the album routes further down.
    const HttpHeaders bearer = {{"Authorization", "Bearer " + emu.mint_access_token()},
                                {"Content-Type", "application/json"}};
    // Creates the folder and keeps the id from the answer; fields=id limits the answer to it.
    const json folder = json::parse(send("POST", emu.drive_api() + "/files?fields=id",
                                         json{{"name", "Ảnh gốc"}, {"mimeType", FOLDER_MIME}}.dump(), bearer)
                                        .body);
    // Shares the folder with anyone as reader; the photo's public link further down is served only
    // for shared files, as the gallery test shows with its 404 before sharing.
    send("POST", emu.drive_api() + "/files/" + folder["id"].get<std::string>() + "/permissions",
         R"({"type":"anyone","role":"reader"})", bearer);
    // A hand-built multipart body: a JSON metadata part, then the media part, each after a
    // boundary line, and a closing boundary ending in two dashes.
    const std::string boundary = "b0undary";
    HttpHeaders upload = {bearer[0], {"Content-Type", "multipart/related; boundary=" + boundary}};
    // The photo bytes get an explicit length of 10 because they contain a zero byte, which would
    // otherwise end the C string early.
    const std::string body = "--" + boundary + "\r\nContent-Type: application/json\r\n\r\n" +
                             json{{"name", "Cưới 1.jpg"}, {"parents", {folder["id"]}}}.dump() + "\r\n--" + boundary +
                             "\r\nContent-Type: image/jpeg\r\n\r\n" + std::string("\xff\xd8\x00photo\xff\xd9", 10) +
                             "\r\n--" + boundary + "--";
    // The upload host with uploadType=multipart takes metadata and bytes in one request; only the
    // id comes back.
    const json file =
        json::parse(send("POST", emu.drive_upload_api() + "/files?uploadType=multipart&fields=id", body, upload).body);
    // The public link is the download form on the Drive web host; the album stores this full URL,
    // host and port included.
    const std::string link = emu.drive_web_host() + "/uc?id=" + file["id"].get<std::string>() + "&export=download";
    const HttpHeaders api = {{"Authorization", "Bearer " + emu.api_secret()}, {"Content-Type", "application/json"}};
    const json album = {{"album_id", album_id},
                        {"album_name", "Cưới An & Bình"},
                        {"images", {link}},
                        {"final_images", json::array()},
                        {"allow_likes", true},
                        {"allow_download", false},
                        {"watermark_text", "CHƯA THANH TOÁN"},
                        {"view_count", 0},
                        {"owner_email", "o@example.com"}};
    // Stores the album record; the next call replaces its file rows with one original-kind row for
    // the photo. Both answer 200 on success.
    EXPECT_EQ(send("POST", emu.api_base_url() + "/sync-album", album.dump(), api).status, 200);
    const json rows = {
        {"album_id", album_id},
        {"files", {{{"album_id", album_id}, {"file_name", "Cưới 1.jpg"}, {"photo_url", link}, {"kind", "original"}}}}};
    EXPECT_EQ(send("POST", emu.api_base_url() + "/replace-album-files", rows.dump(), api).status, 200);
    // Marks the photo as selected directly on the emulator; the restart test reads this back as
    // one entry in the album's selected list.
    emu.set_selected(album_id, link, true);
    return link;
  }

  // Removed with its contents when the fixture is destroyed; the kill test's copy sits beside it
  // and is removed by hand.
  QTemporaryDir dir_;
};

TEST_F(EmulatorStateTest, ASecondEmulatorOnTheFolderHasTheAlbumsFilesAndTokensOfTheFirst) {
  // Album ids in these tests are 24 hexadecimal characters.
  const std::string album_id = "0123456789abcdef01234567";
  Seen before;
  {
    // The first run lives in this block, so its destructor runs before any later emulator opens
    // the folder.
    CloudEmulator first(options());
    first.register_client("c", "s");
    first.start();
    publish(first, album_id);
    before = seen(first, album_id);
    first.stop();
  }
  ASSERT_TRUE(before.album.has_value());
  // Two Drive files: the folder and the photo uploaded into it.
  ASSERT_EQ(before.files.size(), 2u);
  // Each pass opens the folder anew. The second pass reads what the first pass's emulator wrote
  // back when it was destroyed, so a loss in that write-back would show there.
  for (int run = 0; run < 2; ++run) {  // again after the second run's own compaction
    CloudEmulator again(options());
    again.start();
    // Files with their bytes, the album and the refresh tokens must all equal the first run's,
    // compared whole.
    EXPECT_EQ(seen(again, album_id), before) << "run " << run;
    const auto album = again.album(album_id);
    ASSERT_TRUE(album.has_value());
    EXPECT_EQ((*album)["album_name"], "Cưới An & Bình");
    EXPECT_EQ((*album)["files"][0]["file_name"], "Cưới 1.jpg");
    EXPECT_EQ((*album)["selected"].size(), 1u);
    // The photo is served by its public link after the restart (on this run's port).
    const std::string link = (*album)["images"][0];
    // The stored link keeps the first run's host and port; only the part from "/uc?" on is kept
    // and put after this run's web host.
    EXPECT_EQ(send("GET", again.drive_web_host() + link.substr(link.find("/uc?"))).body,
              std::string("\xff\xd8\x00photo\xff\xd9", 10));
  }
}

// A file's bytes replaced by an update are the ones a later run has.
TEST_F(EmulatorStateTest, AFileReplacedInPlaceKeepsItsNewBytesAndTimeAcrossARestart) {
  std::string id;
  {
    CloudEmulator first(options());
    first.start();
    // Empty parents puts the file at the root; the returned id is what the later run looks up.
    id = first.add_drive_file("a.jpg", "image/jpeg", {}, "old");
    const HttpHeaders headers = {{"Authorization", "Bearer " + first.mint_access_token()},
                                 {"Content-Type", "multipart/related; boundary=bb"}};
    // The metadata part names only a modified time; the media part carries the 13 new bytes.
    const std::string body = "--bb\r\nContent-Type: application/json\r\n\r\n" +
                             json{{"modifiedTime", "2023-11-14T22:13:20Z"}}.dump() +
                             "\r\n--bb\r\nContent-Type: image/jpeg\r\n\r\nthe new bytes\r\n--bb--";
    // A PATCH to the upload host naming the id replaces that file in place rather than creating
    // another.
    ASSERT_EQ(send("PATCH", first.drive_upload_api() + "/files/" + id + "?uploadType=multipart", body, headers).status,
              200);
    first.stop();
  }
  CloudEmulator again(options());
  again.start();
  EXPECT_EQ(again.drive_content(id), "the new bytes");
  const auto files = again.drive_files();
  // Still one file, so the update did not add a second.
  ASSERT_EQ(files.size(), 1u);
  // 13 is the length of "the new bytes".
  EXPECT_EQ(files[0].size, 13u);
  // The time the metadata named, read back in milliseconds since the epoch, so the stated time was
  // stored and not the time of the change.
  EXPECT_EQ(files[0].modified_ms, 1700000000000);
}

// A process killed between two changes: the journal holds every finished
// change, and a line cut off by the kill is no change at all.
TEST_F(EmulatorStateTest, AChangeCutOffByAKillIsDroppedAndTheOthersKept) {
  const std::string album_id = "89abcdef0123456789abcdef";
  {
    CloudEmulator first(options());
    first.start();
    publish(first, album_id);
    // What a kill leaves: the journal as written, no compaction.
    std::filesystem::copy(dir_.path().toStdString(), dir_.path().toStdString() + "-killed",
                          std::filesystem::copy_options::recursive);
  }
  const std::filesystem::path killed = dir_.path().toStdString() + "-killed";
  // The journal holds the changes made since the last snapshot; it must exist for the cut-off line
  // to mean anything.
  ASSERT_TRUE(std::filesystem::exists(killed / "journal.jsonl"));
  // Appends half a JSON line with no newline, the shape a kill in mid-write leaves. It names this
  // album's deletion, so if it were applied the album would be gone.
  std::ofstream(killed / "journal.jsonl", std::ios::app) << R"({"album_deleted":"89abcde)";
  EmulatorOptions o;
  o.data_dir = killed;
  // Never started: the folder is loaded on construction, as the checks below read state without
  // start().
  CloudEmulator after_kill(o);
  // The cut line is skipped, so the album it would have deleted is still there.
  EXPECT_TRUE(after_kill.album(album_id).has_value());
  // The folder and photo from the finished lines are kept.
  EXPECT_EQ(after_kill.drive_files().size(), 2u);
  // The copy lies outside the QTemporaryDir, which only removes its own path.
  std::filesystem::remove_all(killed);
}

// A data folder from before the journal: the snapshot alone, with an album.
TEST_F(EmulatorStateTest, AnOlderFolderWithOnlyTheSnapshotLoads) {
  // Blobs are stored one per file under blobs/, named by the file id.
  std::filesystem::create_directories(dir_.path().toStdString() + "/blobs");
  std::ofstream(dir_.path().toStdString() + "/blobs/1abc", std::ios::binary) << "bytes";
  // A snapshot alone with no journal: one client, one public file whose size of 5 matches its
  // blob, and one album.
  std::ofstream(dir_.path().toStdString() + "/state.json") << R"({"clients":{"c":"s"},"email":"e@example.com",
    "refresh_tokens":[],"access_tokens":[],
    "files":[{"id":"1abc","name":"a.jpg","mimeType":"image/jpeg","parents":[],"trashed":false,"public":true,"size":5}],
    "albums":{"0123456789abcdef01234567":{"album_id":"0123456789abcdef01234567","album_name":"Ảnh cũ","images":[],
      "final_images":[],"files":[],"selected":[]}}})";
  CloudEmulator emu(options());
  ASSERT_EQ(emu.drive_files().size(), 1u);
  // The content comes from the blob named by the id.
  EXPECT_EQ(emu.drive_content("1abc"), "bytes");
  EXPECT_EQ((*emu.album("0123456789abcdef01234567"))["album_name"], "Ảnh cũ");
}

// An upload adds one line to the journal and one blob, whatever the state
// already holds: the snapshot is not rewritten.
TEST_F(EmulatorStateTest, AnUploadWritesItsBlobAndOneJournalLineOnly) {
  {
    // Never started: adding files needs no running server. The destructor folds all 300 changes
    // into state.json.
    CloudEmulator earlier(options());
    // 300 files make the snapshot large, so a rewrite of it would show in its size and time.
    for (int i = 0; i < 300; ++i) earlier.add_drive_file("seed" + std::to_string(i) + ".jpg", "image/jpeg", {}, "x");
  }
  const std::filesystem::path folder = dir_.path().toStdString();
  const auto snapshot_size = std::filesystem::file_size(folder / "state.json");
  const auto snapshot_time = std::filesystem::last_write_time(folder / "state.json");
  EXPECT_FALSE(std::filesystem::exists(folder / "journal.jsonl")) << "folded into the snapshot at the end";

  CloudEmulator emu(options());
  emu.start();
  // One change after the restart.
  const std::string id = emu.add_drive_file("new.jpg", "image/jpeg", {}, "new bytes");
  std::ifstream journal(folder / "journal.jsonl");
  std::string line;
  std::vector<json> lines;
  while (std::getline(journal, line)) lines.push_back(json::parse(line));
  // Exactly one journal line, carrying the new file's record under "file".
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["file"]["id"], id);
  EXPECT_TRUE(std::filesystem::exists(folder / "blobs" / id));
  // The snapshot keeps its size and write time; only the journal and the blob were written.
  EXPECT_EQ(std::filesystem::file_size(folder / "state.json"), snapshot_size);
  EXPECT_EQ(std::filesystem::last_write_time(folder / "state.json"), snapshot_time);
}

class ControlEndpointTest : public ::testing::Test {
 protected:
  // Started in SetUp so each test can reach the HTTP control routes at once.
  void SetUp() override { emu_.start(); }
  // Control routes live under /emulator/ on the base URL, beside the emulated services.
  std::string control(const std::string &path) const { return emu_.base_url() + "/emulator/" + path; }
  // Default options: no data folder is set for this emulator.
  CloudEmulator emu_;
};

// Each kind by name, with its settings, as the C++ switches make it.
TEST_F(ControlEndpointTest, EveryFaultKindIsSetByItsDescriptionAndListedBack) {
  // One description per fault form. Some kinds appear twice with other settings: lose_answer on a
  // reused and on a fresh connection, and status with and without retry_after and handled.
  const std::vector<json> descriptions = {
      {{"kind", "status"}, {"status", 429}, {"reason", "rateLimitExceeded"}, {"path", "/upload/"}, {"times", 3}},
      {{"kind", "slow"}, {"delay_ms", 3000}, {"path", "/api/album-exists"}, {"method", "GET"}},
      {{"kind", "drop"}, {"share", 0.5}},
      {{"kind", "malformed"}, {"after", 2}},
      {{"kind", "answer"}, {"status", 302}, {"location", "https://elsewhere.example/x"}},
      {{"kind", "endless"}},
      {{"kind", "cut"}, {"keep", 307200}},
      {{"kind", "hang"}, {"delay_ms", 20000}},
      {{"kind", "gate"}, {"path", "/upload/drive/v3/files"}},
      {{"kind", "lose_answer"}, {"path", "/upload/drive/v3/files"}, {"method", "POST"}, {"connection", "reused"}},
      {{"kind", "lose_answer"}, {"connection", "fresh"}, {"times", 1}},
      {{"kind", "status"}, {"status", 503}, {"handled", true}, {"retry_after", 20}},
      {{"kind", "expire_token"}, {"path", "/drive/v3/files"}},
      {{"kind", "expire_session"}, {"status", 410}, {"method", "PUT"}},
      {{"kind", "no_progress"}, {"status", 308}, {"method", "PUT"}, {"connection", "any"}},
  };
  for (const json &d : descriptions) {
    SCOPED_TRACE(d.dump());
    // Each POST adds one fault, and the listing keeps them in order, so the last entry is the one
    // just added.
    ASSERT_EQ(send("POST", control("faults"), d.dump()).status, 200);
    const json listed = json::parse(send("GET", control("faults")).body)["faults"].back();
    // Only the keys the description gave are checked; the listing may add defaults for the rest,
    // as the block below shows.
    for (const auto &[key, value] : d.items()) EXPECT_EQ(listed[key], value) << key;
  }
  // Fifteen POSTs leave fifteen faults, so none replaced another.
  EXPECT_EQ(json::parse(send("GET", control("faults")).body)["faults"].size(), descriptions.size());
  // DELETE removes every fault at once.
  EXPECT_EQ(send("DELETE", control("faults")).status, 200);
  EXPECT_TRUE(json::parse(send("GET", control("faults")).body)["faults"].empty());

  // A kind whose C++ form sets its answer keeps it when the description does not.
  ASSERT_EQ(
      send("POST", control("faults"), R"([{"kind":"expire_token"},{"kind":"expire_session"},{"kind":"no_progress"}])")
          .status,
      200);
  // A JSON array adds several faults in one POST, in array order.
  const json defaults = json::parse(send("GET", control("faults")).body)["faults"];
  ASSERT_EQ(defaults.size(), 3u);
  // With no status named, an expired token answers 401 with reason authError, an expired session
  // 404, and a session without progress 308.
  EXPECT_EQ(defaults[0]["status"], 401);
  EXPECT_EQ(defaults[0]["reason"], "authError");
  EXPECT_EQ(defaults[1]["status"], 404);
  EXPECT_EQ(defaults[2]["status"], 308);
  send("DELETE", control("faults"));

  // A mistake is named, and nothing is added.
  for (const std::string bad :
       {R"({"kind":"nope"})", R"({"kind":"slow","delay":5})", R"({"kind":"status","status":"x"})",
        R"({"kind":"lose_answer","connection":"old"})", R"({"kind":"status","retry_after":"soon"})", "not json"}) {
    // Each body is refused: an unknown kind, an unknown key, a status that is not a number, an
    // unknown connection value, a retry_after that is not a number, and a body that is not JSON.
    const HttpResponse refused = send("POST", control("faults"), bad);
    EXPECT_EQ(refused.status, 400) << bad;
    // The 400 carries an "error" key that names the mistake.
    EXPECT_TRUE(json::parse(refused.body).contains("error")) << refused.body;
  }
  // None of the refused bodies added a fault.
  EXPECT_TRUE(json::parse(send("GET", control("faults")).body)["faults"].empty());
}

TEST_F(ControlEndpointTest, AFaultSetOverHttpHitsTheNextRequestsAndTheLogShowsThem) {
  const HttpHeaders api = {{"Authorization", "Bearer " + emu_.api_secret()}};
  // album-exists is an API route; the fault's "/api/" path matches it as a prefix.
  const std::string exists = emu_.api_base_url() + "/album-exists?album_id=a";
  // times 1: only the next matching request fails, and the one after it passes.
  ASSERT_EQ(send("POST", control("faults"), R"([{"kind":"status","status":500,"path":"/api/","times":1}])").status,
            200);
  EXPECT_EQ(send("GET", exists, {}, api).status, 500);
  EXPECT_EQ(send("GET", exists, {}, api).status, 200);

  // The log can be filtered by a path prefix; each entry keeps the path and the query string
  // apart.
  const json log = json::parse(send("GET", control("requests?path=/api/")).body)["requests"];
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0]["method"], "GET");
  EXPECT_EQ(log[0]["path"], "/api/album-exists");
  EXPECT_EQ(log[0]["query"], "album_id=a");
  // No Drive requests were made, so the "/drive/" filter gives nothing.
  EXPECT_TRUE(json::parse(send("GET", control("requests?path=/drive/")).body)["requests"].empty());
  EXPECT_EQ(emu_.requests().size(), 2u) << "control requests are not recorded";
  // DELETE on the log empties it.
  send("DELETE", control("requests"));
  EXPECT_TRUE(emu_.requests().empty());

  // A gate holds a request until it is opened over the endpoint.
  ASSERT_EQ(send("POST", control("faults"), R"({"kind":"gate","path":"/api/"})").status, 200);
  // Set by the client thread once the held request is let through.
  std::optional<HttpResponse> held;
  // The request runs on another thread because the gate blocks it until opened, and this thread
  // has to open it.
  std::thread client([&] { held = send("GET", exists, {}, api); });
  // Waits, up to the shared patience, until one request is held, so the counts below do not race
  // the client thread.
  ASSERT_TRUE(emu_.wait_for_held(1, test::PATIENCE));
  EXPECT_EQ(json::parse(send("GET", control("gates")).body)["held"], 1);
  // Opening answers with how many held requests it let go; the empty string sends an empty body
  // rather than none.
  EXPECT_EQ(json::parse(send("POST", control("gates/open"), std::string()).body)["released"], 1);
  // Joined before held is read, because the thread writes it.
  client.join();
  ASSERT_TRUE(held);
  // A gate only delays: the released request gets its normal answer.
  EXPECT_EQ(held->status, 200);
}

// The faults of a flaky Drive, set over HTTP, act as their C++ forms: the
// defaults each kind takes there (an expired token's 401) come with them.
TEST_F(ControlEndpointTest, DriveFaultsSetOverHttpDoTheWorkOrNotAsTheyClaim) {
  const HttpHeaders drive = {{"Authorization", "Bearer " + emu_.mint_access_token()},
                             {"Content-Type", "application/json"}};
  const std::string create = emu_.drive_api() + "/files?fields=id";
  // Folder metadata, sent with each create below.
  const std::string folder = json{{"name", "Kestrin"}, {"mimeType", FOLDER_MIME}}.dump();

  // handled:true carries out the request and then answers it 503 with Retry-After 20, once.
  ASSERT_EQ(send("POST", control("faults"),
                 R"({"kind":"status","status":503,"handled":true,"retry_after":20,"path":"/drive/v3/files","times":1})")
                .status,
            200);
  const HttpResponse after_work = send("POST", create, folder, drive);
  EXPECT_EQ(after_work.status, 503);
  EXPECT_EQ(after_work.header("Retry-After").value_or(""), "20");
  EXPECT_EQ(emu_.drive_files().size(), 1u) << "carried out before the 503";

  // Expires the token the header carries, on the next files request.
  ASSERT_EQ(send("POST", control("faults"), R"({"kind":"expire_token","path":"/drive/v3/files","times":1})").status,
            200);
  const HttpResponse died = send("POST", create, folder, drive);
  EXPECT_EQ(died.status, 401);
  EXPECT_EQ(json::parse(died.body)["error"]["errors"][0]["reason"], "authError");
  EXPECT_EQ(send("POST", create, folder, drive).status, 401) << "the token stays dead";
  // Neither refused create made a file; the one counted is from the 503 request.
  EXPECT_EQ(emu_.drive_files().size(), 1u);
}

}  // namespace
