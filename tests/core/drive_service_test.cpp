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
#include <thread>

using namespace kestrin;
using emulator::Fault;

namespace {

// Drive's mime type for folders. It seeds folders in the emulator and is checked in the client's
// search query and create body.
const std::string FOLDER_MIME = "application/vnd.google-apps.folder";

// Each test gets an emulator from EmulatorSuite, a client built on its config and a scratch
// directory. Whatever the client sent, and whatever files it made, is read back from emu_.
class DriveServiceTest : public test::EmulatorSuite {
 protected:
  void SetUp() override {
    // The suite's own setup runs first, because the config below is built from *emu_.
    EmulatorSuite::SetUp();
    // Waits between tries pass on this clock: no test sleeps through a backoff.
    config_ = test::emulator_drive_config(*emu_, {}, &clock_);
    // Tests that change config_ later build a client of their own from it. This one keeps the
    // settings as SetUp made them.
    client_ = get_drive_service(config_);
  }

  // Finds a file by id among all the files the emulator holds. Returns nullopt when no file has
  // that id, which is how tests check that a create really happened.
  std::optional<emulator::DriveFileInfo> file(const std::string &id) const {
    for (const auto &f : emu_->drive_files()) {
      if (f.id == id) return f;
    }
    return std::nullopt;
  }

  // Writes the bytes to a file of that name in dir_ and returns its path. It uses EXPECT, not
  // ASSERT, because gtest's fatal assertions only work in functions returning void. A failed open
  // is reported and the path is still returned.
  QString write(const QString &name, const QByteArray &bytes) {
    const QString path = QDir(dir_.path()).filePath(name);
    QFile out(path);
    EXPECT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(bytes);
    return path;
  }

  // Builds bytes from each index alone, so the file written and the content expected are made the
  // same way. For example, byte 1 is 131, and byte 2 is 262 & 0xff = 6. Uninitialized skips
  // zero-filling, since the loop sets every byte.
  static QByteArray pattern(qint64 size) {
    QByteArray bytes(size, Qt::Uninitialized);
    for (qint64 i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + i / 4099) & 0xff);
    return bytes;
  }

  // Adds a folder with no parents straight into the emulator, as a place to create or upload into.
  std::string new_folder(const std::string &name = "f") { return emu_->add_drive_file(name, FOLDER_MIME, {}); }

  // The Content-Range of every PUT to a resumable session, in order.
  std::vector<std::string> put_ranges() const {
    std::vector<std::string> ranges;
    for (const auto &r : emu_->requests_to("/upload/drive/v3/files")) {
      // A PUT without a Content-Range header shows up as an empty string, so it still keeps its
      // place in the order.
      if (r.method == "PUT") ranges.push_back(r.header("Content-Range").value_or(""));
    }
    return ranges;
  }

  // Shared by every client built from config_, so recorded sleeps pile up across the cases of one
  // test.
  ManualClock clock_;
  DriveConfig config_;
  std::unique_ptr<DriveClient> client_;
  // Removed with its contents when the fixture is destroyed, so files made by write do not outlive
  // a test.
  QTemporaryDir dir_;
};

TEST(DriveNames, CleaningAndEscaping) {
  struct Case {
    QString in, cleaned, escaped;
  };
  // clean_drive_name trims the ends and turns each separator seen here into '-'.
  // escape_query_text, checked only where a case gives an expected text, doubles a backslash and
  // puts one before an apostrophe. For example, backslash-apostrophe becomes three backslashes and
  // an apostrophe.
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
  // The image URL is the host, then /uc with the id and export=download as query parameters; the
  // id goes in unchanged.
  EXPECT_EQ(make_drive_image_url(QStringLiteral("https://drive.example"), QStringLiteral("AbC_1")),
            QStringLiteral("https://drive.example/uc?id=AbC_1&export=download"));
}

// Drive's times: what is sent and what a listing gives back. A time without
// a zone is no time (read as local time it would be off by the zone).
TEST(DriveNames, TimesInDrivesForm) {
  // Milliseconds since the epoch are written in UTC with three fraction digits. -1500 lands 1.5 s
  // before the epoch, at 23:59:58.500, not rounded toward zero.
  EXPECT_EQ(drive_time(1700000000250), QStringLiteral("2023-11-14T22:13:20.250Z"));
  EXPECT_EQ(drive_time(-1500), QStringLiteral("1969-12-31T23:59:58.500Z"));
  // The fraction is optional and an offset is applied: 05:13 at +07:00 is 22:13 UTC the day
  // before. Text with no zone, a word and an empty string all give nullopt.
  const std::vector<std::pair<QString, std::optional<std::int64_t>>> cases = {
      {QStringLiteral("2023-11-14T22:13:20.250Z"), 1700000000250},
      {QStringLiteral("2023-11-14T22:13:20Z"), 1700000000000},
      {QStringLiteral("2023-11-15T05:13:20.250+07:00"), 1700000000250},
      {QStringLiteral("2023-11-14T22:13:20"), std::nullopt},
      {QStringLiteral("yesterday"), std::nullopt},
      {QString(), std::nullopt},
  };
  for (const auto &[text, ms] : cases) EXPECT_EQ(parse_drive_time(text), ms) << text.toStdString();
  // whole_seconds drops milliseconds toward negative infinity: 1999 gives 1, and -1 gives -1, not
  // 0.
  EXPECT_EQ(whole_seconds(1999), 1);
  EXPECT_EQ(whole_seconds(-1), -1);
}

TEST_F(DriveServiceTest, FolderIsCreatedPublicThenFoundAgainWithTheSameRequests) {
  const std::string parent = new_folder("parent");
  // Cleaning trims the spaces and turns the backslash and the slash into '-'. In the query, the
  // apostrophe is then escaped.
  const QString name = QStringLiteral(" Nhà O'Brien \\ 12/05 ");
  const QString id = get_or_create_folder(*client_, name, QString::fromStdString(parent));
  const auto made = file(id.toStdString());
  ASSERT_TRUE(made);
  EXPECT_EQ(made->name, "Nhà O'Brien - 12-05");
  EXPECT_EQ(made->parents, std::vector<std::string>{parent});
  EXPECT_EQ(made->mime_type, FOLDER_MIME);
  EXPECT_TRUE(made->public_reader);

  // requests_to matches by path prefix, so the generateIds and permissions calls are counted here
  // along with the search and the create.
  const auto search = emu_->requests_to("/drive/v3/files");
  ASSERT_EQ(search.size(), 4u);
  EXPECT_EQ(search[0].method, "GET");
  EXPECT_EQ(search[0].param("q"),
            "name='Nhà O\\'Brien - 12-05' and mimeType='application/vnd.google-apps.folder' "
            "and trashed=false and '" +
                parent + "' in parents");
  EXPECT_EQ(search[0].param("spaces"), "drive");
  EXPECT_EQ(search[0].param("fields"), "files(id, name)");
  // pageSize 1: the search only needs to know whether one match exists.
  EXPECT_EQ(search[0].param("pageSize"), "1");
  // The new folder's id comes first, so its create is safe to repeat.
  EXPECT_EQ(search[1].path, "/drive/v3/files/generateIds");
  EXPECT_EQ(search[1].param("space"), "drive");
  EXPECT_EQ(search[2].method, "POST");
  EXPECT_EQ(search[2].param("fields"), "id");
  // The create body carries the id that generateIds gave, and the call returns that same id.
  EXPECT_EQ(nlohmann::json::parse(search[2].body), (nlohmann::json{{"id", id.toStdString()},
                                                                   {"name", "Nhà O'Brien - 12-05"},
                                                                   {"mimeType", FOLDER_MIME},
                                                                   {"parents", {parent}}}));
  // Last, the folder is opened to anyone as reader, through the permissions path of its id.
  EXPECT_EQ(search[3].path, "/drive/v3/files/" + id.toStdString() + "/permissions");
  EXPECT_EQ(search[3].param("fields"), "id");
  EXPECT_EQ(nlohmann::json::parse(search[3].body), (nlohmann::json{{"type", "anyone"}, {"role", "reader"}}));

  // Found again, without a parent too (anywhere among the app's folders),
  // and given the permission again each time.
  emu_->clear_requests();
  EXPECT_EQ(get_or_create_folder(*client_, name, QString::fromStdString(parent)), id);
  EXPECT_EQ(get_or_create_folder(*client_, name), id);
  EXPECT_EQ(emu_->requests_to("/drive/v3/files/" + id.toStdString() + "/permissions").size(), 2u);
  // Each of the two later calls costs one search and one permission grant, and no create. Two
  // searches plus two grants make the four requests under the prefix.
  EXPECT_EQ(emu_->requests_to("/drive/v3/files").size(), 4u);
}

TEST_F(DriveServiceTest, TrashedFolderIsNotFoundAndANewOneIsMadeBesideIt) {
  const std::string parent = new_folder();
  const std::string trashed = emu_->add_drive_file("Album", FOLDER_MIME, {parent}, {}, true);
  // The query requires trashed=false, so a trashed folder of the same name in the same parent is
  // not found.
  EXPECT_FALSE(find_folder(*client_, QStringLiteral("Album"), QString::fromStdString(parent)));
  const QString made = get_or_create_folder(*client_, QStringLiteral("Album"), QString::fromStdString(parent));
  // A new folder is made with a different id, in the same parent.
  EXPECT_NE(made.toStdString(), trashed);
  EXPECT_EQ(file(made.toStdString())->parents, std::vector<std::string>{parent});
}

TEST_F(DriveServiceTest, FailedPermissionIsPrintedAndTheFolderStillReturned) {
  // The trailing slash makes this fault match only paths below /drive/v3/files/, such as the
  // permissions call. The create POST to /drive/v3/files still succeeds, and only the grant gets
  // the 500.
  emu_->add_fault(Fault::error(500, "backendError").on("/drive/v3/files/", "POST"));
  // The grant's failure is printed to stdout instead of thrown, so stdout is captured here.
  testing::internal::CaptureStdout();
  const QString id = get_or_create_folder(*client_, QStringLiteral("Riêng"));
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_FALSE(id.isEmpty());
  EXPECT_FALSE(file(id.toStdString())->public_reader);
  // rfind from position 0 is a starts-with check: the output must begin with the message and the
  // status.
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

  const auto names = list_existing_files(*client_, QString::fromStdString(folder));
  // 2502 files sit in the folder, but only 2500 names come back: the second p7.jpg adds no entry,
  // and the trashed file is left out.
  EXPECT_EQ(names.size(), 2500);
  const DriveListedFile p7 = names.value(QStringLiteral("p7.jpg"));
  // The p7.jpg entry points at the file added later, not the first one of that name.
  EXPECT_EQ(p7.link, make_drive_image_url(config_.web_host, QString::fromStdString(later)));
  // What tells a photo changed since its upload comes with the listing.
  for (const auto &f : emu_->drive_files()) {
    // Only the later p7.jpg is compared: its size, modified time and md5 must match the entry.
    if (f.id != later) continue;
    EXPECT_EQ(p7.size, static_cast<std::int64_t>(f.size));
    EXPECT_EQ(p7.modified_ms, f.modified_ms);
    EXPECT_EQ(p7.md5, QString::fromStdString(f.md5));
  }
  EXPECT_FALSE(names.contains(QStringLiteral("gone.jpg")));
  const auto pages = emu_->requests_to("/drive/v3/files");
  // 2501 untrashed files at 1000 a page take three requests. Only the first one goes without a
  // pageToken.
  ASSERT_EQ(pages.size(), 3u);
  EXPECT_EQ(pages[0].param("q"), "'" + folder + "' in parents and trashed=false");
  EXPECT_EQ(pages[0].param("fields"), "nextPageToken, files(id, name, mimeType, size, modifiedTime, md5Checksum)");
  EXPECT_EQ(pages[0].param("pageSize"), "1000");
  EXPECT_EQ(pages[0].param("spaces"), "drive");
  EXPECT_FALSE(pages[0].param("pageToken"));
  EXPECT_TRUE(pages[1].param("pageToken"));

  emu_->clear_requests();
  // The album lister takes the config, not a client, and gets no ids for finals. It reads one page
  // of at most 1000 and stops there.
  const auto [originals, finals] = list_album_urls_from_drive_by_ids(config_, QString::fromStdString(folder), {});
  EXPECT_EQ(originals.size(), 1000);
  EXPECT_TRUE(std::is_sorted(originals.begin(), originals.end()));
  EXPECT_TRUE(originals.front().startsWith(config_.web_host + QStringLiteral("/thumbnail?id=")));
  EXPECT_TRUE(originals.front().endsWith(QStringLiteral("&sz=w4000")));
  EXPECT_TRUE(finals.isEmpty());
  const auto listed = emu_->requests_to("/drive/v3/files");
  ASSERT_EQ(listed.size(), 1u);
  // Unlike list_existing_files, this request sends no spaces parameter and asks only for id and
  // name.
  EXPECT_FALSE(listed[0].param("spaces"));
  EXPECT_EQ(listed[0].param("fields"), "files(id, name)");
}

TEST_F(DriveServiceTest, UploadsUpToFiveMebibytesInOneRequestAndLargerOnesResumable) {
  const QString folder = QString::fromStdString(new_folder());
  // The sizes are an empty file, exactly five mebibytes, and one byte more. The expected
  // uploadType follows RESUMABLE_THRESHOLD, so each size is checked on whichever side of it falls.
  for (const qint64 size : {qint64{0}, qint64{5242880}, qint64{5242881}}) {
    SCOPED_TRACE(size);
    emu_->clear_requests();
    const QByteArray bytes = pattern(size);
    const QString name = QStringLiteral("Ảnh %1.JPG").arg(size);
    const QString link = upload_file(*client_, write(name, bytes), folder);
    // Pulls the id back out of the returned link, so content and metadata can be looked up.
    const std::string id = test::id_of_link(link);
    EXPECT_EQ(link, make_drive_image_url(config_.web_host, QString::fromStdString(id)));
    EXPECT_EQ(emu_->drive_content(id), bytes.toStdString());
    const auto info = file(id);
    EXPECT_EQ(info->name, name.toStdString());
    // An upper-case .JPG still gives image/jpeg.
    EXPECT_EQ(info->mime_type, "image/jpeg");
    EXPECT_EQ(info->parents, std::vector<std::string>{folder.toStdString()});
    const auto posts = emu_->requests_to("/upload/drive/v3/files");
    ASSERT_FALSE(posts.empty());
    // posts[0] is the POST that either carries the whole file or opens the session.
    EXPECT_EQ(posts[0].param("uploadType"), size > RESUMABLE_THRESHOLD ? "resumable" : "multipart");
    EXPECT_EQ(posts[0].param("fields"), "id");
    if (size > RESUMABLE_THRESHOLD) {
      // Every chunk is whole granules but the last, and none streams more
      // than one chunk's worth.
      for (std::size_t i = 1; i < posts.size(); ++i) {
        EXPECT_EQ(posts[i].method, "PUT");
        EXPECT_LE(posts[i].body.size(), static_cast<std::size_t>(config_.resumable_chunk));
        if (i + 1 < posts.size()) {
          // 262144 bytes (256 KiB) is the granule. Every PUT but the last must carry a whole
          // multiple of it.
          EXPECT_EQ(posts[i].body.size() % 262144, 0u);
        }
      }
    } else {
      // A multipart upload is exactly one request, even for an empty file.
      EXPECT_EQ(posts.size(), 1u);
    }
  }
}

TEST_F(DriveServiceTest, ResumableUploadWhoseConnectionBreaksMidChunkIsResumedNotRestarted) {
  const QString folder = QString::fromStdString(new_folder());
  // Two chunks and a bit: above the size that goes in one multipart request.
  const qint64 RESUMABLE_CHUNK = 12 * 262144;
  // Twelve granules per chunk is 3145728 bytes. The file is 6292456 bytes, which takes three PUTs
  // without a fault.
  config_.resumable_chunk = RESUMABLE_CHUNK;
  const auto client = get_drive_service(config_);
  const QByteArray bytes = pattern(2 * RESUMABLE_CHUNK + 1000);
  // The second chunk arrives only in part (300 KiB), then the connection goes.
  emu_->add_fault(Fault::cut(300 * 1024).on("/upload/drive/v3/files", "PUT").after(1).times(1));
  const QString link = upload_file(*client, write(QStringLiteral("big.jpg"), bytes), folder);
  EXPECT_EQ(emu_->drive_content(test::id_of_link(link)), bytes.toStdString());

  const std::vector<std::string> ranges = put_ranges();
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
  // The flag is set before the upload begins, so DriveCancelled comes before any chunk. Only the
  // absence of PUTs is checked, not whether the session POST went out.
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
  // The error text must carry the full request address, query included.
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
    // A new client for each case, since the stall limit is read from the config the client is
    // built with.
    const auto client = get_drive_service(config);
    // Earlier faults are cleared, so each case sees only its own.
    emu_->clear_faults();
    // The table's fault is copied and aimed at the upload path, leaving the table entry unchanged.
    emu_->add_fault(Fault(c.fault).on("/upload/drive/v3/files"));
    try {
      upload_file(*client, small, folder);
      // Reached only when no exception came, which fails the case.
      ADD_FAILURE() << "no error";
    } catch (const std::exception &error) {
      for (const std::string &word : c.words)
        EXPECT_NE(std::string(error.what()).find(word), std::string::npos) << error.what();
    }
  }
  emu_->clear_faults();
  // The request log is emptied here, so the check below sees only what the missing-file upload
  // sent.
  emu_->clear_requests();
  const auto client = get_drive_service(config_);
  // A missing file throws before anything is sent: the emulator then holds no request at all.
  EXPECT_ANY_THROW(upload_file(*client, QDir(dir_.path()).filePath(QStringLiteral("missing.jpg")), folder));
  EXPECT_TRUE(emu_->requests().empty());
}

// Every create names a pre-generated id, so whatever becomes of its answer
// (lost after the work on a kept-alive connection, where libcurl sends it
// again by itself; lost on a fresh one; a 5xx after or before the work) the
// thing exists once and the call returns its id.
TEST_F(DriveServiceTest, EveryCreateIsMadeOnceWhateverBecomesOfItsAnswer) {
  // One granule per chunk, so a large upload takes many PUTs and a fault can be aimed at a late
  // one.
  config_.resumable_chunk = 262144;
  const auto client = get_drive_service(config_);
  const std::string parent = new_folder("creates");
  const QByteArray small = pattern(1000);
  const QByteArray large = pattern(RESUMABLE_THRESHOLD + 1);
  const QString small_path = write(QStringLiteral("small.jpg"), small);
  const QString large_path = write(QStringLiteral("large.jpg"), large);
  // where matters only for the lost answer. aim adds path, method and counts to a fault. Empty
  // content marks a folder, which has no bytes to compare.
  struct Target {
    const char *name;
    Fault::Connection where;
    std::function<Fault(Fault)> aim;
    // The create; returns the id it reports.
    std::function<std::string(const QString &name)> make;
    QByteArray content;
  };
  const QString folder = QString::fromStdString(parent);
  const std::vector<Target> targets = {
      {"folder",
       Fault::Connection::Reused,
       [](Fault f) { return f.on("/drive/v3/files", "POST").times(1); },
       [&](const QString &name) { return get_or_create_folder(*client, name, folder).toStdString(); },
       {}},
      {"multipart", Fault::Connection::Reused, [](Fault f) { return f.on("/upload/drive/v3/files", "POST").times(1); },
       [&](const QString &) {
         // The id is fetched first and passed in, so the upload POST names it.
         return test::id_of_link(upload_file(*client, small_path, folder, client->new_file_id()));
       },
       small},
      {"multipart on a fresh connection", Fault::Connection::Fresh,
       [](Fault f) { return f.on("/upload/drive/v3/files", "POST").times(1); },
       [&](const QString &) {
         // A thread of its own opens a connection for its first request.
         const QString id = client->new_file_id();
         std::string made;
         // Fetching the id before the thread starts leaves the upload POST as that thread's first
         // request, the one on its new connection. join ensures made is set before it is returned.
         std::thread([&] { made = test::id_of_link(upload_file(*client, small_path, folder, id)); }).join();
         return made;
       },
       small},
      {"resumable start", Fault::Connection::Reused,
       [](Fault f) { return f.on("/upload/drive/v3/files", "POST").times(1); },
       [&](const QString &) { return test::id_of_link(upload_file(*client, large_path, folder)); }, large},
      {"resumable last chunk", Fault::Connection::Reused,
       [](Fault f) { return f.on("/upload/drive/v3/files", "PUT").after(20).times(1); },
       [&](const QString &) { return test::id_of_link(upload_file(*client, large_path, folder)); }, large},
  };
  // handled() marks the 500 as given after the emulator carried out the request, like the lost
  // answer. The 503 comes before anything is done.
  const std::vector<std::pair<const char *, Fault>> faults = {
      {"answer lost after the work", Fault::lose_answer()},
      {"500 after the work", Fault::error(500, "backendError").handled()},
      {"503 before the work", Fault::error(503, "backendError")},
  };
  // round gives every create a new folder name. get_or_create_folder then cannot find a folder
  // from an earlier round and must create one. The uploads ignore the name.
  int round = 0;
  for (const Target &target : targets) {
    // Without a fault, for the count of requests that write.
    auto writes = [&] {
      std::size_t n = 0;
      for (const auto &r : emu_->requests()) n += r.method != "GET" ? 1 : 0;
      return n;
    };
    emu_->clear_requests();
    target.make(QStringLiteral("Thư mục %1").arg(++round));
    // The faultless run sets plain, the number of writes a clean create takes. A faulted run must
    // take more, which shows the fault hit and the write was sent again.
    const std::size_t plain = writes();
    for (const auto &[what, fault] : faults) {
      SCOPED_TRACE(std::string(target.name) + ": " + what);
      emu_->clear_faults();
      // Only the lost answer depends on the connection (libcurl resends on a
      // reused one); the others must hit whatever connection the request takes,
      // which on a loaded machine may be a new one after the idle one closed.
      Fault aimed(fault);
      if (fault.kind == Fault::Kind::Lose) aimed.on_connection(target.where);
      emu_->add_fault(target.aim(aimed));
      const auto before = emu_->drive_files().size();
      emu_->clear_requests();
      const std::string id = target.make(QStringLiteral("Thư mục %1").arg(++round));
      EXPECT_GT(writes(), plain) << "the fault hit";
      const auto after = emu_->drive_files();
      // Exactly one more file than before: the retry did not make a second copy.
      EXPECT_EQ(after.size(), before + 1) << "one new file or folder";
      ASSERT_TRUE(file(id));
      // Content is compared only for uploads.
      if (!target.content.isEmpty()) {
        EXPECT_EQ(emu_->drive_content(id), target.content.toStdString());
      }
      emu_->clear_faults();
    }
  }
}

TEST_F(DriveServiceTest, ResumableUploadsResumeRestartOrGiveUpAsDriveDocumentsIt) {
  config_.resumable_chunk = 262144;
  const auto client = get_drive_service(config_);
  const QString folder = QString::fromStdString(new_folder());
  const QByteArray bytes = pattern(RESUMABLE_THRESHOLD + 1000);
  const QString path = write(QStringLiteral("big.jpg"), bytes);
  const std::string total = std::to_string(bytes.size());
  const std::string put = "/upload/drive/v3/files";
  auto span = [&](qint64 from, qint64 to) {
    return "bytes " + std::to_string(from) + "-" + std::to_string(to) + "/" + total;
  };
  struct Case {
    const char *name;
    Fault fault;
    int sessions;                     // resumable starts
    std::vector<std::string> ranges;  // the first PUTs, in order
    const char *fails_with;           // null: the file arrives whole
  };
  // Traced with 262144-byte chunks. A 503 on the second PUT brings a status query, then the same
  // range again. A 500 after the chunk was kept goes straight on to 524288. A 404 or 410 on the
  // third PUT opens a second session from byte 0. A 308 that never advances repeats the second
  // range until the client gives up, naming the 262144 bytes held. A 403 ends things after two
  // PUTs.
  const std::vector<Case> cases = {
      {"503 on a chunk: asked, then resumed",
       Fault::error(503, "backendError").on(put, "PUT").after(1).times(1),
       1,
       {span(0, 262143), span(262144, 524287), "bytes */" + total, span(262144, 524287), span(524288, 786431)},
       nullptr},
      {"500 after the chunk was kept: resumed after it",
       Fault::error(500, "backendError").handled().on(put, "PUT").after(1).times(1),
       1,
       {span(0, 262143), span(262144, 524287), "bytes */" + total, span(524288, 786431)},
       nullptr},
      {"404: the session expired, a new one from byte 0",
       Fault::expire_session(404).on(put, "PUT").after(2).times(1),
       2,
       {span(0, 262143), span(262144, 524287), span(524288, 786431), span(0, 262143)},
       nullptr},
      {"410: the same",
       Fault::expire_session(410).on(put, "PUT").after(2).times(1),
       2,
       {span(0, 262143), span(262144, 524287), span(524288, 786431), span(0, 262143)},
       nullptr},
      {"308 without progress: given up, the session's state named",
       Fault::no_progress().on(put, "PUT").after(1),
       1,
       {span(0, 262143), span(262144, 524287), span(262144, 524287)},
       "made no progress in 5 rounds: it holds 262144 of "},
      {"403 on a chunk is final",
       Fault::error(403, "forbidden").on(put, "PUT").after(1).times(1),
       1,
       {span(0, 262143), span(262144, 524287)},
       "HTTP 403 from PUT "},
      {"a session expired again and again is given up",
       Fault::expire_session(404).on(put, "PUT"),
       RESUMABLE_SESSIONS,
       {span(0, 262143), span(0, 262143), span(0, 262143)},
       "HTTP 404 from PUT "},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    emu_->clear_faults();
    emu_->clear_requests();
    emu_->add_fault(c.fault);
    std::optional<std::string> error;
    QString link;
    try {
      link = upload_file(*client, path, folder);
    } catch (const std::exception &e) {
      error = e.what();
    }
    const std::vector<std::string> ranges = put_ranges();
    // Only the leading PUTs are compared; retries after them may add more before the upload ends
    // or fails.
    ASSERT_GE(ranges.size(), c.ranges.size());
    EXPECT_EQ(std::vector<std::string>(ranges.begin(), ranges.begin() + static_cast<long>(c.ranges.size())), c.ranges);
    int starts = 0;
    // Every POST to the upload path opens a session, so counting POSTs counts sessions.
    for (const auto &r : emu_->requests_to(put)) starts += r.method == "POST" ? 1 : 0;
    EXPECT_EQ(starts, c.sessions);
    if (c.fails_with == nullptr) {
      ASSERT_FALSE(error) << *error;
      EXPECT_EQ(emu_->drive_content(test::id_of_link(link)), bytes.toStdString()) << "the bytes arrive as they are";
    } else {
      ASSERT_TRUE(error);
      EXPECT_NE(error->find(c.fails_with), std::string::npos) << *error;
    }
  }
}

TEST_F(DriveServiceTest, ATokenThatDiesEarlyIsRenewedOnceForTheRequestThenRepeated) {
  int loads = 0;
  std::string handed;
  DriveConfig config = config_;
  // The loader counts loads and remembers the last token it handed out, so the repeated request
  // can be checked for it.
  config.tokens = std::make_shared<SharedAccessToken>(
      [&](const QString &) {
        ++loads;
        GoogleCredentials creds;
        handed = emu_->mint_access_token();
        creds.token = QString::fromStdString(handed);
        return creds;
      },
      clock_);
  const auto client = get_drive_service(config);
  const std::string parent = new_folder();
  // The first GET is refused as if its token had expired, only once.
  emu_->add_fault(Fault::expire_token().on("/drive/v3/files", "GET").times(1));
  EXPECT_FALSE(find_folder(*client, QStringLiteral("nowhere"), QString::fromStdString(parent)));
  // Two loads: the first token, then one renewal after the refusal.
  EXPECT_EQ(loads, 2);
  const auto sent = emu_->requests_to("/drive/v3/files");
  ASSERT_EQ(sent.size(), 2u) << "the search, refused, then sent again";
  EXPECT_EQ(sent[1].header("Authorization"), "Bearer " + handed);

  // A token refused after two renewals is a failure, not a loop.
  emu_->clear_requests();
  // Now every GET is refused.
  emu_->add_fault(Fault::expire_token().on("/drive/v3/files", "GET"));
  try {
    find_folder(*client, QStringLiteral("nowhere"));
    ADD_FAILURE() << "no error";
  } catch (const HttpError &e) {
    EXPECT_EQ(e.status(), 401);
    EXPECT_EQ(e.reason(), "authError");
  }
  // Three requests, the first and two repeats after renewals, before the 401 is thrown as an
  // HttpError with its status and reason.
  EXPECT_EQ(emu_->requests_to("/drive/v3/files").size(), 3u);
}

TEST_F(DriveServiceTest, AFiveHundredIsTriedAgainWithBackoffAFourHundredIsFinal) {
  const std::string parent = new_folder();
  const std::string list = "/drive/v3/files";
  struct Case {
    const char *name;
    Fault fault;
    bool retry_rate_limits;
    std::size_t requests;
    bool succeeds;
    std::chrono::seconds least_wait;  // of the first wait
  };
  // Traced: 503 twice gives three requests and two waits. 502 every time runs out after
  // DRIVE_ATTEMPTS. A dropped answer costs one retry. A 404, a storage-quota 403, and a 429 when
  // rate limits are not retried each fail on the first request, with no wait.
  const std::vector<Case> cases = {
      {"503 twice", Fault::error(503, "backendError").on(list, "GET").times(2), false, 3, true,
       std::chrono::seconds(1)},
      {"502 always", Fault::error(502, "badGateway").on(list, "GET"), false, DRIVE_ATTEMPTS, false,
       std::chrono::seconds(1)},
      {"a broken answer", Fault::drop().on(list, "GET").times(1), false, 2, true, std::chrono::seconds(1)},
      {"404 is final", Fault::error(404, "notFound").on(list, "GET"), false, 1, false, std::chrono::seconds(0)},
      {"a rate limit goes back to the pass", Fault::error(429, "rateLimitExceeded").on(list, "GET").times(1), false, 1,
       false, std::chrono::seconds(0)},
      {"unless the client waits rate limits out, as long as asked",
       Fault::error(403, "userRateLimitExceeded").on(list, "GET").retry_after(std::chrono::seconds(30)).times(1), true,
       2, true, std::chrono::seconds(30)},
      {"storage quota is no rate limit", Fault::error(403, "storageQuotaExceeded").on(list, "GET"), true, 1, false,
       std::chrono::seconds(0)},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    emu_->clear_faults();
    emu_->clear_requests();
    emu_->add_fault(c.fault);
    // A new client for each case, so the rate-limit setting does not carry over to the next case.
    const auto client = get_drive_service(config_);
    client->set_retry_rate_limits(c.retry_rate_limits);
    // clock_ is shared, so sleeps from earlier cases are skipped by starting from this count.
    const std::size_t slept = clock_.sleeps().size();
    bool ok = true;
    try {
      find_folder(*client, QStringLiteral("x"), QString::fromStdString(parent));
    } catch (const HttpError &) {
      ok = false;
    }
    EXPECT_EQ(ok, c.succeeds);
    EXPECT_EQ(emu_->requests_to(list).size(), c.requests);
    const auto sleeps = clock_.sleeps();
    // One wait before each retry: requests minus one.
    EXPECT_EQ(sleeps.size() - slept, c.requests - 1);
    if (sleeps.size() > slept) {
      // The first wait is at least least_wait, which is 30 s when the 403 asks for it. Each later
      // wait must be more than the one before minus a second, so the waits never shrink by a
      // second or more.
      EXPECT_GE(sleeps[slept], c.least_wait);
      for (std::size_t i = slept + 1; i < sleeps.size(); ++i)
        EXPECT_GT(sleeps[i], sleeps[i - 1] - std::chrono::seconds(1));
    }
  }
}

}  // namespace
