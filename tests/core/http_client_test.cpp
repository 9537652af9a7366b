// The HTTP layer over loopback against the emulator: streamed bodies, the
// answer cap, redirects left alone, and error texts.
#include "core/net/http_client.h"
#include "cloud_emulator.h"
#include "support/emulator_suite.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>

using namespace kestrin;
using emulator::CloudEmulator;
using emulator::Fault;

namespace {

using HttpClientTest = test::EmulatorSuite;

// The file content follows i*7 mod 251, so the pattern repeats only every 251 bytes. The upload
// sends bytes 100 through 600099 in a multipart body. The same bytes are then fetched through a
// sink, and fetched again without one so that they meet the 10-byte cap.
TEST_F(HttpClientTest, StreamsABodyOfPiecesAndAFileRangeAndAnAnswerToASink) {
  QTemporaryDir dir;
  const std::filesystem::path file = dir.filePath(QStringLiteral("photo.bin")).toStdString();
  std::string content(700000, '\0');
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7 % 251);
  std::ofstream(file, std::ios::binary).write(content.data(), static_cast<std::streamsize>(content.size()));

  // A multipart upload: the head and tail from memory, the middle streamed
  // from a range of the file.
  const std::string boundary = "kestrin-boundary";
  HttpRequest request;
  request.method = "POST";
  request.url = emu_->drive_upload_api() + "/files?uploadType=multipart&fields=id";
  request.headers = {{"Authorization", "Bearer " + emu_->mint_access_token()},
                     {"Content-Type", "multipart/related; boundary=" + boundary}};
  HttpBody body;
  body.add_bytes("--" + boundary + "\r\nContent-Type: application/json; charset=UTF-8\r\n\r\n{\"name\":\"p.bin\"}\r\n--" +
                 boundary + "\r\nContent-Type: application/octet-stream\r\n\r\n");
  // Offset 100 and length 600000 match the substr(100, 600000) the emulator must hold afterwards.
  // The file's first 100 bytes and its last 99900 bytes must never enter the body. A range read
  // from the wrong offset would not match unless it was off by a multiple of 251.
  body.add_file(file, 100, 600000);
  body.add_bytes("\r\n--" + boundary + "--");
  request.body = body;
  // The body mixes two in-memory pieces with a file range. A correct upload therefore means the
  // pieces went out in the order they were added.
  const HttpResponse created = http_request(request);
  ASSERT_EQ(created.status, 200) << created.body;
  // fields=id asks for just the id, and it is the handle for reading the stored content back from
  // the emulator.
  const std::string id = nlohmann::json::parse(created.body).at("id");
  EXPECT_EQ(emu_->drive_content(id), content.substr(100, 600000));

  HttpRequest download;
  download.url = emu_->drive_api() + "/files/" + id + "?alt=media";
  download.headers = {{"Authorization", "Bearer " + emu_->mint_access_token()}};
  download.max_body = 10;  // the cap does not apply to a sink
  std::string received;
  // Pieces are appended in arrival order. The sink returns true every time, so the whole
  // 600000-byte body goes through it, well past the 10-byte cap.
  download.sink = [&received](std::string_view piece) {
    received += piece;
    return true;
  };
  EXPECT_EQ(http_request(download).status, 200);
  EXPECT_EQ(received, content.substr(100, 600000));
  // With the sink cleared, the same request buffers the body in memory, where max_body applies.
  // The 600000-byte answer is rejected as BadAnswer and the message names the 10-byte limit.
  download.sink = {};
  try {
    http_request(download);
    FAIL() << "no failure";
  } catch (const HttpError &e) {
    EXPECT_EQ(e.kind(), HttpError::Kind::BadAnswer);
    EXPECT_NE(std::string(e.what()).find("larger than 10 bytes"), std::string::npos);
  }
}

// The emulator answers the first request with a 302 pointing back at its own port. Following it
// would show up as a second recorded request.
TEST_F(HttpClientTest, RedirectsComeBackUnfollowedAndErrorsNameStatusReasonAndNeverTheSecret) {
  // times(1) makes only the next request hit this fault, so later faults in this test meet a clean
  // emulator.
  emu_->add_fault(Fault::redirect("http://127.0.0.1:" + std::to_string(emu_->port()) + "/elsewhere").times(1));
  HttpRequest request;
  request.url = emu_->drive_api() + "/files";
  request.headers = {{"Authorization", "Bearer top-secret-token"}};
  // The token sits in the Authorization header and is also listed in secrets, the strings the
  // error text must leave out.
  request.secrets = {"top-secret-token"};
  const HttpResponse redirected = http_request(request);
  EXPECT_EQ(redirected.status, 302);
  EXPECT_EQ(redirected.header("location"), "http://127.0.0.1:" + std::to_string(emu_->port()) + "/elsewhere");
  // Exactly one request reached the emulator. /elsewhere is on the same port, so following the
  // redirect would have added a second.
  EXPECT_EQ(emu_->requests().size(), 1u);

  emu_->add_fault(Fault::error(403, "userRateLimitExceeded").times(1));
  const HttpResponse limited = http_request(request);
  // status_error builds the error from the request and answer without throwing. The text is "HTTP
  // <status> from <method> <url>: <reason>: <message>", and the method reads GET although the
  // request never set one.
  const HttpError error = status_error(request, limited);
  EXPECT_EQ(error.status(), 403);
  EXPECT_EQ(error.reason(), "userRateLimitExceeded");
  EXPECT_EQ(std::string(error.what()),
            "HTTP 403 from GET " + emu_->drive_api() + "/files: userRateLimitExceeded: Injected fault: userRateLimitExceeded");

  // A body that echoes the secret does not carry it into the text.
  emu_->add_fault(Fault::answer(400, "bad token top-secret-token").times(1));
  // The 400 body repeats the token. The text keeps the status while the listed secret is kept out
  // of it.
  const std::string text = status_error(request, http_request(request)).what();
  EXPECT_EQ(text.find("top-secret-token"), std::string::npos) << text;
  EXPECT_NE(text.find("HTTP 400"), std::string::npos) << text;
}

// Nothing may unwind through libcurl: a callback that throws stops the
// transfer, which reports the failure as an HttpError.
TEST_F(HttpClientTest, ACallbackThatThrowsStopsTheTransferWithAnError) {
  HttpRequest request;
  request.url = emu_->drive_api() + "/files";
  request.headers = {{"Authorization", "Bearer " + emu_->mint_access_token()}};
  // Each case arms its own copy of the base request with one throwing callback. The caught error
  // must be a Transport failure that still carries the exception's message.
  const struct {
    const char *name;
    std::function<void(HttpRequest &)> arm;
  } cases[] = {
      {"sink",
       [](HttpRequest &r) { r.sink = [](std::string_view) -> bool { throw std::runtime_error("sink broke"); }; }},
      {"progress",
       [](HttpRequest &r) {
         r.progress = [](std::uint64_t, std::uint64_t) -> bool { throw std::runtime_error("progress broke"); };
       }},
  };
  for (const auto &c : cases) {
    // Copying per case keeps a throwing callback from an earlier case off the next request, and
    // leaves the base request clean for the final check.
    HttpRequest armed = request;
    c.arm(armed);
    try {
      http_request(armed);
      ADD_FAILURE() << c.name;
    } catch (const HttpError &e) {
      EXPECT_EQ(e.kind(), HttpError::Kind::Transport) << c.name;
      EXPECT_NE(std::string(e.what()).find(std::string(c.name) + " broke"), std::string::npos) << e.what();
    }
  }
  // The handle is fine for the next request.
  EXPECT_EQ(http_request(request).status, 200);
}

// The hang holds the first request to /drive/v3/files for 60 s. The caller thread blocks inside
// http_request until the test thread sets the abort flag.
TEST_F(HttpClientTest, AnAbortEndsATransferInFlightAndOneSetBeforeSendsNothing) {
  emu_->add_fault(Fault::hang(std::chrono::seconds(60)).on("/drive/v3/files").times(1));
  // The flag is shared by pointer with the request, and the caller thread reads it during the
  // transfer while the test thread writes it.
  std::atomic_bool abort{false};
  HttpRequest request;
  request.url = emu_->drive_api() + "/files";
  request.abort = &abort;
  std::optional<HttpError> error;
  std::thread caller([&] {
    try {
      http_request(request);
    } catch (const HttpError &e) {
      error = e;
    }
  });
  // Once the server holds the request, pull the plug.
  while (emu_->requests_to("/drive/v3/files").empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  abort = true;
  // Joining before reading error orders the caller thread's write of it before the checks.
  caller.join();
  ASSERT_TRUE(error);
  // A hang that ran its course would end as a broken answer, not as an abort.
  EXPECT_EQ(error->kind(), HttpError::Kind::Aborted) << error->what();

  // The flag is still true, so this call must fail before any bytes leave. The cleared request log
  // stays empty.
  emu_->clear_requests();
  EXPECT_THROW(http_request(request), HttpError);
  EXPECT_TRUE(emu_->requests().empty());
}

// A bare number is seconds after trimming spaces, and an HTTP date is counted from now. Past dates
// give 0, values beyond a day are capped at 86400, and anything else is nullopt.
TEST(HttpRetryAfter, SecondsOrADate) {
  EXPECT_EQ(parse_retry_after("30"), std::chrono::seconds(30));
  EXPECT_EQ(parse_retry_after(" 0 "), std::chrono::seconds(0));
  EXPECT_EQ(parse_retry_after("99999999999"), std::chrono::seconds(86400));
  EXPECT_EQ(parse_retry_after("soon"), std::nullopt);
  EXPECT_EQ(parse_retry_after("Wed, 21 Oct 2015 07:28:00 GMT"), std::chrono::seconds(0)) << "a date in the past";
  const auto future = parse_retry_after("Fri, 01 Jan 2100 00:00:00 GMT");
  EXPECT_EQ(future, std::chrono::seconds(86400));
}

// The emulator is started only to get a real port and then stopped, so nothing listens there. The
// failure is Transport and its text names the URL.
TEST_F(HttpClientTest, NoServerListeningIsATransportFailure) {
  CloudEmulator gone;
  gone.start();
  const std::string url = gone.base_url() + "/api/album-exists";
  gone.stop();
  HttpRequest request;
  request.url = url;
  try {
    http_request(request);
    FAIL() << "no failure";
  } catch (const HttpError &e) {
    EXPECT_EQ(e.kind(), HttpError::Kind::Transport);
    EXPECT_NE(std::string(e.what()).find(url), std::string::npos) << e.what();
  }
}

}  // namespace
