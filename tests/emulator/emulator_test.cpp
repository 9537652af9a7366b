// The emulator's own behaviour that the sign-in, Drive and upload code rely
// on: the consent redirect, PKCE and refresh, paging, query forms, resumable
// sessions, the rate-limit switches and the gallery's likes.
#include "cloud_emulator.h"
#include "core/net/http_client.h"
#include "support/emulator_suite.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <thread>

using namespace kestrin;
using emulator::CloudEmulator;
using emulator::Consent;
using emulator::Fault;
using json = nlohmann::json;

namespace {

// A client registered in SetUp; the code and refresh exchanges send this id and secret.
const std::string CLIENT_ID = "test.apps.googleusercontent.com";
const std::string CLIENT_SECRET = "test-client-secret";
// A PKCE pair: the authorization URL sends CHALLENGE with method S256, the exchange sends
// VERIFIER. A verifier with its first character changed is refused further down.
const std::string VERIFIER = "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk";
const std::string CHALLENGE = "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM";
// Loopback redirect the consent answer points at; nothing listens there, and only the Location
// header is read.
const std::string REDIRECT = "http://127.0.0.1:45678/";
const std::string FOLDER_MIME = "application/vnd.google-apps.folder";

// Builds on the shared suite, which provides emu_. Each test starts with the client registered,
// consent set to show its page, and a fresh Drive token.
class EmulatorTest : public test::EmulatorSuite {
 protected:
  void SetUp() override {
    EmulatorSuite::SetUp();
    emu_->register_client(CLIENT_ID, CLIENT_SECRET);
    // Ask makes the authorization URL answer with a consent page; Allow and Deny answer with a
    // redirect at once, as the first test shows.
    emu_->set_consent(Consent::Ask);
    // Reassigned by the fault test after a token fault kills it; bearer() reads it on every call.
    token_ = emu_->mint_access_token();
  }

  // Sends one request; only a present body is set on the request.
  HttpResponse send(const std::string &method, const std::string &url, std::optional<std::string> body = {},
                    HttpHeaders headers = {}) const {
    HttpRequest request;
    request.method = method;
    request.url = url;
    request.headers = std::move(headers);
    if (body) request.body = HttpBody(*body);
    return http_request(request);
  }
  HttpHeaders bearer() const { return {{"Authorization", "Bearer " + token_}}; }
  // Lists Drive files with the given raw query string; callers percent-encode q and fields
  // themselves.
  HttpResponse list(const std::string &query_string) const {
    return send("GET", emu_->drive_api() + "/files?" + query_string, {}, bearer());
  }

  // Builds the consent URL with offline access and an S256 challenge; the state goes in unencoded,
  // so callers pass plain values such as "s1".
  std::string auth_url(const std::string &state) const {
    return emu_->auth_uri() + "?client_id=" + percent_encode(CLIENT_ID) + "&redirect_uri=" + percent_encode(REDIRECT) +
           "&response_type=code&scope=" +
           percent_encode("openid https://www.googleapis.com/auth/userinfo.email https://www.googleapis.com/auth/drive.file") +
           "&state=" + state + "&code_challenge=" + CHALLENGE + "&code_challenge_method=S256&access_type=offline";
  }
  // Form-encoded code exchange. The code, client id and redirect are percent-encoded; the secret
  // and the verifier are sent as they are.
  HttpResponse exchange(const std::string &code, const std::string &verifier) const {
    return send("POST", emu_->token_uri(),
                "grant_type=authorization_code&code=" + percent_encode(code) + "&client_id=" + percent_encode(CLIENT_ID) +
                    "&client_secret=" + CLIENT_SECRET + "&redirect_uri=" + percent_encode(REDIRECT) +
                    "&code_verifier=" + verifier,
                {{"Content-Type", "application/x-www-form-urlencoded"}});
  }
  // Pulls the code out of a redirect Location and undoes only the %2F escape, because exchange
  // encodes the whole code again.
  static std::string code_of(const std::string &location) {
    std::smatch m;
    // EXPECT rather than ASSERT, because a googletest ASSERT can only be used in a function
    // returning void.
    EXPECT_TRUE(std::regex_search(location, m, std::regex("[?&]code=([^&]+)"))) << location;
    std::string code = m[1];
    return std::regex_replace(code, std::regex("%2F"), "/");
  }

  std::string token_;
};

TEST_F(EmulatorTest, ConsentPageRedirectsWithStateAndTheCodeNeedsTheVerifier) {
  // The page offers both choices; Allow sends the browser back with state and code.
  const HttpResponse page = send("GET", auth_url("s1"));
  ASSERT_EQ(page.status, 200);
  std::smatch m;
  // The consent form's hidden "request" field names the pending authorization; the POST below
  // sends it back with decision=allow.
  ASSERT_TRUE(std::regex_search(page.body, m, std::regex("name=\"request\" value=\"([^\"]+)\"")));
  // The page offers a Deny control as well.
  EXPECT_NE(page.body.find("id=\"deny\""), std::string::npos);
  const HttpResponse allowed = send("POST", emu_->base_url() + "/o/oauth2/v2/auth/consent",
                                    "request=" + std::string(m[1]) + "&decision=allow",
                                    {{"Content-Type", "application/x-www-form-urlencoded"}});
  ASSERT_EQ(allowed.status, 302);
  const std::string location = allowed.header("Location").value_or("");
  // rfind at position 0 tests a prefix: the redirect goes to REDIRECT with the state before the
  // code.
  EXPECT_EQ(location.rfind(REDIRECT + "?state=s1&code=", 0), 0u) << location;

  const HttpResponse granted = exchange(code_of(location), VERIFIER);
  ASSERT_EQ(granted.status, 200) << granted.body;
  const json credential = json::parse(granted.body);
  // The same code a second time is invalid_grant, because its first exchange spent it.
  EXPECT_EQ(json::parse(exchange(code_of(location), VERIFIER).body)["error"], "invalid_grant");  // single use

  const HttpResponse me = send("GET", emu_->userinfo_uri(), {},
                               {{"Authorization", "Bearer " + credential["access_token"].get<std::string>()}});
  // The new access token is accepted at userinfo, which names the emulator's signed-in user.
  EXPECT_EQ(json::parse(me.body)["email"], "photographer@example.com");

  const std::string refresh_body = "grant_type=refresh_token&refresh_token=" +
                                   percent_encode(credential["refresh_token"].get<std::string>()) +
                                   "&client_id=" + percent_encode(CLIENT_ID) + "&client_secret=" + CLIENT_SECRET;
  const HttpHeaders form = {{"Content-Type", "application/x-www-form-urlencoded"}};
  // The refresh grant works before revocation and is refused with 400 invalid_grant after it.
  EXPECT_EQ(send("POST", emu_->token_uri(), refresh_body, form).status, 200);
  emu_->revoke_refresh_token(credential["refresh_token"]);
  const HttpResponse refused = send("POST", emu_->token_uri(), refresh_body, form);
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(json::parse(refused.body)["error"], "invalid_grant");

  // A wrong verifier is refused; a refused consent carries access_denied and the state.
  emu_->set_consent(Consent::Allow);
  // With consent set to Allow, the authorization GET itself redirects with a code and shows no
  // page.
  const std::string second = send("GET", auth_url("s2")).header("Location").value_or("");
  // The verifier's first character is replaced, so it no longer matches the challenge.
  const HttpResponse wrong = exchange(code_of(second), "x" + VERIFIER.substr(1));
  EXPECT_EQ(wrong.status, 400);
  EXPECT_EQ(json::parse(wrong.body)["error"], "invalid_grant");
  emu_->set_consent(Consent::Deny);
  // Deny gives access_denied and keeps the state, with no code.
  EXPECT_EQ(send("GET", auth_url("s3")).header("Location"), REDIRECT + "?error=access_denied&state=s3");
}

TEST_F(EmulatorTest, ListingPagesThroughEveryFileOnlyWhenTheMaskNamesTheToken) {
  const std::string folder = emu_->add_drive_file("Ảnh Gốc", FOLDER_MIME, {});
  // 2500 files in the folder plus one trashed file, which the query's trashed=false must leave
  // out.
  for (int i = 0; i < 2500; ++i) emu_->add_drive_file("p" + std::to_string(i) + ".jpg", "image/jpeg", {folder});
  emu_->add_drive_file("old.jpg", "image/jpeg", {folder}, "", true);
  // pageSize 1000 over 2500 files gives pages of 1000, 1000 and 500, so three requests.
  const std::string q = "q=" + percent_encode("'" + folder + "' in parents and trashed=false") + "&spaces=drive&pageSize=1000";

  std::set<std::string> ids;
  int pages = 0;
  std::string page_token;
  do {
    // The mask names nextPageToken, which is what makes the emulator return it; each page's token
    // goes into the next request.
    const HttpResponse page =
        list(q + "&fields=" + percent_encode("nextPageToken, files(id, name)") +
             (page_token.empty() ? "" : "&pageToken=" + percent_encode(page_token)));
    ASSERT_EQ(page.status, 200) << page.body;
    const json body = json::parse(page.body);
    for (const auto &f : body["files"]) ids.insert(f["id"].get<std::string>());
    // A body without a token ends the loop.
    page_token = body.value("nextPageToken", "");
    ++pages;
  } while (!page_token.empty());
  EXPECT_EQ(pages, 3);
  // Each id is seen exactly once across the pages, and the trashed file is not among them.
  EXPECT_EQ(ids.size(), 2500u);

  // Without nextPageToken in the mask, only the first 1000 come back and nothing says more exist.
  const json first_only = json::parse(list(q + "&fields=" + percent_encode("files(id, name)")).body);
  EXPECT_EQ(first_only["files"].size(), 1000u);
  EXPECT_FALSE(first_only.contains("nextPageToken"));
  EXPECT_EQ(first_only["files"][0].size(), 2u);  // id and name only
}

TEST_F(EmulatorTest, QueryFormsMatchNamesWithEscapesTypesTrashAndParents) {
  const std::string parent = emu_->add_drive_file("Q parent", FOLDER_MIME, {});
  // Three entries share a name holding a quote and a backslash: a folder under the parent, a
  // trashed folder at the root, and a JPEG under the parent.
  emu_->add_drive_file("An's \\ album", FOLDER_MIME, {parent});
  emu_->add_drive_file("An's \\ album", FOLDER_MIME, {}, "", true);
  emu_->add_drive_file("An's \\ album", "image/jpeg", {parent});
  // In the query language the quote is escaped as \' and the backslash as \\; the C++ literal
  // doubles each backslash once more.
  const std::string name = "name='An\\'s \\\\ album'";
  // Expected counts: the name alone 3; folders 2; untrashed folders 1; untrashed entries under the
  // parent 2 (the folder and the JPEG); an unknown parent id 0.
  const std::vector<std::pair<std::string, std::size_t>> cases = {
      {name, 3},
      {name + " and mimeType='" + FOLDER_MIME + "'", 2},
      {name + " and mimeType='" + FOLDER_MIME + "' and trashed=false", 1},
      {name + " and trashed=false and '" + parent + "' in parents", 2},
      {name + " and '" + parent + "x' in parents", 0},
  };
  for (const auto &[q, expected] : cases) {
    SCOPED_TRACE(q);
    const HttpResponse answer = list("q=" + percent_encode(q) + "&fields=files(id)");
    ASSERT_EQ(answer.status, 200) << answer.body;
    EXPECT_EQ(json::parse(answer.body)["files"].size(), expected);
  }
  // Refused forms: an unclosed string, the unknown escape \b, an "or", and a dangling "and".
  for (const std::string bad : {"name='open", "name='a\\b'", "name='a' or name='b'", "name='a' and"}) {
    SCOPED_TRACE(bad);
    const HttpResponse answer = list("q=" + percent_encode(bad));
    EXPECT_EQ(answer.status, 400);
    // Each is a 400 whose first error has the reason "invalid".
    EXPECT_EQ(json::parse(answer.body)["error"]["errors"][0]["reason"], "invalid");
  }
}

TEST_F(EmulatorTest, AppPropertiesAreSetAtCreateSearchedWithHasAndReturnedByFields) {
  HttpHeaders headers = bearer();
  headers.emplace_back("Content-Type", "application/json");
  auto create = [&](const json &metadata) {
    return send("POST", emu_->drive_api() + "/files?fields=id", metadata.dump(), headers);
  };
  // Three folders are named An: one marked abc123 with a second property, one with no properties,
  // and one marked def456.
  const HttpResponse made = create(
      {{"name", "An"}, {"mimeType", FOLDER_MIME}, {"appProperties", {{"kestrin_album", "abc123"}, {"other", "x"}}}});
  ASSERT_EQ(made.status, 200) << made.body;
  const std::string id = json::parse(made.body)["id"];
  ASSERT_EQ(create({{"name", "An"}, {"mimeType", FOLDER_MIME}}).status, 200);  // the same name, unmarked
  ASSERT_EQ(
      create({{"name", "An"}, {"mimeType", FOLDER_MIME}, {"appProperties", {{"kestrin_album", "def456"}}}}).status,
      200);

  // A has clause matches only an exact key and value pair, so a partial value, or the right value
  // under another key, matches nothing.
  const std::vector<std::pair<std::string, std::size_t>> cases = {
      {"appProperties has { key='kestrin_album' and value='abc123' }", 1},
      {"appProperties has {key='kestrin_album' and value='abc123'} and trashed=false and mimeType='" + FOLDER_MIME +
           "'",
       1},
      {"appProperties has { key='kestrin_album' and value='abc' }", 0},
      {"appProperties has { key='other' and value='abc123' }", 0},
      {"name='An'", 3},
  };
  for (const auto &[q, expected] : cases) {
    SCOPED_TRACE(q);
    const HttpResponse answer =
        list("q=" + percent_encode(q) + "&fields=" + percent_encode("files(id, appProperties)"));
    ASSERT_EQ(answer.status, 200) << answer.body;
    const json files = json::parse(answer.body)["files"];
    ASSERT_EQ(files.size(), expected);
    // The single match is the abc123 folder, and its property comes back because the mask names
    // appProperties.
    if (expected == 1) {
      EXPECT_EQ(files[0]["id"], id);
      EXPECT_EQ(files[0]["appProperties"]["kestrin_album"], "abc123");
    }
  }
  // Asked for by its fields only.
  const json plain = json::parse(list("q=" + percent_encode("name='An'") + "&fields=files(id)").body);
  // With appProperties left out of the mask, the key is absent from the answer.
  EXPECT_FALSE(plain["files"][0].contains("appProperties"));

  // Refused queries: a has clause without a value, a value without quotes, and a plain comparison.
  for (const std::string bad :
       {"appProperties has { key='a' }", "appProperties has { key='a' and value=b }", "appProperties = 'a'"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(list("q=" + percent_encode(bad)).status, 400);
  }
  // Creation is refused for a property value that is not a string, and for a string value of 124
  // characters.
  EXPECT_EQ(create({{"name", "B"}, {"appProperties", {{"k", 1}}}}).status, 400);
  EXPECT_EQ(create({{"name", "B"}, {"appProperties", {{"k", std::string(124, 'v')}}}}).status, 400);
}

TEST_F(EmulatorTest, ResumableSessionKeepsWholeGranulesAndAnswersTheFileAtTheEnd) {
  const std::string folder = emu_->add_drive_file("R", FOLDER_MIME, {});
  // 700001 bytes whose values cycle through 0 to 252, so a chunk kept in the wrong place would
  // change the content.
  std::string content(700001, '\0');
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i % 253);
  const std::string total = std::to_string(content.size());
  HttpHeaders start = bearer();
  start.emplace_back("Content-Type", "application/json; charset=UTF-8");
  // The total length is announced when the session opens, and each chunk's Content-Range repeats
  // it.
  start.emplace_back("X-Upload-Content-Length", total);
  const HttpResponse opened = send("POST", emu_->drive_upload_api() + "/files?uploadType=resumable&fields=id",
                                   json{{"name", "big.jpg"}, {"parents", {folder}}}.dump(), start);
  ASSERT_EQ(opened.status, 200) << opened.body;
  // The session address is the Location of the opening answer; every chunk is PUT there.
  const std::string session = opened.header("Location").value_or("");
  ASSERT_FALSE(session.empty());

  auto put = [&](std::size_t from, std::size_t to_excl, const std::string &range) {
    return send("PUT", session, content.substr(from, to_excl - from), {{"Content-Range", range}});
  };
  // 300000 bytes are sent, but only whole granules of 262144 bytes are kept: Range ends at 262143,
  // and the other 37856 bytes must be sent again.
  const HttpResponse partial = put(0, 300000, "bytes 0-299999/" + total);
  EXPECT_EQ(partial.status, 308);
  EXPECT_EQ(partial.header("Range"), "bytes=0-262143");  // only whole 256 KiB granules kept
  const HttpResponse asked = send("PUT", session, std::string(), {{"Content-Range", "bytes */" + total}});
  EXPECT_EQ(asked.status, 308);
  EXPECT_EQ(asked.header("Range"), "bytes=0-262143");
  // A chunk sent again that holds nothing new leaves the session where it stands.
  const HttpResponse again = put(0, 100000, "bytes 0-99999/" + total);
  EXPECT_EQ(again.status, 308) << again.body;
  EXPECT_EQ(again.header("Range"), "bytes=0-262143");
  // Goes on from the first byte not kept, 262144, to the end: 437857 bytes.
  const HttpResponse done = put(262144, content.size(), "bytes 262144-700000/" + total);
  ASSERT_EQ(done.status, 200) << done.body;
  const json file = json::parse(done.body);
  // fields=id on the opening request shapes the final answer, so it holds only the id.
  EXPECT_EQ(file.size(), 1u);
  EXPECT_EQ(emu_->drive_content(file["id"]), content);
  // An address that names no session is 404.
  EXPECT_EQ(send("PUT", session + "x", std::string("z"), {{"Content-Range", "bytes 0-0/1"}}).status, 404);
}

// files.update as Drive documents it: the same id, new bytes, size,
// checksum and time; the time the metadata names, or the time of the change.
TEST_F(EmulatorTest, UpdatesReplaceContentAndTimeOnTheSameId) {
  const std::string folder = emu_->add_drive_file("U", FOLDER_MIME, {});
  const std::string id = emu_->add_drive_file("a.jpg", "image/jpeg", {folder}, "old bytes");
  // One fields mask serves the update's answer and every read-back, so the two can be compared
  // whole.
  const std::string fields = "fields=id,name,parents,size,md5Checksum,modifiedTime";
  auto drive_file = [&] {
    return json::parse(send("GET", emu_->drive_api() + "/files/" + id + "?" + fields, {}, bearer()).body);
  };
  HttpHeaders multipart = bearer();
  multipart.emplace_back("Content-Type", "multipart/related; boundary=bb");
  // Multipart body with a CRLF after the closing boundary as well.
  auto body = [](const json &metadata, const std::string &bytes) {
    return "--bb\r\nContent-Type: application/json; charset=UTF-8\r\n\r\n" + metadata.dump() +
           "\r\n--bb\r\nContent-Type: image/jpeg\r\n\r\n" + bytes + "\r\n--bb--\r\n";
  };
  // PATCH on the upload host with uploadType=multipart replaces the bytes of the existing id.
  const HttpResponse replaced =
      send("PATCH", emu_->drive_upload_api() + "/files/" + id + "?uploadType=multipart&" + fields,
           body({{"modifiedTime", "2023-11-14T22:13:20.250+07:00"}}, "new bytes, longer"), multipart);
  ASSERT_EQ(replaced.status, 200) << replaced.body;
  EXPECT_EQ(json::parse(replaced.body), drive_file());
  EXPECT_EQ(drive_file()["id"], id);
  EXPECT_EQ(drive_file()["name"], "a.jpg");
  EXPECT_EQ(drive_file()["parents"], json::array({folder}));
  // size is a JSON string; 17 is the length of "new bytes, longer".
  EXPECT_EQ(drive_file()["size"], "17");
  // The +07:00 time is stored and given back in UTC with its milliseconds, so 22:13:20.250 becomes
  // 15:13:20.250Z.
  EXPECT_EQ(drive_file()["modifiedTime"], "2023-11-14T15:13:20.250Z");
  EXPECT_EQ(emu_->drive_content(id), "new bytes, longer");

  // Resumable: begun by PATCH on the file, its chunks to the session address.
  std::string content(300000, 'r');
  HttpHeaders start = bearer();
  start.emplace_back("Content-Type", "application/json; charset=UTF-8");
  start.emplace_back("X-Upload-Content-Length", std::to_string(content.size()));
  // A resumable update opens with PATCH on the file's id, and the session address keeps the id in
  // its path.
  const HttpResponse opened = send("PATCH", emu_->drive_upload_api() + "/files/" + id + "?uploadType=resumable",
                                   json{{"modifiedTime", "2024-01-02T03:04:05Z"}}.dump(), start);
  ASSERT_EQ(opened.status, 200) << opened.body;
  const std::string session = opened.header("Location").value_or("");
  EXPECT_NE(session.find("/upload/drive/v3/files/" + id + "?"), std::string::npos) << session;
  // The first 262144 bytes, exactly one granule, are all kept; the remaining 37856 end the
  // session.
  EXPECT_EQ(send("PUT", session, content.substr(0, 262144), {{"Content-Range", "bytes 0-262143/300000"}}).status, 308);
  const HttpResponse done =
      send("PUT", session, content.substr(262144), {{"Content-Range", "bytes 262144-299999/300000"}});
  ASSERT_EQ(done.status, 200) << done.body;
  EXPECT_EQ(emu_->drive_content(id), content);
  // The time named when the session opened is applied when it ends, and given back with .000
  // milliseconds.
  EXPECT_EQ(drive_file()["modifiedTime"], "2024-01-02T03:04:05.000Z");

  // Metadata only; without a time the change is stamped now.
  HttpHeaders as_json = bearer();
  as_json.emplace_back("Content-Type", "application/json");
  // A metadata-only PATCH on the non-upload route sets the time it names and leaves the bytes
  // alone.
  EXPECT_EQ(
      send("PATCH", emu_->drive_api() + "/files/" + id, json{{"modifiedTime", "2020-02-29T00:00:00Z"}}.dump(), as_json)
          .status,
      200);
  EXPECT_EQ(drive_file()["modifiedTime"], "2020-02-29T00:00:00.000Z");
  // A name change that names no time stamps the change with the current time.
  EXPECT_EQ(send("PATCH", emu_->drive_api() + "/files/" + id, json{{"name", "b.jpg"}}.dump(), as_json).status, 200);
  // A string comparison on the year prefix, enough to show the stamp now comes from the clock and
  // not from the times set above.
  EXPECT_GT(drive_file()["modifiedTime"].get<std::string>(), "2026");
  // Neither metadata PATCH touched the bytes from the resumable update.
  EXPECT_EQ(emu_->drive_content(id), content);

  // Refusals, and nothing changed by them.
  struct Refusal {
    std::string url;
    json metadata;
    int status;
  };
  // A time that does not parse and one with no zone are 400; changing parents or the id is 403; an
  // unknown id is 404 on both routes.
  const std::vector<Refusal> refusals = {
      {emu_->drive_api() + "/files/" + id, {{"modifiedTime", "yesterday"}}, 400},
      {emu_->drive_api() + "/files/" + id, {{"modifiedTime", "2024-01-02T03:04:05"}}, 400},  // no zone
      {emu_->drive_api() + "/files/" + id, {{"parents", {"x"}}}, 403},
      {emu_->drive_api() + "/files/" + id, {{"id", id}}, 403},
      {emu_->drive_api() + "/files/1nope", {{"name", "c.jpg"}}, 404},
      {emu_->drive_upload_api() + "/files/1nope?uploadType=resumable", json::object(), 404},
  };
  // Read once before the refusals and compared after, so a change made by any refused request
  // would show.
  const json before = drive_file();
  for (const Refusal &r : refusals) {
    EXPECT_EQ(send("PATCH", r.url, r.metadata.dump(), as_json).status, r.status) << r.metadata.dump();
  }
  EXPECT_EQ(drive_file(), before);
}

TEST_F(EmulatorTest, RateLimitSwitchesHitTheNextNOrAnEvenShare) {
  const std::string create = emu_->drive_api() + "/files?fields=id";
  HttpHeaders headers = bearer();
  headers.emplace_back("Content-Type", "application/json");
  // Sends n identical creates and returns their statuses in order.
  auto statuses = [&](int n) {
    std::vector<long> out;
    for (int i = 0; i < n; ++i) out.push_back(send("POST", create, R"({"name":"x"})", headers).status);
    return out;
  };
  // times(2) on POST to the files route: exactly the next two matching creates fail.
  emu_->add_fault(Fault::error(429, "rateLimitExceeded").on("/drive/v3/files", "POST").times(2));
  EXPECT_EQ(statuses(3), (std::vector<long>{429, 429, 200}));
  emu_->clear_faults();
  // spread(0.5) hits every second matching request, starting with the second, so the pattern is
  // fixed and not random.
  emu_->add_fault(Fault::error(403, "userRateLimitExceeded").on("/drive/v3/files").spread(0.5));
  EXPECT_EQ(statuses(5), (std::vector<long>{200, 403, 200, 403, 200}));
  // The sixth request is next in the pattern and is refused; its body carries the reason the fault
  // was given.
  const HttpResponse limited = send("POST", create, R"({"name":"x"})", headers);
  EXPECT_EQ(json::parse(limited.body)["error"]["errors"][0]["reason"], "userRateLimitExceeded");
  // Other paths are untouched by a switch aimed at Drive.
  EXPECT_EQ(send("GET", emu_->userinfo_uri(), {}, bearer()).status, 200);
}

TEST_F(EmulatorTest, CreatesNamingAGeneratedIdMakeOneFileHoweverOftenTheyAreSent) {
  const HttpResponse generated =
      send("GET", emu_->drive_api() + "/files/generateIds?count=3&space=drive&type=files", {}, bearer());
  ASSERT_EQ(generated.status, 200) << generated.body;
  const json ids = json::parse(generated.body)["ids"];
  ASSERT_EQ(ids.size(), 3u);
  EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), 3u);
  // More than 1000 ids in one call are refused.
  EXPECT_EQ(send("GET", emu_->drive_api() + "/files/generateIds?count=1001", {}, bearer()).status, 400);

  HttpHeaders headers = bearer();
  headers.emplace_back("Content-Type", "application/json; charset=UTF-8");
  // The folder is created under the first generated id, and the same body is sent twice.
  const std::string folder_body = json{{"id", ids[0]}, {"name", "F"}, {"mimeType", FOLDER_MIME}}.dump();
  const HttpResponse made = send("POST", emu_->drive_api() + "/files?fields=id", folder_body, headers);
  ASSERT_EQ(made.status, 200) << made.body;
  EXPECT_EQ(json::parse(made.body)["id"], ids[0]);
  const HttpResponse twice = send("POST", emu_->drive_api() + "/files?fields=id", folder_body, headers);
  // The second create names an id that now exists: 409 with reason duplicate.
  EXPECT_EQ(twice.status, 409);
  EXPECT_EQ(json::parse(twice.body)["error"]["errors"][0]["reason"], "duplicate");
  // An id Drive never handed out is refused.
  EXPECT_EQ(send("POST", emu_->drive_api() + "/files", json{{"id", "1made-up"}, {"name", "x"}}.dump(), headers).status,
            400);

  // A resumable session checks the id when it starts and when it ends.
  HttpHeaders start = headers;
  // Three bytes are announced and then sent in one chunk.
  start.emplace_back("X-Upload-Content-Length", "3");
  const std::string upload = emu_->drive_upload_api() + "/files?uploadType=resumable&fields=id";
  const std::string file_body = json{{"id", ids[1]}, {"name", "a.jpg"}, {"parents", {ids[0]}}}.dump();
  // Two sessions for the same unused id both open, since no file holds it yet.
  const std::string first = send("POST", upload, file_body, start).header("Location").value_or("");
  const std::string second = send("POST", upload, file_body, start).header("Location").value_or("");
  ASSERT_FALSE(first.empty());
  ASSERT_FALSE(second.empty());
  // The first session to finish creates the file; the second finishes after it and is refused with
  // 409.
  EXPECT_EQ(send("PUT", first, std::string("abc"), {{"Content-Range", "bytes 0-2/3"}}).status, 200);
  EXPECT_EQ(send("PUT", second, std::string("abc"), {{"Content-Range", "bytes 0-2/3"}}).status, 409);
  // A new session for that id is now refused at the start.
  EXPECT_EQ(send("POST", upload, file_body, start).status, 409);
  int named = 0;
  for (const auto &f : emu_->drive_files()) named += f.id == ids[1] ? 1 : 0;
  // After all of this, one file carries the id.
  EXPECT_EQ(named, 1);
}

// The faults of a service that fails the way Google's does: an answer lost
// after the work, a token that dies early, an expired session, a session
// that makes no progress, a rate limit that names its wait.
TEST_F(EmulatorTest, FaultsOfAFlakyServiceDoTheWorkOrNotAsTheyClaim) {
  HttpHeaders headers = bearer();
  headers.emplace_back("Content-Type", "application/json; charset=UTF-8");
  // Each call asks for one freshly generated id, so each block below creates under its own.
  auto new_id = [&] {
    return json::parse(send("GET", emu_->drive_api() + "/files/generateIds?count=1", {}, bearer()).body)["ids"][0]
        .get<std::string>();
  };
  // Counts the files with the id, to tell one create from two.
  auto count_of = [&](const std::string &id) {
    int n = 0;
    for (const auto &f : emu_->drive_files()) n += f.id == id ? 1 : 0;
    return n;
  };
  const std::string create = emu_->drive_api() + "/files?fields=id";

  // On a fresh connection the client sees the server hang up with nothing
  // and sends nothing again; the work is done all the same.
  {
    // A separate emulator with its own port, so no connection this thread already holds reaches
    // it.
    CloudEmulator own;
    own.start();
    const HttpHeaders own_headers = {{"Authorization", "Bearer " + own.mint_access_token()},
                                     {"Content-Type", "application/json"}};
    std::string id;
    // Asked on another thread, so this thread's next request opens a connection.
    std::thread([&] {
      id = json::parse(send("GET", own.drive_api() + "/files/generateIds?count=1", {}, own_headers).body)["ids"][0];
    }).join();
    // lose_answer on a fresh connection: the create is carried out, then the connection closes
    // without an answer.
    own.add_fault(Fault::lose_answer().on("/drive/v3/files", "POST").on_connection(Fault::Connection::Fresh).times(1));
    const std::string body = json{{"id", id}, {"name", "x"}}.dump();
    // The client gets no answer and throws HttpError.
    EXPECT_THROW(send("POST", own.drive_api() + "/files", body, own_headers), HttpError);
    // One file: the create took effect though its answer was lost.
    EXPECT_EQ(own.drive_files().size(), 1u);
    // Sending it again names the same id and gets 409, which tells the caller the first try
    // worked.
    EXPECT_EQ(send("POST", own.drive_api() + "/files", body, own_headers).status, 409);
  }
  // On a kept-alive connection libcurl sends the request again by itself on a
  // new one: the second create names the same id and is refused.
  {
    const std::string id = new_id();  // opens (or keeps) this thread's connection
    // The same fault on a reused connection.
    emu_->add_fault(
        Fault::lose_answer().on("/drive/v3/files", "POST").on_connection(Fault::Connection::Reused).times(1));
    // Cleared so the count below covers only this create.
    emu_->clear_requests();
    const HttpResponse resent = send("POST", create, json{{"id", id}, {"name", "x"}}.dump(), headers);
    // The answer seen is the resent request's 409, not the first attempt's success.
    EXPECT_EQ(resent.status, 409);
    EXPECT_EQ(emu_->requests_to("/drive/v3/files").size(), 2u) << "sent twice, created once";
    EXPECT_EQ(count_of(id), 1);
    emu_->clear_faults();
  }
  // A 500 after the work was done.
  {
    const std::string id = new_id();
    // handled() carries out the create and then answers it 500.
    emu_->add_fault(Fault::error(500, "backendError").handled().on("/drive/v3/files", "POST").times(1));
    EXPECT_EQ(send("POST", create, json{{"id", id}, {"name", "x"}}.dump(), headers).status, 500);
    // One file despite the 500.
    EXPECT_EQ(count_of(id), 1);
  }
  // A token that dies before its announced end stays dead.
  {
    // Expires the token on the next files GET.
    emu_->add_fault(Fault::expire_token().on("/drive/v3/files", "GET").times(1));
    const HttpResponse died = list("q=trashed%3Dfalse");
    EXPECT_EQ(died.status, 401);
    EXPECT_EQ(json::parse(died.body)["error"]["errors"][0]["reason"], "authError");
    // The same token fails again: the expiry lasts beyond one request.
    EXPECT_EQ(list("q=trashed%3Dfalse").status, 401);
    // A newly minted token works. The headers are rebuilt because they hold a copy of the old
    // token.
    token_ = emu_->mint_access_token();
    EXPECT_EQ(list("q=trashed%3Dfalse").status, 200);
    headers = bearer();
    headers.emplace_back("Content-Type", "application/json; charset=UTF-8");
  }
  // Resumable sessions: one that makes no progress, one that expires.
  {
    HttpHeaders start = headers;
    // 524288 bytes are announced: two granules of 262144.
    start.emplace_back("X-Upload-Content-Length", "524288");
    const std::string upload = emu_->drive_upload_api() + "/files?uploadType=resumable";
    // value() throws when no Location came back, which fails the test.
    const std::string session = send("POST", upload, json{{"name", "s.jpg"}}.dump(), start).header("Location").value();
    const std::string half(262144, 'h');
    // no_progress answers the next PUT with 308 once, without keeping its chunk.
    emu_->add_fault(Fault::no_progress().on("/upload/drive/v3/files", "PUT").times(1));
    const HttpResponse refused = send("PUT", session, half, {{"Content-Range", "bytes 0-262143/524288"}});
    EXPECT_EQ(refused.status, 308);
    // No Range header means nothing is kept yet.
    EXPECT_FALSE(refused.header("Range"));
    // The same first chunk sent again is kept, and Range now covers the first granule.
    const HttpResponse kept = send("PUT", session, half, {{"Content-Range", "bytes 0-262143/524288"}});
    EXPECT_EQ(kept.header("Range"), "bytes=0-262143");
    // expire_session(410) answers the next PUT with 410 and ends the session.
    emu_->add_fault(Fault::expire_session(410).on("/upload/drive/v3/files", "PUT").times(1));
    EXPECT_EQ(send("PUT", session, half, {{"Content-Range", "bytes 262144-524287/524288"}}).status, 410);
    // A later status query finds no session: 404.
    EXPECT_EQ(send("PUT", session, std::string(), {{"Content-Range", "bytes */524288"}}).status, 404);
  }
  // A rate limit that says how long to wait.
  {
    // No path or method is set, so the next request of any kind gets 429 with Retry-After 7.
    emu_->add_fault(Fault::error(429, "rateLimitExceeded").retry_after(std::chrono::seconds(7)).times(1));
    const HttpResponse limited = list("q=trashed%3Dfalse");
    EXPECT_EQ(limited.status, 429);
    // Retry-After gives the wait in whole seconds, as set on the fault.
    EXPECT_EQ(limited.header("Retry-After"), "7");
  }
}

TEST_F(EmulatorTest, GalleryShowsPublicPhotosAndRecordsAClientsLike) {
  const std::string folder = emu_->add_drive_file("G", FOLDER_MIME, {});
  const std::string photo = emu_->add_drive_file("a.jpg", "image/jpeg", {folder}, "JPEGDATA");
  // Public download link for the photo on the Drive web host.
  const std::string link = emu_->drive_web_host() + "/uc?id=" + photo + "&export=download";
  EXPECT_EQ(send("GET", link).status, 404);  // not shared yet
  // Sharing the folder answers with the permission id anyoneWithLink; after that the photo inside
  // it is served.
  EXPECT_EQ(send("POST", emu_->drive_api() + "/files/" + folder + "/permissions?fields=id",
                 R"({"type":"anyone","role":"reader"})", bearer()).body,
            R"({"id":"anyoneWithLink"})");
  EXPECT_EQ(send("GET", link).body, "JPEGDATA");

  // Album routes take the API secret as the bearer, not a Drive token.
  const HttpHeaders api = {{"Authorization", "Bearer " + emu_->api_secret()}, {"Content-Type", "application/json"}};
  // The album name holds HTML tags, to check that the page escapes them.
  const json album = {{"album_id", "aaaaaaaaaaaaaaaaaaaaaaaa"}, {"album_name", "<b>An</b>"}, {"images", {link}},
                      {"final_images", json::array()}, {"allow_likes", true}, {"allow_download", false},
                      {"watermark_text", "CHƯA THANH TOÁN"}, {"view_count", 0}, {"owner_email", "o@example.com"}};
  ASSERT_EQ(send("POST", emu_->api_base_url() + "/sync-album", album.dump(), api).status, 200);
  // Without the secret, the same sync is 401.
  EXPECT_EQ(send("POST", emu_->api_base_url() + "/sync-album", album.dump(), {}).status, 401);

  const HttpResponse page = send("GET", emu_->web_base_url() + "/?id=aaaaaaaaaaaaaaaaaaaaaaaa");
  // The name appears escaped on the page.
  EXPECT_NE(page.body.find("&lt;b&gt;An&lt;/b&gt;"), std::string::npos);
  // The page has a like form that posts to /gallery/like.
  EXPECT_NE(page.body.find("action=\"/gallery/like\""), std::string::npos);
  // The form post names the album, the photo URL and liked=1.
  const HttpResponse liked = send("POST", emu_->base_url() + "/gallery/like",
                                  "id=aaaaaaaaaaaaaaaaaaaaaaaa&photo_url=" + percent_encode(link) + "&liked=1",
                                  {{"Content-Type", "application/x-www-form-urlencoded"}});
  // The form post is answered with a 303 redirect.
  EXPECT_EQ(liked.status, 303);
  const HttpResponse selected =
      send("GET", emu_->api_base_url() + "/selected-photos?album_id=aaaaaaaaaaaaaaaaaaaaaaaa", {}, api);
  // The liked photo is now the album's only selected photo, listed by its URL.
  EXPECT_EQ(json::parse(selected.body), json::parse(R"([{"photo_url":")" + link + "\"}]"));
}

}  // namespace
