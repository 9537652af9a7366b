// The Drive client against the emulator over loopback: the requests it sends
// for folders, listings and uploads, and the texts its failures carry.
#include "core/cloud/drive_service.h"
#include "cloud_emulator.h"
#include "support/drive_fixture.h"
#include "support/emulator_suite.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

using namespace kestrin;
using emulator::Fault;

namespace {

const std::string FOLDER_MIME = "application/vnd.google-apps.folder";

class DriveServiceTest : public test::EmulatorSuite {
 protected:
  void SetUp() override {
    EmulatorSuite::SetUp();
    config_ = test::emulator_drive_config(*emu_);
    client_ = get_drive_service(config_);
  }

  std::optional<emulator::DriveFileInfo> file(const std::string &id) const {
    for (const auto &f : emu_->drive_files()) {
      if (f.id == id) return f;
    }
    return std::nullopt;
  }

  QString write(const QString &name, const QByteArray &bytes) {
    const QString path = QDir(dir_.path()).filePath(name);
    QFile out(path);
    EXPECT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(bytes);
    return path;
  }

  static QByteArray pattern(qint64 size) {
    QByteArray bytes(size, Qt::Uninitialized);
    for (qint64 i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + i / 4099) & 0xff);
    return bytes;
  }

  std::string new_folder(const std::string &name = "f") { return emu_->add_drive_file(name, FOLDER_MIME, {}); }

  DriveConfig config_;
  std::unique_ptr<DriveClient> client_;
  QTemporaryDir dir_;
};

TEST(DriveNames, CleaningAndEscaping) {
  struct Case {
    QString in, cleaned, escaped;
  };
  const std::vector<Case> cases = {
      {QStringLiteral("  Cưới 12/05: An|Bình  "), QStringLiteral("Cưới 12-05- An-Bình"), {}},
      {QStringLiteral("a<b>c\"d\\e?f*g"), QStringLiteral("a-b-c-d-e-f-g"), {}},
      {QStringLiteral("O'Brien \\ x"), QStringLiteral("O'Brien - x"), QStringLiteral("O\\'Brien \\\\ x")},
      {QStringLiteral("\\'"), QStringLiteral("-'"), QStringLiteral("\\\\\\'")},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(clean_drive_name(c.in), c.cleaned) << c.in.toStdString();
    if (!c.escaped.isEmpty()) {
      EXPECT_EQ(escape_query_text(c.in), c.escaped) << c.in.toStdString();
    }
  }
  EXPECT_EQ(make_drive_image_url(QStringLiteral("https://drive.example"), QStringLiteral("AbC_1")),
            QStringLiteral("https://drive.example/uc?id=AbC_1&export=download"));
}

TEST_F(DriveServiceTest, FolderIsCreatedPublicThenFoundAgainWithTheSameRequests) {
  const std::string parent = new_folder("parent");
  const QString name = QStringLiteral(" Nhà O'Brien \\ 12/05 ");
  const QString id = get_or_create_folder(*client_, name, QString::fromStdString(parent));
  const auto made = file(id.toStdString());
  ASSERT_TRUE(made);
  EXPECT_EQ(made->name, "Nhà O'Brien - 12-05");
  EXPECT_EQ(made->parents, std::vector<std::string>{parent});
  EXPECT_EQ(made->mime_type, FOLDER_MIME);
  EXPECT_TRUE(made->public_reader);

  const auto search = emu_->requests_to("/drive/v3/files");
  ASSERT_GE(search.size(), 3u);
  EXPECT_EQ(search[0].method, "GET");
  EXPECT_EQ(search[0].param("q"),
            "name='Nhà O\\'Brien - 12-05' and mimeType='application/vnd.google-apps.folder' "
            "and trashed=false and '" +
                parent + "' in parents");
  EXPECT_EQ(search[0].param("spaces"), "drive");
  EXPECT_EQ(search[0].param("fields"), "files(id, name)");
  EXPECT_EQ(search[0].param("pageSize"), "1");
  EXPECT_EQ(search[1].method, "POST");
  EXPECT_EQ(search[1].param("fields"), "id");
  EXPECT_EQ(nlohmann::json::parse(search[1].body),
            (nlohmann::json{{"name", "Nhà O'Brien - 12-05"}, {"mimeType", FOLDER_MIME}, {"parents", {parent}}}));
  EXPECT_EQ(search[2].path, "/drive/v3/files/" + id.toStdString() + "/permissions");
  EXPECT_EQ(search[2].param("fields"), "id");
  EXPECT_EQ(nlohmann::json::parse(search[2].body), (nlohmann::json{{"type", "anyone"}, {"role", "reader"}}));

  // Found again, without a parent too (anywhere among the app's folders),
  // and given the permission again each time.
  emu_->clear_requests();
  EXPECT_EQ(get_or_create_folder(*client_, name, QString::fromStdString(parent)), id);
  EXPECT_EQ(get_or_create_folder(*client_, name), id);
  EXPECT_EQ(emu_->requests_to("/drive/v3/files/" + id.toStdString() + "/permissions").size(), 2u);
  EXPECT_EQ(emu_->requests_to("/drive/v3/files").size(), 4u);
}

TEST_F(DriveServiceTest, TrashedFolderIsNotFoundAndANewOneIsMadeBesideIt) {
  const std::string parent = new_folder();
  const std::string trashed = emu_->add_drive_file("Album", FOLDER_MIME, {parent}, {}, true);
  EXPECT_FALSE(find_folder(*client_, QStringLiteral("Album"), QString::fromStdString(parent)));
  const QString made = get_or_create_folder(*client_, QStringLiteral("Album"), QString::fromStdString(parent));
  EXPECT_NE(made.toStdString(), trashed);
  EXPECT_EQ(file(made.toStdString())->parents, std::vector<std::string>{parent});
}

TEST_F(DriveServiceTest, FailedPermissionIsPrintedAndTheFolderStillReturned) {
  emu_->add_fault(Fault::error(500, "backendError").on("/drive/v3/files/", "POST"));
  testing::internal::CaptureStdout();
  const QString id = get_or_create_folder(*client_, QStringLiteral("Riêng"));
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_FALSE(id.isEmpty());
  EXPECT_FALSE(file(id.toStdString())->public_reader);
  EXPECT_EQ(out.rfind("Lỗi khi mở quyền public: HTTP 500", 0), 0u) << out;
}

TEST_F(DriveServiceTest, ListingPagesPastAThousandAndAlbumUrlsReadOnlyTheFirstPage) {
  const std::string folder = new_folder();
  std::set<std::string> ids;
  for (int i = 0; i < 2500; ++i)
    ids.insert(emu_->add_drive_file("p" + std::to_string(i) + ".jpg", "image/jpeg", {folder}));
  // Two files of one name list as one entry; trashed files not at all.
  const std::string later = emu_->add_drive_file("p7.jpg", "image/jpeg", {folder});
  emu_->add_drive_file("gone.jpg", "image/jpeg", {folder}, {}, true);
  emu_->clear_requests();

  const auto names = list_existing_file_names(*client_, QString::fromStdString(folder));
  EXPECT_EQ(names.size(), 2500);
  EXPECT_EQ(names.value(QStringLiteral("p7.jpg")),
            make_drive_image_url(config_.web_host, QString::fromStdString(later)));
  EXPECT_FALSE(names.contains(QStringLiteral("gone.jpg")));
  const auto pages = emu_->requests_to("/drive/v3/files");
  ASSERT_EQ(pages.size(), 3u);
  EXPECT_EQ(pages[0].param("q"), "'" + folder + "' in parents and trashed=false");
  EXPECT_EQ(pages[0].param("fields"), "nextPageToken, files(id, name)");
  EXPECT_EQ(pages[0].param("pageSize"), "1000");
  EXPECT_EQ(pages[0].param("spaces"), "drive");
  EXPECT_FALSE(pages[0].param("pageToken"));
  EXPECT_TRUE(pages[1].param("pageToken"));

  emu_->clear_requests();
  const auto [originals, finals] = list_album_urls_from_drive_by_ids(config_, QString::fromStdString(folder), {});
  EXPECT_EQ(originals.size(), 1000);
  EXPECT_TRUE(std::is_sorted(originals.begin(), originals.end()));
  EXPECT_TRUE(originals.front().startsWith(config_.web_host + QStringLiteral("/thumbnail?id=")));
  EXPECT_TRUE(originals.front().endsWith(QStringLiteral("&sz=w4000")));
  EXPECT_TRUE(finals.isEmpty());
  const auto listed = emu_->requests_to("/drive/v3/files");
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_FALSE(listed[0].param("spaces"));
  EXPECT_EQ(listed[0].param("fields"), "files(id, name)");
}

TEST_F(DriveServiceTest, UploadsUpToFiveMebibytesInOneRequestAndLargerOnesResumable) {
  const QString folder = QString::fromStdString(new_folder());
  for (const qint64 size : {qint64{0}, qint64{5242880}, qint64{5242881}}) {
    SCOPED_TRACE(size);
    emu_->clear_requests();
    const QByteArray bytes = pattern(size);
    const QString name = QStringLiteral("Ảnh %1.JPG").arg(size);
    const QString link = upload_file(*client_, write(name, bytes), folder);
    const std::string id = test::id_of_link(link);
    EXPECT_EQ(link, make_drive_image_url(config_.web_host, QString::fromStdString(id)));
    EXPECT_EQ(emu_->drive_content(id), bytes.toStdString());
    const auto info = file(id);
    EXPECT_EQ(info->name, name.toStdString());
    EXPECT_EQ(info->mime_type, "image/jpeg");
    EXPECT_EQ(info->parents, std::vector<std::string>{folder.toStdString()});
    const auto posts = emu_->requests_to("/upload/drive/v3/files");
    ASSERT_FALSE(posts.empty());
    EXPECT_EQ(posts[0].param("uploadType"), size > RESUMABLE_THRESHOLD ? "resumable" : "multipart");
    EXPECT_EQ(posts[0].param("fields"), "id");
    if (size > RESUMABLE_THRESHOLD) {
      // Every chunk is whole granules but the last, and none streams more
      // than one chunk's worth.
      for (std::size_t i = 1; i < posts.size(); ++i) {
        EXPECT_EQ(posts[i].method, "PUT");
        EXPECT_LE(posts[i].body.size(), static_cast<std::size_t>(RESUMABLE_CHUNK));
        if (i + 1 < posts.size()) {
          EXPECT_EQ(posts[i].body.size() % 262144, 0u);
        }
      }
    } else {
      EXPECT_EQ(posts.size(), 1u);
    }
  }
}

TEST_F(DriveServiceTest, ResumableUploadWhoseConnectionBreaksMidChunkIsResumedNotRestarted) {
  const QString folder = QString::fromStdString(new_folder());
  const QByteArray bytes = pattern(2 * RESUMABLE_CHUNK + 1000);
  // The second chunk arrives only in part (300 KiB), then the connection goes.
  emu_->add_fault(Fault::cut(300 * 1024).on("/upload/drive/v3/files", "PUT").after(1).times(1));
  const QString link = upload_file(*client_, write(QStringLiteral("big.jpg"), bytes), folder);
  EXPECT_EQ(emu_->drive_content(test::id_of_link(link)), bytes.toStdString());

  const auto puts = emu_->requests_to("/upload/drive/v3/files");
  std::vector<std::string> ranges;
  for (const auto &r : puts) {
    if (r.method == "PUT") ranges.push_back(r.header("Content-Range").value_or(""));
  }
  const std::string total = std::to_string(bytes.size());
  const std::string chunk = std::to_string(RESUMABLE_CHUNK);
  // The granule kept of the broken chunk (256 KiB) is not sent again.
  const std::vector<std::string> expected = {
      "bytes 0-" + std::to_string(RESUMABLE_CHUNK - 1) + "/" + total,
      "bytes " + chunk + "-" + std::to_string(2 * RESUMABLE_CHUNK - 1) + "/" + total,
      "bytes */" + total,
      "bytes " + std::to_string(RESUMABLE_CHUNK + 262144) + "-" + std::to_string(bytes.size() - 1) + "/" + total,
  };
  EXPECT_EQ(ranges, expected);
}

TEST_F(DriveServiceTest, CancelFlagStopsAResumableUploadBetweenChunks) {
  const QString path = write(QStringLiteral("big.jpg"), pattern(RESUMABLE_THRESHOLD + 1));
  std::atomic_bool cancel{true};
  client_->set_cancel_flag(&cancel);
  EXPECT_THROW(upload_file(*client_, path, QString::fromStdString(new_folder())), DriveCancelled);
  for (const auto &r : emu_->requests_to("/upload/drive/v3/files")) EXPECT_NE(r.method, "PUT");
}

TEST_F(DriveServiceTest, FailuresCarryStatusAddressAndReasonOrTimedOut) {
  const QString folder = QString::fromStdString(new_folder());
  const QString small = write(QStringLiteral("a.jpg"), "jpeg");
  struct Case {
    const char *name;
    Fault fault;
    std::vector<std::string> words;
  };
  const std::string upload = emu_->drive_upload_api() + "/files?uploadType=multipart";
  const std::vector<Case> cases = {
      {"429", Fault::error(429, "rateLimitExceeded"), {"HTTP 429", upload, "rateLimitExceeded"}},
      {"403 user rate", Fault::error(403, "userRateLimitExceeded"), {"HTTP 403", upload, "userRateLimitExceeded"}},
      {"403 quota", Fault::error(403, "storageQuotaExceeded"), {"HTTP 403", upload, "storageQuotaExceeded"}},
      {"500", Fault::error(500, "backendError"), {"HTTP 500", upload, "backendError"}},
      {"dropped", Fault::drop(), {upload}},
      {"malformed", Fault::malformed(), {upload, "not a JSON object"}},
      {"hung", Fault::hang(std::chrono::minutes(2)), {upload, "timed out"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // A short stall limit only where the answer never comes.
    DriveConfig config = config_;
    if (c.fault.kind == Fault::Kind::Hang) config.timeouts.stall = std::chrono::seconds(1);
    const auto client = get_drive_service(config);
    emu_->clear_faults();
    emu_->add_fault(Fault(c.fault).on("/upload/drive/v3/files"));
    try {
      upload_file(*client, small, folder);
      ADD_FAILURE() << "no error";
    } catch (const std::exception &error) {
      for (const std::string &word : c.words)
        EXPECT_NE(std::string(error.what()).find(word), std::string::npos) << error.what();
    }
  }
  emu_->clear_faults();
  emu_->clear_requests();
  const auto client = get_drive_service(config_);
  EXPECT_ANY_THROW(upload_file(*client, QDir(dir_.path()).filePath(QStringLiteral("missing.jpg")), folder));
  EXPECT_TRUE(emu_->requests().empty());
}

}  // namespace
