// The HTTP layer over loopback against the emulator: streamed bodies, the
// answer cap, redirects left alone, and error texts.
#include "cloud_emulator.h"
#include "core/net/http_client.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fstream>

using namespace kestrin;
using emulator::CloudEmulator;
using emulator::Fault;

namespace {

class HttpClientTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    emu_ = new CloudEmulator();
    emu_->start();
  }
  static void TearDownTestSuite() {
    delete emu_;
    emu_ = nullptr;
  }
  void SetUp() override {
    emu_->clear_faults();
    emu_->clear_requests();
  }
  static CloudEmulator *emu_;
};

CloudEmulator *HttpClientTest::emu_ = nullptr;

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
  body.add_file(file, 100, 600000);
  body.add_bytes("\r\n--" + boundary + "--");
  request.body = body;
  const HttpResponse created = http_request(request);
  ASSERT_EQ(created.status, 200) << created.body;
  const std::string id = nlohmann::json::parse(created.body).at("id");
  EXPECT_EQ(emu_->drive_content(id), content.substr(100, 600000));

  HttpRequest download;
  download.url = emu_->drive_api() + "/files/" + id + "?alt=media";
  download.headers = {{"Authorization", "Bearer " + emu_->mint_access_token()}};
  download.max_body = 10;  // the cap does not apply to a sink
  std::string received;
  download.sink = [&received](std::string_view piece) {
    received += piece;
    return true;
  };
  EXPECT_EQ(http_request(download).status, 200);
  EXPECT_EQ(received, content.substr(100, 600000));
  download.sink = {};
  try {
    http_request(download);
    FAIL() << "no failure";
  } catch (const HttpError &e) {
    EXPECT_EQ(e.kind(), HttpError::Kind::BadAnswer);
    EXPECT_NE(std::string(e.what()).find("larger than 10 bytes"), std::string::npos);
  }
}

TEST_F(HttpClientTest, RedirectsComeBackUnfollowedAndErrorsNameStatusReasonAndNeverTheSecret) {
  emu_->add_fault(Fault::redirect("http://127.0.0.1:" + std::to_string(emu_->port()) + "/elsewhere").times(1));
  HttpRequest request;
  request.url = emu_->drive_api() + "/files";
  request.headers = {{"Authorization", "Bearer top-secret-token"}};
  request.secrets = {"top-secret-token"};
  const HttpResponse redirected = http_request(request);
  EXPECT_EQ(redirected.status, 302);
  EXPECT_EQ(redirected.header("location"), "http://127.0.0.1:" + std::to_string(emu_->port()) + "/elsewhere");
  EXPECT_EQ(emu_->requests().size(), 1u);

  emu_->add_fault(Fault::error(403, "userRateLimitExceeded").times(1));
  const HttpResponse limited = http_request(request);
  const HttpError error = status_error(request, limited);
  EXPECT_EQ(error.status(), 403);
  EXPECT_EQ(error.reason(), "userRateLimitExceeded");
  EXPECT_EQ(std::string(error.what()),
            "HTTP 403 from GET " + emu_->drive_api() + "/files: userRateLimitExceeded: Injected fault: userRateLimitExceeded");

  // A body that echoes the secret does not carry it into the text.
  emu_->add_fault(Fault::answer(400, "bad token top-secret-token").times(1));
  const std::string text = status_error(request, http_request(request)).what();
  EXPECT_EQ(text.find("top-secret-token"), std::string::npos) << text;
  EXPECT_NE(text.find("HTTP 400"), std::string::npos) << text;
}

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
