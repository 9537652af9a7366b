// The gallery backend client against the local emulator over loopback: the
// exact requests it sends, and how each kind of failure ends an operation.
#include "cloud_emulator.h"
#include "core/cloud/backend_client.h"
#include "core/cloud/google_account.h"
#include "support/emulator_suite.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace kestrin;
using emulator::Fault;

namespace {

// The signed-in account as the sign-in code will report it; here it can also
// fail, as a refused sign-in does.
class StubAccount final : public GoogleAccount {
 public:
  // Each call is counted, and a call throws when fail is set. Tests use this to check that the
  // owner is looked up only when needed, and that a refused sign-in stops requests before any is
  // sent.
  QString email() override {
    ++calls;
    if (fail) throw std::runtime_error("sign-in refused: access_denied");
    return QStringLiteral("owner@example.com");
  }
  int calls = 0;
  bool fail = false;
};

const QString ALBUM = QStringLiteral("0123456789abcdef01234567");

class BackendClientTest : public test::EmulatorSuite {
 protected:
  // Builds a fresh client against the emulator's API and web URLs and its secret. Every client
  // shares account_, so call counts accumulate across clients; timeouts stay default unless a case
  // shortens the stall limit.
  BackendClient client(HttpTimeouts timeouts = {}) {
    return BackendClient(QString::fromStdString(emu_->api_base_url()), QString::fromStdString(emu_->web_base_url()),
                         QString::fromStdString(emu_->api_secret()), account_, timeouts);
  }

  StubAccount account_;
};

// One wire check: an operation plus the exact method, path, query and body the emulator must
// record for it.
struct WireCase {
  const char *name;
  std::function<void(BackendClient &)> call;
  const char *method;
  const char *path;
  const char *query;
  const char *body;  // nullptr: no body at all
};

TEST_F(BackendClientTest, EveryOperationSendsExactlyTheDocumentedRequest) {
  const std::vector<AlbumFileRow> rows = {
      {ALBUM, QStringLiteral("Ảnh 1.jpg"), QStringLiteral("https://d/uc?id=A&export=download"), QStringLiteral("original")},
      {ALBUM, QStringLiteral("b.png"), QStringLiteral("https://d/uc?id=B&export=download"), QStringLiteral("final")}};
  // In the escaping case the space becomes %20, the "/" stays, the non-ASCII letter becomes its
  // UTF-8 bytes, and & and = are escaped so they cannot split the query. With no finals, sync
  // defaults to an empty final_images list, likes and downloads on, and the default watermark
  // text.
  const std::vector<WireCase> cases = {
      {"sync without finals, defaults",
       [](BackendClient &c) {
         // sync returns the same link that get_album_public_link forms offline.
         EXPECT_EQ(c.sync_album_to_supabase(ALBUM, QStringLiteral("Cưới An & Bình"), {QStringLiteral("u1"), QStringLiteral("u2")}),
                   c.get_album_public_link(ALBUM));
       },
       "POST", "/api/sync-album", "",
       R"({"album_id":"0123456789abcdef01234567","album_name":"Cưới An & Bình","images":["u1","u2"],"final_images":[],)"
       R"("allow_likes":true,"allow_download":true,"watermark_text":"CHƯA THANH TOÁN","view_count":0,"owner_email":"owner@example.com"})"},
      {"sync with finals and settings",
       [](BackendClient &c) {
         c.sync_album_to_supabase(ALBUM, QStringLiteral("A"), {}, QStringList{QStringLiteral("f1")}, false, false,
                                  QStringLiteral("PAID"));
       },
       "POST", "/api/sync-album", "",
       R"({"album_id":"0123456789abcdef01234567","album_name":"A","images":[],"final_images":["f1"],)"
       R"("allow_likes":false,"allow_download":false,"watermark_text":"PAID","view_count":0,"owner_email":"owner@example.com"})"},
      {"settings with default watermark",
       [](BackendClient &c) { EXPECT_TRUE(c.update_album_settings(ALBUM, true, false)); }, "PATCH",
       "/api/update-album-settings", "",
       R"({"album_id":"0123456789abcdef01234567","allow_likes":true,"allow_download":false,"watermark_text":"CHƯA THANH TOÁN"})"},
      {"owner watermark",
       [](BackendClient &c) { EXPECT_TRUE(c.update_my_albums_watermark(QStringLiteral("Studio \"K\""))); }, "PATCH",
       "/api/update-my-albums-watermark", "", R"({"owner_email":"owner@example.com","watermark_text":"Studio \"K\""})"},
      {"images with empty finals",
       [](BackendClient &c) { EXPECT_TRUE(c.update_album_images(ALBUM, {QStringLiteral("t1")}, {})); }, "PATCH",
       "/api/update-album-images", "", R"({"album_id":"0123456789abcdef01234567","images":["t1"],"final_images":[]})"},
      {"replace files",
       [&rows](BackendClient &c) { EXPECT_TRUE(c.replace_album_files(ALBUM, rows)); }, "POST",
       "/api/replace-album-files", "",
       R"({"album_id":"0123456789abcdef01234567","files":[)"
       R"({"album_id":"0123456789abcdef01234567","file_name":"Ảnh 1.jpg","photo_url":"https://d/uc?id=A&export=download","kind":"original"},)"
       R"({"album_id":"0123456789abcdef01234567","file_name":"b.png","photo_url":"https://d/uc?id=B&export=download","kind":"final"}]})"},
      {"exists", [](BackendClient &c) { c.album_exists_remote(ALBUM); }, "GET", "/api/album-exists",
       "album_id=0123456789abcdef01234567", nullptr},
      {"exists with an id needing escapes", [](BackendClient &c) { c.album_exists_remote(QStringLiteral("a b/ư&=")); },
       "GET", "/api/album-exists", "album_id=a%20b/%C6%B0%26%3D", nullptr},
      {"selected", [](BackendClient &c) { c.get_selected_photos(ALBUM); }, "GET", "/api/selected-photos",
       "album_id=0123456789abcdef01234567", nullptr},
      {"files", [](BackendClient &c) { c.get_album_files(ALBUM); }, "GET", "/api/album-files",
       "album_id=0123456789abcdef01234567", nullptr},
      {"delete", [](BackendClient &c) { EXPECT_TRUE(c.delete_album_remote(ALBUM)); }, "DELETE", "/api/delete-album",
       "album_id=0123456789abcdef01234567", nullptr},
  };
  // The emulator checks shapes; answer 200 with an empty body to every body
  // request so the album need not exist for the wire check.
  for (const WireCase &c : cases) {
    SCOPED_TRACE(c.name);
    // Both lists are cleared per case: requests from earlier cases would break the count of one,
    // and a leftover fault would answer the wrong call.
    emu_->clear_requests();
    emu_->clear_faults();
    // Only body-carrying requests get the canned empty 200; GET and DELETE cases reach the
    // emulator's own handlers.
    if (c.body != nullptr) emu_->add_fault(Fault::answer(200, ""));
    BackendClient backend = client();
    ASSERT_NO_THROW(c.call(backend));
    const auto sent = emu_->requests();
    // Exactly one request per operation, so sync's returned link costs no extra request.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].method, c.method);
    EXPECT_EQ(sent[0].path, c.path);
    EXPECT_EQ(sent[0].query, c.query);
    // Every request carries the secret as a Bearer token, with or without a body.
    EXPECT_EQ(sent[0].header("Authorization"), "Bearer " + emu_->api_secret());
    if (c.body != nullptr) {
      EXPECT_EQ(sent[0].body, c.body);
      EXPECT_EQ(sent[0].header("Content-Type"), std::optional<std::string>("application/json"));
    } else {
      EXPECT_EQ(sent[0].body, "");
      EXPECT_EQ(sent[0].header("Content-Type"), std::nullopt);
      // value_or("0") accepts either a missing Content-Length header or an explicit zero.
      EXPECT_EQ(sent[0].header("Content-Length").value_or("0"), "0");
    }
  }
}

// Publishes an album and then reads it back through every read operation. It ends by checking that
// the album is gone after deletion.
TEST_F(BackendClientTest, PublishedAlbumRoundTripsThroughTheBackend) {
  BackendClient backend = client();
  const QStringList images = {QStringLiteral("https://d/uc?id=A&export=download"),
                              QStringLiteral("https://d/uc?id=B&export=download")};
  EXPECT_EQ(backend.sync_album_to_supabase(ALBUM, QStringLiteral("Album"), images),
            QString::fromStdString(emu_->web_base_url()) + QStringLiteral("/?id=") + ALBUM);
  backend.replace_album_files(ALBUM, {{ALBUM, QStringLiteral("a.jpg"), images[0], QStringLiteral("original")},
                                      {ALBUM, QStringLiteral("b.jpg"), images[1], QStringLiteral("original")}});
  // Marks images[1] as selected directly in the emulator, so get_selected_photos has exactly one
  // URL to return.
  emu_->set_selected(ALBUM.toStdString(), images[1].toStdString(), true);

  EXPECT_TRUE(backend.album_exists_remote(ALBUM));
  EXPECT_EQ(backend.get_selected_photos(ALBUM), QStringList{images[1]});
  const auto files = backend.get_album_files(ALBUM);
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[1].file_name, QStringLiteral("b.jpg"));
  EXPECT_EQ(files[1].photo_url, images[1]);

  backend.delete_album_remote(ALBUM);
  EXPECT_FALSE(backend.album_exists_remote(ALBUM));
  // In this whole sequence the owner is looked up once, by the sync.
  EXPECT_EQ(account_.calls, 1);
}

// The stall time-out never fires while bytes keep coming: the body of a
// DELETE must not be received at all.
TEST_F(BackendClientTest, ADeleteEndsAtTheStatusOfAnEndlessAnswer) {
  emu_->clear_faults();
  // The endless answer is limited to DELETE on the delete path, so no other request meets it.
  emu_->add_fault(Fault::endless().on("/api/delete-album", "DELETE"));
  BackendClient backend = client();
  // The call returns true once the status line arrives, without waiting for the body that never
  // ends.
  EXPECT_TRUE(backend.delete_album_remote(ALBUM));
  // Cleared here too, so the endless answer cannot reach a later request.
  emu_->clear_faults();
}

TEST_F(BackendClientTest, ExistsFollowsTheTruthOfItsMember) {
  // Truth follows the member's emptiness, not its wording: "no", 1, [0] and {"a":1} count as true.
  // A missing member, null, false, 0, "" and [] count as false.
  const std::vector<std::pair<const char *, bool>> answers = {
      {R"({"exists":true})", true},   {R"({"exists":1})", true},     {R"({"exists":"no"})", true},
      {R"({"exists":[0]})", true},    {R"({"exists":{"a":1}})", true}, {R"({})", false},
      {R"({"exists":null})", false},  {R"({"exists":false})", false}, {R"({"exists":0})", false},
      {R"({"exists":""})", false},    {R"({"exists":[]})", false}};
  BackendClient backend = client();
  for (const auto &[body, expected] : answers) {
    SCOPED_TRACE(body);
    emu_->clear_faults();
    emu_->add_fault(Fault::answer(200, body));
    EXPECT_EQ(backend.album_exists_remote(ALBUM), expected);
  }
}

// expected_text only has to appear somewhere in the exception message.
struct FailureCase {
  const char *name;
  Fault fault;
  std::function<void(BackendClient &)> call;
  const char *expected_text;
};

TEST_F(BackendClientTest, EachFailureEndsTheOperationWithATellingText) {
  auto sync = [](BackendClient &c) { c.sync_album_to_supabase(ALBUM, QStringLiteral("A"), {}); };
  auto exists = [](BackendClient &c) { c.album_exists_remote(ALBUM); };
  auto selected = [](BackendClient &c) { c.get_selected_photos(ALBUM); };
  auto files = [](BackendClient &c) { c.get_album_files(ALBUM); };
  auto remove = [](BackendClient &c) { c.delete_album_remote(ALBUM); };
  // The status is judged before the body, so a 404 fails even with a valid exists body. A redirect
  // is reported as its own 302 rather than followed.
  const std::vector<FailureCase> cases = {
      {"404 with a JSON body", Fault::answer(404, R"({"exists":true})"), exists, "HTTP 404"},
      {"500 on a POST", Fault::error(500, "backendError"), sync, "HTTP 500"},
      {"403 on a DELETE", Fault::error(403, "forbidden"), remove, "HTTP 403"},
      {"time-out", Fault::hang(std::chrono::minutes(2)), exists, "timed out"},
      {"non-JSON GET", Fault::malformed(), selected, "not JSON"},
      {"non-JSON POST", Fault::malformed(), sync, "not JSON"},
      {"empty GET body", Fault::answer(200, ""), files, "not JSON"},
      {"exists answered with an array", Fault::answer(200, "[true]"), exists, "not a JSON object"},
      {"selected answered with an object", Fault::answer(200, R"({"photo_url":"x"})"), selected, "not a JSON array"},
      {"selected element that is no object", Fault::answer(200, R"([{"photo_url":"x"},"y"])"), selected,
       "not an object"},
      {"file row that is no object", Fault::answer(200, R"([null])"), files, "not an object"},
      {"connection dropped mid-answer", Fault::drop(), selected, "HTTP GET"},
      {"redirect elsewhere", Fault::redirect("https://elsewhere.example/steal"), sync, "HTTP 302"},
  };
  for (const FailureCase &c : cases) {
    SCOPED_TRACE(c.name);
    emu_->clear_faults();
    emu_->add_fault(c.fault);
    // A short stall limit only where the answer never comes.
    HttpTimeouts timeouts;
    // Only the hanging case gets a one-second stall limit; with the default limit it would wait
    // out the two-minute hang. The short limit produces the "timed out" message.
    if (c.fault.kind == Fault::Kind::Hang) timeouts.stall = std::chrono::seconds(1);
    BackendClient backend = client(timeouts);
    try {
      c.call(backend);
      // Reaching this line means the call returned normally, which every case here counts as a
      // failure.
      ADD_FAILURE() << "no failure";
    } catch (const std::exception &e) {
      const std::string text = e.what();
      EXPECT_NE(text.find(c.expected_text), std::string::npos) << text;
      // No failure message, whatever its cause, may contain the API secret.
      EXPECT_EQ(text.find(emu_->api_secret()), std::string::npos) << text;
    }
  }
}

// The wrong secret is rejected by the emulator and raised as HttpError with status 401. The
// message must not contain the secret that was sent.
TEST_F(BackendClientTest, WrongSecretIsRefusedAndNeverEchoed) {
  BackendClient backend(QString::fromStdString(emu_->api_base_url()), QString::fromStdString(emu_->web_base_url()),
                        QStringLiteral("wrong-secret"), account_);
  try {
    backend.update_album_settings(ALBUM, true, true);
    FAIL() << "no failure";
  } catch (const HttpError &e) {
    EXPECT_EQ(e.status(), 401);
    EXPECT_EQ(std::string(e.what()).find("wrong-secret"), std::string::npos);
  }
}

TEST_F(BackendClientTest, NoRequestWithoutTheOwnerAndNoneForTheLink) {
  // With fail set, email() throws, so both owner-dependent operations fail before sending
  // anything.
  account_.fail = true;
  BackendClient backend = client();
  EXPECT_THROW(backend.sync_album_to_supabase(ALBUM, QStringLiteral("A"), {}), std::runtime_error);
  EXPECT_THROW(backend.update_my_albums_watermark(), std::runtime_error);
  EXPECT_TRUE(emu_->requests().empty());

  // The link is formed offline, for an album never published.
  BackendClient offline(QStringLiteral("http://127.0.0.1:9"), QStringLiteral("https://gallery.example"),
                        QStringLiteral("s"), account_);
  EXPECT_EQ(offline.get_album_public_link(ALBUM), QStringLiteral("https://gallery.example/?id=") + ALBUM);
}

// An empty body with 200 or 204 counts as success for PATCH requests. An empty body to a GET fails
// as not JSON.
TEST_F(BackendClientTest, EmptySuccessfulAnswerToABodyRequestIsFine) {
  emu_->add_fault(Fault::answer(200, ""));
  EXPECT_TRUE(client().update_album_images(ALBUM, {}, {}));
  emu_->clear_faults();
  emu_->add_fault(Fault::answer(204, ""));
  EXPECT_TRUE(client().update_album_settings(ALBUM, false, true));
}

}  // namespace

// One odd element must not hide the rest of an album's selection or files.
TEST_F(BackendClientTest, SelectionAndFileElementsWithoutTheirMembersAreSkipped) {
  // Only elements whose photo_url is a non-empty string are kept. An empty string, a missing
  // member, null and the number 7 are skipped, leaving "a" and "c".
  emu_->add_fault(Fault::answer(200, R"([{"photo_url":"a"},{"photo_url":""},{"url":"b"},{"photo_url":null},)"
                                     R"({"photo_url":7},{"photo_url":"c"}])")
                      .times(1));
  EXPECT_EQ(client().get_selected_photos(ALBUM), (QStringList{QStringLiteral("a"), QStringLiteral("c")}));

  emu_->clear_faults();
  // A file row needs both photo_url and file_name as non-empty strings; kind is optional, as row
  // "g" shows. Rows b, c.jpg, d, e and f each lack one of the two and are dropped.
  emu_->add_fault(Fault::answer(200, R"([{"photo_url":"a","file_name":"A.jpg","kind":"original"},)"
                                     R"({"photo_url":"b"},{"file_name":"c.jpg"},{"photo_url":"","file_name":"d.jpg"},)"
                                     R"({"photo_url":"e","file_name":""},{"photo_url":"f","file_name":["x"]},)"
                                     R"({"photo_url":"g","file_name":"G.CR2"}])")
                      .times(1));
  const auto rows = client().get_album_files(ALBUM);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].file_name, QStringLiteral("A.jpg"));
  EXPECT_EQ(rows[0].kind, QStringLiteral("original"));
  EXPECT_EQ(rows[1].photo_url, QStringLiteral("g"));
  EXPECT_EQ(rows[1].file_name, QStringLiteral("G.CR2"));
}
