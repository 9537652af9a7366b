// The album upload job against the emulator: the Drive folder chain, the
// passes and their texts, rate limits, faults, cancel and the publication.
#include "core/upload/uploader_thread.h"
#include "cloud_emulator.h"
#include "core/cloud/access_token_source.h"
#include "core/cloud/backend_client.h"
#include "core/cloud/google_account.h"
#include "core/cloud/google_auth.h"
#include "core/paths/native_path.h"
#include "core/photos/file_stamp.h"
#include "core/photos/sendable_photos.h"
#include "support/drive_fixture.h"
#include "support/emulator_suite.h"
#include "support/patience.h"

#include <QCoreApplication>
#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimeZone>
#include <QTimer>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <tuple>

using namespace kestrin;
using emulator::Fault;

namespace {

const std::string FOLDER_MIME = "application/vnd.google-apps.folder";

class FixedAccount final : public GoogleAccount {
 public:
  QString email() override { return QStringLiteral("owner@example.com"); }
};

struct Progress {
  int percent;
  QString status;
  QString detail;
};

// Everything one run reported, received on the test's thread as the card
// receives it: queued, in the order emitted.
struct Outcome {
  std::vector<Progress> progress;
  std::optional<std::pair<bool, QString>> end;
  int finished_count = 0;
  QStringList folder_ids;

  QStringList statuses() const {
    QStringList out;
    for (const auto &p : progress) out << p.status;
    return out;
  }
  // Details of the per-file progress lines, in completion order.
  QStringList file_details() const {
    QStringList out;
    for (const auto &p : progress) {
      if (p.detail.contains(QStringLiteral("vừa xong"))) out << p.detail;
    }
    return out;
  }
};

class UploaderThreadTest : public test::EmulatorSuite {
 protected:
  // Jobs wait on clock_ (between passes, between tries): no test sleeps.
  // Resumable chunks are small, so a 5 MiB photo goes up in many of them.
  UploadServices services(HttpTimeouts timeouts = {}) {
    return services_with(test::emulator_drive_config(*emu_, timeouts, &clock_));
  }
  UploadServices services_with(DriveConfig config) {
    config.clock = &clock_;
    config.resumable_chunk = 262144;
    UploadServices s;
    s.clock = &clock_;
    s.make_drive = [config] { return get_drive_service(config); };
    s.make_backend = [this] {
      return std::make_unique<BackendClient>(QString::fromStdString(emu_->api_base_url()),
                                             QString::fromStdString(emu_->web_base_url()),
                                             QString::fromStdString(emu_->api_secret()), account_);
    };
    return s;
  }

  // A fresh album: originals and finals folders with tiny photo files.
  UploadJobInput album(const QStringList &originals, const QStringList &finals = {}) {
    auto dir = std::make_unique<QTemporaryDir>();
    const QString root = dir->path();
    dirs_.push_back(std::move(dir));
    UploadJobInput input;
    // The emulator lives for the whole suite: every album gets names of its own.
    static int albums = 0;
    ++albums;
    input.album_name = QStringLiteral("Cưới An & Bình %1").arg(albums);
    input.public_id = QStringLiteral("pub%1").arg(albums);
    input.folder_path = root + QStringLiteral("/album");
    input.final_folder_path = finals.isEmpty() ? QString() : root + QStringLiteral("/final");
    input.original_folder_name = QStringLiteral("Ảnh gốc");
    input.edited_folder_name = QStringLiteral("Ảnh chỉnh");
    input.max_workers = 6;
    QDir().mkpath(input.folder_path);
    for (const QString &name : originals) write(input.folder_path + "/" + name, name.toUtf8());
    for (const QString &name : finals) write(input.final_folder_path + "/" + name, "final " + name.toUtf8());
    return input;
  }

  static QStringList numbered(int count, const QString &pattern = QStringLiteral("IMG_%1.jpg")) {
    QStringList names;
    for (int i = 1; i <= count; ++i) names << pattern.arg(i);
    return names;
  }

  static void write(const QString &path, const QByteArray &bytes) {
    QDir().mkpath(QFileInfo(path).path());
    QFile out(path);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(bytes);
  }

  // Runs a job to its end; `hook` is called on the job's thread at each
  // progress report (for a cancel in the middle of a pass).
  Outcome run(UploaderThread &job, const std::function<void(UploaderThread &, const QString &)> &hook = {}) {
    Outcome outcome;
    QEventLoop loop;
    QObject receiver;
    QObject::connect(&job, &UploaderThread::progress_update, &receiver,
                     [&](int percent, const QString &status, const QString &detail) {
                       outcome.progress.push_back({percent, status, detail});
                     });
    QObject::connect(&job, &UploaderThread::folder_ids_ready, &receiver,
                     [&](const QString &a, const QString &o, const QString &f) {
                       outcome.folder_ids = {a, o, f};
                     });
    QObject::connect(&job, &UploaderThread::finished, &receiver, [&](bool ok, const QString &message) {
      ++outcome.finished_count;
      outcome.end = {ok, message};
      loop.quit();
    });
    if (hook) {
      QObject::connect(
          &job, &UploaderThread::progress_update, &job,
          [&job, hook](int, const QString &status, const QString &) { hook(job, status); }, Qt::DirectConnection);
    }
    QTimer::singleShot(test::PATIENCE, &loop, &QEventLoop::quit);
    job.start();
    loop.exec();
    EXPECT_TRUE(job.wait(test::PATIENCE_MS));
    QCoreApplication::sendPostedEvents();  // anything queued after `finished`
    EXPECT_EQ(outcome.finished_count, 1);
    return outcome;
  }

  Outcome run(const UploadJobInput &input, HttpTimeouts timeouts = {}) {
    UploaderThread job(input, services(timeouts));
    return run(job);
  }

  std::vector<emulator::DriveFileInfo> children(const QString &folder_id) const {
    std::vector<emulator::DriveFileInfo> out;
    for (const auto &f : emu_->drive_files()) {
      if (!f.trashed && f.parents == std::vector<std::string>{folder_id.toStdString()}) out.push_back(f);
    }
    return out;
  }

  std::optional<emulator::DriveFileInfo> file(const std::string &id) const {
    for (const auto &f : emu_->drive_files()) {
      if (f.id == id) return f;
    }
    return std::nullopt;
  }

  // File names behind a list of published links.
  QStringList names_of(const nlohmann::json &links) const {
    QStringList names;
    for (const auto &link : links) {
      const auto f = file(test::id_of_link(QString::fromStdString(link.get<std::string>())));
      names << (f ? QString::fromStdString(f->name) : QStringLiteral("?"));
    }
    return names;
  }

  std::size_t upload_requests() const { return emu_->requests_to("/upload/drive/v3/files").size(); }

  static QByteArray read(const QString &path) {
    QFile in(path);
    return in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray();
  }

  // Every photo of the album's folder is published once, and the bytes its
  // link serves (the emulator's web host, as a client's browser fetches
  // them) are the album's own.
  void expect_published_bytes(const UploadJobInput &input) const {
    const auto published = emu_->album(input.public_id.toStdString());
    ASSERT_TRUE(published);
    QStringList local = QDir(input.folder_path).entryList(QDir::Files);
    sort_natural(local);
    ASSERT_EQ(names_of((*published)["images"]), local);
    for (const auto &link : (*published)["images"]) {
      HttpRequest request;
      request.url = link.get<std::string>();
      const HttpResponse answer = http_request(request);
      const QString name = names_of(nlohmann::json::array({link})).front();
      EXPECT_EQ(answer.status, 200) << request.url;
      EXPECT_EQ(QByteArray::fromStdString(answer.body), read(input.folder_path + "/" + name)) << name.toStdString();
    }
  }

  // Gives every photo of the album other bytes of the same length class.
  static void other_bytes(const UploadJobInput &input) {
    for (const QString &name : QDir(input.folder_path).entryList(QDir::Files)) {
      write(input.folder_path + "/" + name, "the other client's " + name.toUtf8());
    }
  }

  // Folders of one name under one parent (none: the top), not in the trash.
  std::size_t folders_named(const std::string &name, const std::optional<std::string> &parent) const {
    std::size_t n = 0;
    for (const auto &f : emu_->drive_files()) {
      if (f.trashed || f.mime_type != FOLDER_MIME || f.name != name) continue;
      if (parent ? f.parents == std::vector<std::string>{*parent} : f.parents.empty()) ++n;
    }
    return n;
  }

  // A photo exported again: new bytes, and the time the export gave it.
  static void reexport(const QString &path, const QByteArray &bytes, qint64 modified_s) {
    write(path, bytes);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.setFileTime(QDateTime::fromSecsSinceEpoch(modified_s, QTimeZone::utc()),
                                 QFileDevice::FileModificationTime));
  }

  static QByteArray pattern(qint64 size, int seed) {
    QByteArray bytes(static_cast<qsizetype>(size), Qt::Uninitialized);
    for (qsizetype i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * (31 + seed)) ^ (i >> 9));
    return bytes;
  }

  // The next run goes to the folders the first one made, as the catalog keeps them.
  static void keep_folders(UploadJobInput &input, const Outcome &first) {
    input.drive_album_folder_id = first.folder_ids[0];
    input.drive_original_folder_id = first.folder_ids[1];
    input.drive_final_folder_id = first.folder_ids[2];
  }

  std::map<std::string, std::string> ids_by_name(const QString &folder_id) const {
    std::map<std::string, std::string> ids;
    for (const auto &f : children(folder_id)) ids[f.name] = f.id;
    return ids;
  }

  // The Drive copy holds the local file's bytes and its time to the second.
  void expect_copy_of(const std::string &id, const QString &path) const {
    const auto on_drive = file(id);
    ASSERT_TRUE(on_drive) << id;
    EXPECT_EQ(emu_->drive_content(id), read(path).toStdString()) << path.toStdString();
    const auto local = file_stamp(path);
    ASSERT_TRUE(local);
    EXPECT_EQ(whole_seconds(on_drive->modified_ms), local->modified_s()) << path.toStdString();
  }

  std::size_t requests_with(const std::string &path_prefix, const std::string &method) const {
    std::size_t n = 0;
    for (const auto &r : emu_->requests_to(path_prefix)) n += r.method == method ? 1 : 0;
    return n;
  }

  static SentPhoto sent_photo(const QString &folder, const QString &name) {
    const auto stamp = file_stamp(folder + QLatin1Char('/') + name);
    return {folder, name, stamp ? stamp->size : -1, stamp ? stamp->modified_s() : -1};
  }

  static std::set<std::tuple<QString, QString, std::int64_t, std::int64_t>> as_set(
      const std::optional<std::vector<SentPhoto>> &photos) {
    std::set<std::tuple<QString, QString, std::int64_t, std::int64_t>> out;
    if (photos) {
      for (const SentPhoto &p : *photos) out.emplace(p.folder, p.name, p.size, p.modified_s);
    }
    return out;
  }

  ManualClock clock_;
  FixedAccount account_;
  std::vector<std::unique_ptr<QTemporaryDir>> dirs_;
};

TEST(UploadHelpers, NaturalOrderRateLimitsAndDurations) {
  QStringList names = {QStringLiteral("img10.jpg"),
                       QStringLiteral("img_20.jpg"),
                       QStringLiteral("img01.jpg"),
                       QStringLiteral("IMG_3.jpg"),
                       QStringLiteral("img2.jpg"),
                       QStringLiteral("img1.jpg"),
                       QStringLiteral("B.jpg"),
                       QStringLiteral("a.jpg"),
                       QStringLiteral("A.jpg"),
                       QStringLiteral("img"),
                       QStringLiteral("99999999999999999999.jpg"),
                       QStringLiteral("7.jpg")};
  sort_natural(names);
  EXPECT_EQ(names,
            (QStringList{QStringLiteral("7.jpg"), QStringLiteral("99999999999999999999.jpg"), QStringLiteral("a.jpg"),
                         QStringLiteral("A.jpg"), QStringLiteral("B.jpg"), QStringLiteral("img"),
                         QStringLiteral("img01.jpg"), QStringLiteral("img1.jpg"), QStringLiteral("img2.jpg"),
                         QStringLiteral("img10.jpg"), QStringLiteral("IMG_3.jpg"), QStringLiteral("img_20.jpg")}));

  // By status and Google's reason, never by digits: a 500 from an address
  // with "429" in its port is no rate limit, a 403 without a rate reason
  // neither.
  const struct {
    long status;
    const char *reason;
    bool limited;
  } errors[] = {
      {429, "", true},
      {429, "rateLimitExceeded", true},
      {403, "userRateLimitExceeded", true},
      {403, "rateLimitExceeded", true},
      {403, "quotaExceeded", true},
      {403, "RESOURCE_EXHAUSTED", true},
      {403, "storageQuotaExceeded", false},
      {403, "dailyLimitExceeded", false},
      {403, "forbidden", false},
      {401, "authError", false},
      {500, "backendError", false},
      {0, "", false},
  };
  for (const auto &e : errors) {
    EXPECT_EQ(is_rate_limit_error(e.status, QString::fromUtf8(e.reason)), e.limited) << e.status << " " << e.reason;
  }

  EXPECT_EQ(format_seconds(75.9), QStringLiteral("1m 15s"));
  EXPECT_EQ(format_seconds(42), QStringLiteral("42s"));
  EXPECT_EQ(format_seconds(-3), QStringLiteral("0s"));
  EXPECT_EQ(format_seconds(3600), QStringLiteral("60m 0s"));
}

TEST_F(UploaderThreadTest, UploadsTheAlbumIntoItsFolderChainAndPublishesIt) {
  UploadJobInput input = album({QStringLiteral("img10.jpg"), QStringLiteral("img2.jpg"), QStringLiteral("IMG_3.JPG"),
                                QStringLiteral("notes.txt"), QStringLiteral("skip.webp")},
                               {QStringLiteral("b.png"), QStringLiteral("a1.jpeg")});
  QDir().mkpath(input.folder_path + "/sub.jpg");  // a folder, not a photo
  const Outcome first = run(input);
  ASSERT_TRUE(first.end);
  EXPECT_TRUE(first.end->first) << first.end->second.toStdString();
  const auto album = emu_->album(input.public_id.toStdString());
  ASSERT_TRUE(album);
  const QString link = QString::fromStdString(emu_->web_base_url());
  EXPECT_TRUE(QRegularExpression(QStringLiteral("^Hoàn tất trong \\d+s • ") + QRegularExpression::escape(link) + ".*" +
                                 input.public_id + "$")
                  .match(first.end->second)
                  .hasMatch())
      << first.end->second.toStdString();

  // Kestrin / year / "Tháng m" / album / the two folders, all public.
  ASSERT_EQ(first.folder_ids.size(), 3);
  const auto album_folder = file(first.folder_ids[0].toStdString());
  ASSERT_TRUE(album_folder);
  EXPECT_EQ(album_folder->name, input.album_name.toStdString());
  const auto month = file(album_folder->parents.at(0));
  const auto year = file(month->parents.at(0));
  const auto root = file(year->parents.at(0));
  const QDate today = QDate::currentDate();
  EXPECT_EQ(month->name, QStringLiteral("Tháng %1").arg(today.month()).toStdString());
  EXPECT_EQ(year->name, std::to_string(today.year()));
  EXPECT_EQ(root->name, "Kestrin");
  EXPECT_TRUE(root->parents.empty());
  for (const auto &f : {*album_folder, *month, *year, *root}) EXPECT_TRUE(f.public_reader) << f.name;
  EXPECT_EQ(file(first.folder_ids[1].toStdString())->name, "Ảnh gốc");
  EXPECT_EQ(file(first.folder_ids[2].toStdString())->name, "Ảnh chỉnh");
  EXPECT_EQ(children(first.folder_ids[1]).size(), 3u);
  EXPECT_EQ(children(first.folder_ids[2]).size(), 2u);

  // Texts up to the first pass, then one line per file.
  ASSERT_GE(first.progress.size(), 4u);
  EXPECT_EQ(first.progress[0].percent, 0);
  EXPECT_EQ(first.progress[0].status, QStringLiteral("Đang chuẩn bị..."));
  EXPECT_EQ(first.progress[0].detail, QStringLiteral("Đang tạo cấu trúc thư mục trên Google Drive"));
  EXPECT_EQ(first.progress[1].status, QStringLiteral("Đang kiểm tra file đã có..."));
  EXPECT_EQ(first.progress[1].detail, QStringLiteral("Đọc danh sách file trên Drive một lần để tránh upload trùng"));
  EXPECT_EQ(first.progress[2].status, QStringLiteral("0/5 ảnh • 0%"));
  EXPECT_EQ(first.progress[2].detail, QStringLiteral("Bắt đầu upload..."));
  EXPECT_EQ(first.progress[3].status, QStringLiteral("Đang upload với 6 luồng"));
  EXPECT_EQ(first.progress[3].detail, QStringLiteral("Còn 5 ảnh cần xử lý"));
  EXPECT_EQ(first.progress.back().percent, 100);
  EXPECT_EQ(first.progress.back().status, QStringLiteral("5/5 ảnh • 100%"));
  const QRegularExpression line(QStringLiteral(
      "^Đang chạy 6 luồng • vừa xong (Ảnh Gốc|Ảnh Final): (.+) • upload mới (\\d) • cập nhật 0 • bỏ qua 0 • còn khoảng "
      "\\d+s$"));
  QStringList completion_order;
  for (const QString &detail : first.file_details()) {
    const auto m = line.match(detail);
    ASSERT_TRUE(m.hasMatch()) << detail.toStdString();
    EXPECT_EQ(m.captured(1) == QStringLiteral("Ảnh Final"),
              m.captured(2).startsWith(QStringLiteral("a1")) || m.captured(2) == QStringLiteral("b.png"));
    EXPECT_EQ(m.captured(3).toInt(), completion_order.size() + 1);
    completion_order << m.captured(2);
  }

  // Published: images in natural order, rows in completion order.
  EXPECT_EQ(names_of((*album)["images"]),
            (QStringList{QStringLiteral("img2.jpg"), QStringLiteral("img10.jpg"), QStringLiteral("IMG_3.JPG")}));
  EXPECT_EQ(names_of((*album)["final_images"]), (QStringList{QStringLiteral("a1.jpeg"), QStringLiteral("b.png")}));
  QStringList row_order;
  for (const auto &row : (*album)["files"]) {
    row_order << QString::fromStdString(row["file_name"].get<std::string>());
    EXPECT_EQ(row["album_id"], input.public_id.toStdString());
    EXPECT_EQ(row["kind"],
              row_order.back().startsWith(QStringLiteral("img"), Qt::CaseInsensitive) ? "original" : "final");
  }
  EXPECT_EQ(row_order, completion_order);
  const auto published_images = (*album)["images"];

  // Again with the stored ids: nothing uploaded, one listing per folder,
  // the same links published.
  emu_->clear_requests();
  input.drive_album_folder_id = first.folder_ids[0];
  input.drive_original_folder_id = first.folder_ids[1];
  input.drive_final_folder_id = first.folder_ids[2];
  const Outcome second = run(input);
  EXPECT_TRUE(second.end->first) << second.end->second.toStdString();
  EXPECT_EQ(second.folder_ids, first.folder_ids);
  EXPECT_EQ(upload_requests(), 0u);
  int listings = 0;
  for (const auto &r : emu_->requests_to("/drive/v3/files")) {
    if (r.method == "GET" && r.param("pageSize") == "1000") ++listings;
  }
  EXPECT_EQ(listings, 2);
  EXPECT_TRUE(second.file_details().last().contains(QStringLiteral("upload mới 0 • cập nhật 0 • bỏ qua ")));
  EXPECT_EQ((*emu_->album(input.public_id.toStdString()))["images"], published_images);
}

TEST_F(UploaderThreadTest, AlbumsWithoutPhotosOrWithPhotosOnlyInTheFinalFolder) {
  const UploadJobInput none = album({QStringLiteral("a.webp"), QStringLiteral("b.bmp")}, {QStringLiteral("c.tif")});
  const Outcome empty = run(none);
  EXPECT_EQ(empty.end, std::make_pair(false, QStringLiteral("Không có file ảnh để upload.")));
  EXPECT_TRUE(empty.progress.empty());
  EXPECT_TRUE(emu_->requests().empty());

  UploadJobInput missing = album({});
  missing.folder_path += QStringLiteral("/not-there");
  EXPECT_EQ(run(missing).end->second,
            QStringLiteral("Thư mục album không còn: %1").arg(QDir::toNativeSeparators(missing.folder_path)));

  const UploadJobInput finals_only = album({}, {QStringLiteral("f2.jpg"), QStringLiteral("f1.jpg")});
  const Outcome done = run(finals_only);
  EXPECT_TRUE(done.end->first) << done.end->second.toStdString();
  EXPECT_TRUE(file(done.folder_ids[1].toStdString()));  // the originals folder exists all the same
  EXPECT_TRUE(children(done.folder_ids[1]).empty());
  const auto published = *emu_->album(finals_only.public_id.toStdString());
  EXPECT_TRUE(published["images"].empty());
  EXPECT_EQ(names_of(published["final_images"]), (QStringList{QStringLiteral("f1.jpg"), QStringLiteral("f2.jpg")}));
}

TEST_F(UploaderThreadTest, RateLimitedFilesAreRetriedWithFourThreadsAfterTheFirstPass) {
  const UploadJobInput input = album(numbered(100));
  emu_->add_fault(Fault::error(429, "rateLimitExceeded").on("/upload/drive/v3/files").after(10).times(3));
  const Outcome outcome = run(input);
  EXPECT_TRUE(outcome.end->first) << outcome.end->second.toStdString();
  EXPECT_EQ(children(outcome.folder_ids[1]).size(), 100u);

  const QStringList statuses = outcome.statuses();
  const qsizetype between = statuses.indexOf(QStringLiteral("Google giới hạn tốc độ • giảm xuống 6 luồng"));
  ASSERT_GT(between, 0);
  EXPECT_EQ(statuses[between - 1], QStringLiteral("97/100 ảnh • 97%"));
  EXPECT_EQ(outcome.progress[between].percent, 97);
  EXPECT_EQ(outcome.progress[between].detail, QStringLiteral("Còn 3 ảnh sẽ thử lại với ít luồng hơn"));
  EXPECT_EQ(statuses[between + 1], QStringLiteral("Đang upload với 4 luồng"));
  EXPECT_EQ(outcome.progress[between + 1].detail, QStringLiteral("Còn 3 ảnh cần xử lý"));
  EXPECT_EQ(statuses[between + 2], QStringLiteral("98/100 ảnh • 98%"));
  EXPECT_TRUE(
      outcome.progress[between + 2].detail.startsWith(QStringLiteral("Đang chạy 4 luồng • vừa xong Ảnh Gốc: ")));
  EXPECT_TRUE(
      outcome.progress[between + 2].detail.contains(QStringLiteral(" • upload mới 1 • cập nhật 0 • bỏ qua 0 • ")));
  EXPECT_EQ(statuses.last(), QStringLiteral("100/100 ảnh • 100%"));
  EXPECT_EQ((*emu_->album(input.public_id.toStdString()))["files"].size(), 100u);
}

TEST_F(UploaderThreadTest, EndsOfRunsWithFailedFiles) {
  struct Case {
    const char *name;
    std::vector<Fault> faults;
    QString message;
    QStringList statuses;  // in this order among the run's statuses
    std::size_t on_drive;
  };
  const std::string up = "/upload/drive/v3/files";
  const std::vector<Case> cases = {
      {"rate limits in all three passes",
       {Fault::error(403, "userRateLimitExceeded").on(up).after(1)},
       QStringLiteral("Google Drive đang giới hạn upload. Còn 4 file chưa upload."),
       {QStringLiteral("Đang upload với 6 luồng"), QStringLiteral("Google giới hạn tốc độ • giảm xuống 6 luồng"),
        QStringLiteral("Đang upload với 4 luồng"), QStringLiteral("Google giới hạn tốc độ • giảm xuống 4 luồng"),
        QStringLiteral("Đang upload với 2 luồng"), QStringLiteral("Google giới hạn tốc độ • giảm xuống 2 luồng")},
       1},
      {"storage quota is no rate limit",
       {Fault::error(403, "storageQuotaExceeded").on(up).after(2)},
       QStringLiteral("Google Drive đã hết dung lượng (storageQuotaExceeded). Có 3 file upload lỗi."),
       {QStringLiteral("Đang upload với 6 luồng"), QStringLiteral("2/5 ảnh • 40%")},
       2},
      {"rate limits and other failures in one pass",
       {Fault::error(429, "rateLimitExceeded").on(up).times(2),
        Fault::error(403, "storageQuotaExceeded").on(up).times(1)},
       QStringLiteral("Google Drive đã hết dung lượng (storageQuotaExceeded). Có 1 file upload lỗi."),
       {QStringLiteral("Đang upload với 6 luồng"), QStringLiteral("Google giới hạn tốc độ • giảm xuống 6 luồng"),
        QStringLiteral("Đang upload với 4 luồng"), QStringLiteral("4/5 ảnh • 80%")},
       4},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    emu_->clear_faults();
    emu_->clear_requests();
    for (const Fault &fault : c.faults) emu_->add_fault(fault);
    const UploadJobInput input = album(numbered(5));
    const Outcome outcome = run(input);
    EXPECT_EQ(outcome.end, std::make_pair(false, c.message));
    const QStringList statuses = outcome.statuses();
    qsizetype at = 0;
    for (const QString &status : c.statuses) {
      at = statuses.indexOf(status, at);
      EXPECT_GE(at, 0) << status.toStdString();
    }
    EXPECT_LT(outcome.progress.back().percent, 100);
    EXPECT_EQ(children(outcome.folder_ids[1]).size(), c.on_drive);
    EXPECT_TRUE(emu_->requests_to("/api/").empty());
  }
}

// Google asks for exponential backoff: one wait before each later pass, for
// all of its files (about 2 s, then 8 s, with jitter), longer when a rate
// limit named its own wait. The waits pass on the test's clock.
TEST_F(UploaderThreadTest, RateLimitedPassesWaitBeforeTheNextOne) {
  const std::string up = "/upload/drive/v3/files";
  struct Case {
    const char *name;
    Fault fault;
    std::vector<std::pair<std::chrono::milliseconds, std::chrono::milliseconds>> waits;  // least, most
  };
  using std::chrono::seconds;
  const std::vector<Case> cases = {
      {"rate limits in every pass",
       Fault::error(429, "rateLimitExceeded").on(up),
       {{seconds(2), std::chrono::milliseconds(2500)}, {seconds(8), seconds(10)}}},
      {"with Retry-After",
       Fault::error(403, "userRateLimitExceeded").on(up).retry_after(seconds(45)),
       {{seconds(45), seconds(45)}, {seconds(45), seconds(45)}}},
      {"a Retry-After past the longest wait",
       Fault::error(429, "rateLimitExceeded").on(up).retry_after(seconds(9000)),
       {{MAX_RETRY_AFTER, MAX_RETRY_AFTER}, {MAX_RETRY_AFTER, MAX_RETRY_AFTER}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    emu_->clear_faults();
    emu_->add_fault(c.fault);
    const std::size_t before = clock_.sleeps().size();
    const Outcome outcome = run(album(numbered(3)));
    EXPECT_EQ(outcome.end,
              std::make_pair(false, QStringLiteral("Google Drive đang giới hạn upload. Còn 3 file chưa upload.")));
    const auto sleeps = clock_.sleeps();
    ASSERT_EQ(sleeps.size() - before, c.waits.size());
    for (std::size_t i = 0; i < c.waits.size(); ++i) {
      EXPECT_GE(sleeps[before + i], c.waits[i].first) << i;
      EXPECT_LE(sleeps[before + i], c.waits[i].second) << i;
    }
  }
  // A cancel during the wait ends the run at once.
  emu_->clear_faults();
  emu_->add_fault(Fault::error(429, "rateLimitExceeded").on(up));
  UploaderThread job(album(numbered(2)), services());
  const Outcome cancelled = run(job, [](UploaderThread &self, const QString &status) {
    if (status.startsWith(QStringLiteral("Google giới hạn tốc độ"))) self.cancel();
  });
  EXPECT_EQ(cancelled.end, std::make_pair(false, QStringLiteral("Đã hủy upload.")));
  EXPECT_FALSE(cancelled.statuses().contains(QStringLiteral("Đang upload với 4 luồng")));
}

// Failures that merely carry the digits of a rate limit in their text are
// what they are: a 500 from an address whose port holds "429", a file named
// IMG_4290.jpg that cannot be read.
TEST_F(UploaderThreadTest, DigitsInAnAddressOrAFileNameAreNoRateLimit) {
  std::unique_ptr<emulator::CloudEmulator> own;
  for (const int port : {14290, 24290, 34290, 42900, 42901, 42902, 42903, 44290, 54290}) {
    emulator::EmulatorOptions options;
    options.port = port;
    own = std::make_unique<emulator::CloudEmulator>(options);
    try {
      own->start();
      break;
    } catch (const std::exception &) {
      own.reset();
    }
  }
  ASSERT_TRUE(own) << "no free port with 429 in it";
  own->add_fault(Fault::error(500, "backendError").on("/upload/drive/v3/files"));
  UploadServices on_own = services_with(test::emulator_drive_config(*own, {}, &clock_));
  on_own.make_backend = [] { return std::unique_ptr<BackendClient>(); };
  const Outcome failed = [&] {
    UploaderThread job(album(numbered(2)), on_own);
    return run(job);
  }();
  EXPECT_EQ(failed.end, std::make_pair(false, QStringLiteral("Có 2 file upload lỗi.")));
  EXPECT_FALSE(failed.statuses().contains(QStringLiteral("Đang upload với 4 luồng")));

  const UploadJobInput input = album({QStringLiteral("IMG_4290.jpg"), QStringLiteral("IMG_4291.jpg")});
  UploaderThread job(input, services());
  const Outcome unreadable = run(job, [&](UploaderThread &, const QString &status) {
    // Listed, then gone before its upload.
    if (status == QStringLiteral("0/2 ảnh • 0%")) QFile::remove(input.folder_path + QStringLiteral("/IMG_4290.jpg"));
  });
  EXPECT_EQ(unreadable.end, std::make_pair(false, QStringLiteral("Có 1 file upload lỗi.")));
  EXPECT_FALSE(unreadable.statuses().contains(QStringLiteral("Đang upload với 4 luồng")));
}

// Faults of the real service, one class at a time: after the run with the
// fault and a second run with the stored folder ids, every Drive folder holds
// each photo once with the local file's bytes, each folder of the chain
// exists once, and the album is published with every photo.
TEST_F(UploaderThreadTest, AfterAnyDriveFaultASecondRunLeavesEveryPhotoOnDriveOnce) {
  struct Case {
    const char *name;
    std::vector<Fault> faults;
  };
  const std::string up = "/upload/drive/v3/files";
  const std::string meta = "/drive/v3/files";
  using Connection = Fault::Connection;
  const std::vector<Case> cases = {
      {"create answer lost on a fresh connection",
       {Fault::lose_answer().on(up, "POST").on_connection(Connection::Fresh)}},
      {"create answer lost on a reused connection",
       {Fault::lose_answer().on(up, "POST").on_connection(Connection::Reused).spread(0.5)}},
      {"folder create answer lost", {Fault::lose_answer().on(meta, "POST").on_connection(Connection::Reused).times(3)}},
      {"500 after the work", {Fault::error(500, "backendError").handled().on(up).spread(0.5)}},
      {"5xx on a chunk", {Fault::error(503, "backendError").on(up, "PUT").spread(0.25)}},
      {"session expired (404)", {Fault::expire_session(404).on(up, "PUT").after(3).times(1)}},
      {"session expired (410)", {Fault::expire_session(410).on(up, "PUT").after(3).times(1)}},
      {"308 without progress", {Fault::no_progress().on(up, "PUT").after(2)}},
      {"token dies before its announced end", {Fault::expire_token().on(up).after(2).times(2)}},
      {"429", {Fault::error(429, "rateLimitExceeded").on(up).spread(0.5)}},
      {"403 rate limit with Retry-After",
       {Fault::error(403, "rateLimitExceeded").on(up).retry_after(std::chrono::seconds(20)).times(4)}},
      {"403 quota", {Fault::error(403, "storageQuotaExceeded").on(up).spread(0.5)}},
      {"time-out", {Fault::hang(std::chrono::minutes(2)).on(up).times(2)}},
      {"dropped connection", {Fault::drop().on(up).spread(0.5)}},
  };
  QByteArray large(static_cast<qsizetype>(RESUMABLE_THRESHOLD + 300000), Qt::Uninitialized);
  for (qsizetype i = 0; i < large.size(); ++i) large[i] = static_cast<char>((i * 31) ^ (i >> 9));
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    emu_->clear_faults();
    for (const Fault &fault : c.faults) emu_->add_fault(fault);
    UploadJobInput input = album(numbered(6), {QStringLiteral("F_1.jpg"), QStringLiteral("F_2.jpg")});
    write(input.folder_path + QStringLiteral("/IMG_7.jpg"), large);  // a resumable upload
    // A stall limit only where the answer never comes, and one that a slow
    // answer from a loaded machine does not reach.
    HttpTimeouts timeouts;
    if (c.faults.front().kind == Fault::Kind::Hang) timeouts.stall = std::chrono::seconds(10);
    const Outcome first = run(input, timeouts);
    ASSERT_TRUE(first.end);
    ASSERT_EQ(first.folder_ids.size(), 3) << first.end->second.toStdString();

    emu_->clear_faults();
    input.drive_album_folder_id = first.folder_ids[0];
    input.drive_original_folder_id = first.folder_ids[1];
    input.drive_final_folder_id = first.folder_ids[2];
    const Outcome again = run(input);
    ASSERT_TRUE(again.end->first) << again.end->second.toStdString();

    for (const auto &[folder, local] :
         {std::pair{first.folder_ids[1], input.folder_path}, std::pair{first.folder_ids[2], input.final_folder_path}}) {
      std::map<std::string, int> names;
      for (const auto &f : children(folder)) {
        ++names[f.name];
        QFile local_file(local + QLatin1Char('/') + QString::fromStdString(f.name));
        ASSERT_TRUE(local_file.open(QIODevice::ReadOnly)) << f.name;
        EXPECT_EQ(emu_->drive_content(f.id), local_file.readAll().toStdString()) << f.name;
      }
      for (const auto &[name, count] : names) EXPECT_EQ(count, 1) << name;
    }
    EXPECT_EQ(children(first.folder_ids[1]).size(), 7u);
    EXPECT_EQ(children(first.folder_ids[2]).size(), 2u);
    // The chain: one root, one year, one month, one album folder, one of each kind.
    const auto album_folder = *file(first.folder_ids[0].toStdString());
    const auto month = *file(album_folder.parents.at(0));
    const auto year = *file(month.parents.at(0));
    EXPECT_EQ(folders_named("Kestrin", std::nullopt), 1u);
    EXPECT_EQ(folders_named(year.name, year.parents.at(0)), 1u);
    EXPECT_EQ(folders_named(month.name, month.parents.at(0)), 1u);
    EXPECT_EQ(folders_named(album_folder.name, album_folder.parents.at(0)), 1u);
    EXPECT_EQ(folders_named("Ảnh gốc", album_folder.id), 1u);
    EXPECT_EQ(folders_named("Ảnh chỉnh", album_folder.id), 1u);
    const auto published = *emu_->album(input.public_id.toStdString());
    QStringList originals = numbered(6);
    originals << QStringLiteral("IMG_7.jpg");
    EXPECT_EQ(names_of(published["images"]), originals);
    EXPECT_EQ(names_of(published["final_images"]), (QStringList{QStringLiteral("F_1.jpg"), QStringLiteral("F_2.jpg")}));
    EXPECT_EQ(published["files"].size(), 9u);
  }
}

// Sign-out and quit: a transfer in flight is cut off, not waited out, and
// the next run makes nothing twice.
TEST_F(UploaderThreadTest, AnAbortEndsTransfersInFlightAndTheNextRunMakesNothingTwice) {
  UploadJobInput input = album(numbered(4));
  input.max_workers = 2;
  // The first upload is never answered (a dead line); the hang outlasts the
  // run's own deadline, so only the abort can end it in time.
  emu_->add_fault(Fault::hang(std::chrono::seconds(300)).on("/upload/drive/v3/files").times(1));
  UploaderThread job(input, services());
  std::atomic_bool aborted{false};
  std::thread watcher([&] {
    while (emu_->requests_to("/upload/drive/v3/files").empty())
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    job.abort();
    aborted = true;
  });
  const Outcome outcome = run(job);
  watcher.join();
  EXPECT_TRUE(aborted.load());
  EXPECT_EQ(outcome.end, std::make_pair(false, QStringLiteral("Đã hủy upload.")));
  EXPECT_TRUE(emu_->requests_to("/api/").empty());

  emu_->clear_faults();
  input.drive_album_folder_id = outcome.folder_ids[0];
  input.drive_original_folder_id = outcome.folder_ids[1];
  input.drive_final_folder_id = outcome.folder_ids[2];
  const Outcome again = run(input);
  ASSERT_TRUE(again.end->first) << again.end->second.toStdString();
  std::multiset<std::string> names;
  for (const auto &f : children(outcome.folder_ids[1])) names.insert(f.name);
  EXPECT_EQ(names, (std::multiset<std::string>{"IMG_1.jpg", "IMG_2.jpg", "IMG_3.jpg", "IMG_4.jpg"}));
}

// A line on which every request takes `step` of the test's clock: the time a
// pass takes grows with the requests it sends, as on a slow connection.
class SlowLine final : public AccessTokenSource {
 public:
  SlowLine(std::shared_ptr<AccessTokenSource> inner, ManualClock &clock, std::chrono::seconds step)
      : inner_(std::move(inner)), clock_(clock), step_(step) {}
  QString access_token() override {
    clock_.advance(step_);
    ++requests_;
    return inner_->access_token();
  }
  QString renew(const QString &rejected) override { return inner_->renew(rejected); }
  int requests() const { return requests_.load(); }

 private:
  std::shared_ptr<AccessTokenSource> inner_;
  ManualClock &clock_;
  std::chrono::seconds step_;
  std::atomic_int requests_{0};
};

// Google's tokens live an hour; a pass over thousands of photos outlives
// several. Here they live 60 s and every request takes 10 s, and some die
// before their announced end: the run still succeeds, and the token is
// refreshed about once per life, not once per request.
TEST_F(UploaderThreadTest, ARunLongerThanItsTokensSucceeds) {
  const std::string client_id = "upload-test.apps.googleusercontent.com";
  const std::string client_secret = "upload-test-secret";
  emu_->register_client(client_id, client_secret);
  emu_->set_access_token_lifetime(std::chrono::seconds(60));
  // The emulator serves the whole suite: give the next test hour-long tokens.
  const std::shared_ptr<void> restore(nullptr, [](void *) { emu_->set_access_token_lifetime(std::chrono::hours(1)); });
  GoogleAuthConfig auth_config;
  auth_config.token_uri = QString::fromStdString(emu_->token_uri());
  auth_config.client_secret_b64 = QString::fromStdString(emu_->client_config_b64(client_id, client_secret));
  auth_config.clock = &clock_;
  GoogleCredentials signed_in;
  signed_in.refresh_token = QString::fromStdString(emu_->mint_refresh_token(client_id));
  signed_in.client_id = QString::fromStdString(client_id);
  signed_in.scopes = SCOPES;
  std::mutex held_mutex;
  // Refreshed at the emulator's token endpoint; the credential store is the
  // sign-in tests' business (tests/signin).
  auto refreshed = std::make_shared<SharedAccessToken>(
      [&](const QString &) {
        const std::lock_guard lock(held_mutex);
        signed_in = GoogleAuth(auth_config).refresh(signed_in);
        return signed_in;
      },
      clock_);

  const std::string up = "/upload/drive/v3/files";
  const struct {
    const char *name;
    std::vector<Fault> faults;
  } cases[] = {
      {"tokens that live their announced life", {}},
      {"tokens that die before it",
       {Fault::expire_token().on(up).after(3).times(1), Fault::expire_token().on(up).after(20).times(1)}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    emu_->clear_faults();
    emu_->clear_requests();
    for (const Fault &fault : c.faults) emu_->add_fault(fault);
    auto line = std::make_shared<SlowLine>(refreshed, clock_, std::chrono::seconds(10));
    DriveConfig config = test::emulator_drive_config(*emu_, {}, &clock_);
    config.tokens = line;
    const int loads_before = refreshed->loads();
    const auto start = clock_.now();
    const UploadJobInput input = album(numbered(30));
    UploaderThread job(input, services_with(config));
    const Outcome outcome = run(job);
    ASSERT_TRUE(outcome.end->first) << outcome.end->second.toStdString();
    EXPECT_EQ(children(outcome.folder_ids[1]).size(), 30u);
    const double lives = std::chrono::duration<double>(clock_.now() - start).count() / 60.0;
    const int refreshes = refreshed->loads() - loads_before;
    EXPECT_EQ(static_cast<std::size_t>(refreshes), emu_->requests_to("/token").size());
    // A new token when the held one has 6 s (a tenth of its life) left, and
    // one for each that died early. Threads that wait for a refresh move the
    // clock on meanwhile, so a token may serve a little longer than 54 s.
    EXPECT_GE(refreshes, static_cast<int>(lives / 2));
    EXPECT_LE(refreshes, static_cast<int>(lives * 60 / 54) + 2 + static_cast<int>(c.faults.size()));
    EXPECT_LT(refreshes * 3, line->requests()) << "not one per request";
  }
}

// Google refuses the refresh token in the middle of a pass: the sign-in has
// ended, and the run says so rather than "Có … file upload lỗi.".
TEST_F(UploaderThreadTest, ASignInThatEndsMidPassEndsTheRunWithItsText) {
  std::atomic_int loads{0};
  DriveConfig config = test::emulator_drive_config(*emu_, {}, &clock_);
  config.tokens = std::make_shared<SharedAccessToken>(
      [&](const QString &) {
        if (loads++ > 0) throw SignInRequiredError("Phiên đăng nhập Google đã hết hạn hoặc bị thu hồi.");
        GoogleCredentials creds;
        creds.token = QString::fromStdString(emu_->mint_access_token());
        return creds;
      },
      clock_);
  emu_->add_fault(Fault::expire_token().on("/upload/drive/v3/files").after(2).times(1));
  UploaderThread job(album(numbered(8)), services_with(config));
  const Outcome outcome = run(job);
  EXPECT_EQ(outcome.end,
            std::make_pair(false, QStringLiteral("Lỗi: Phiên đăng nhập Google đã hết hạn hoặc bị thu hồi.")));
  EXPECT_FALSE(outcome.statuses().contains(QStringLiteral("Đang upload với 4 luồng")));
  EXPECT_TRUE(emu_->requests_to("/api/").empty());
}

TEST_F(UploaderThreadTest, CancelWhileQueuedOrInTheMiddleOfAPass) {
  {
    const UploadJobInput input = album(numbered(5));
    UploaderThread job(input, services());
    job.cancel();
    const Outcome outcome = run(job);
    EXPECT_EQ(outcome.end, std::make_pair(false, QStringLiteral("Đã hủy upload.")));
    EXPECT_EQ(outcome.folder_ids.size(), 3);  // the chain is still built and reported
    EXPECT_EQ(upload_requests(), 0u);
    EXPECT_TRUE(emu_->requests_to("/api/").empty());
  }
  {
    emu_->clear_requests();
    UploadJobInput input = album(numbered(40));
    input.max_workers = 2;
    // The first upload goes through; every later one waits at the gate, so
    // when the first file is reported each thread is inside exactly one
    // upload and nothing else can start before the cancel.
    emu_->add_fault(Fault::gate().on("/upload/drive/v3/files").after(1));
    UploaderThread job(input, services());
    bool both_under_way = false;
    const Outcome outcome = run(job, [&](UploaderThread &self, const QString &status) {
      if (!status.startsWith(QStringLiteral("1/"))) return;
      both_under_way = emu_->wait_for_held(2, test::PATIENCE);
      self.cancel();
      emu_->open_gates();
    });
    EXPECT_TRUE(both_under_way);
    EXPECT_EQ(outcome.end, std::make_pair(false, QStringLiteral("Đã hủy upload.")));
    // The first file and the two under way when cancelled; none started after.
    EXPECT_EQ(upload_requests(), 3u);
    EXPECT_GE(children(outcome.folder_ids[1]).size(), 1u);
    EXPECT_LE(children(outcome.folder_ids[1]).size(), 3u);
    EXPECT_EQ(outcome.statuses().last(), QStringLiteral("1/40 ảnh • 2%"));
    EXPECT_TRUE(emu_->requests_to("/api/").empty());
  }
}

TEST_F(UploaderThreadTest, FailuresOutsideThePassesEndWithTheirError) {
  struct Case {
    const char *name;
    std::function<void(UploadServices &)> setup;
    const char *words;
  };
  const std::vector<Case> cases = {
      {"no sign-in",
       [](UploadServices &s) {
         s.make_drive = []() -> std::unique_ptr<DriveClient> { throw std::runtime_error("sign-in refused"); };
       },
       "Lỗi: sign-in refused"},
      {"folder chain",
       [this](UploadServices &) { emu_->add_fault(Fault::error(500, "backendError").on("/drive/v3/files", "GET")); },
       "Lỗi: HTTP 500 from GET "},
      {"listing",
       [this](UploadServices &) { emu_->add_fault(Fault::malformed().on("/drive/v3/files", "GET").after(6)); },
       "Lỗi: Drive answer to GET "},
      {"publish",
       [this](UploadServices &) { emu_->add_fault(Fault::error(500, "backendError").on("/api/replace-album-files")); },
       "Lỗi: HTTP 500 from POST "},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    emu_->clear_faults();
    UploadServices s = services();
    c.setup(s);
    UploaderThread job(album(numbered(2)), std::move(s));
    const Outcome outcome = run(job);
    ASSERT_TRUE(outcome.end);
    EXPECT_FALSE(outcome.end->first);
    EXPECT_TRUE(outcome.end->second.startsWith(QString::fromUtf8(c.words))) << outcome.end->second.toStdString();
  }
}

}  // namespace

// Bytes behind a published link, fetched from the emulator's web host.
// (helper inside the fixture)

// Two albums, uploaded one after the other without stored folder ids: each
// gets a Drive folder of its own, marked as its own, and its published links
// serve its own bytes, whatever name or file names it shares with the other.
TEST_F(UploaderThreadTest, EachAlbumPublishesItsOwnBytesWhateverItSharesWithAnother) {
  struct Case {
    const char *what;
    bool same_name;
    bool same_file_names;
  };
  const Case cases[] = {
      {"same name, same file names, other bytes", true, true},
      {"same name, other file names", true, false},
      {"other names", false, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const UploadJobInput first = album(numbered(5));
    UploadJobInput second =
        album(numbered(5, c.same_file_names ? QStringLiteral("IMG_%1.jpg") : QStringLiteral("DSC_%1.jpg")));
    other_bytes(second);
    if (c.same_name) second.album_name = first.album_name;

    const Outcome a = run(first);
    const Outcome b = run(second);
    ASSERT_TRUE(a.end && a.end->first) << a.end->second.toStdString();
    ASSERT_TRUE(b.end && b.end->first) << b.end->second.toStdString();
    EXPECT_NE(a.folder_ids[0], b.folder_ids[0]);
    using Pair = std::pair<const UploadJobInput *, const Outcome *>;
    for (const auto &[input, outcome] : {Pair{&first, &a}, Pair{&second, &b}}) {
      expect_published_bytes(*input);
      EXPECT_EQ(file(outcome->folder_ids[0].toStdString())->app_properties.at("kestrin_album"),
                input->public_id.toStdString());
    }
    // Without stored ids again: each finds its own folder by its mark.
    emu_->clear_requests();
    const Outcome again = run(second);
    EXPECT_EQ(again.folder_ids, b.folder_ids);
    EXPECT_EQ(upload_requests(), 0u);
    expect_published_bytes(second);
  }
}

// Catalogs an earlier version left behind hold one album folder id for two
// albums of one name, the folder unmarked. Each album keeps that folder only
// when it holds nothing but that album's photos; otherwise it gets a new,
// marked one. A folder marked as another album's is never taken.
TEST_F(UploaderThreadTest, AFolderTwoAlbumsShareStaysOnlyWithTheAlbumWhosePhotosItHolds) {
  struct Case {
    const char *what;
    bool same_file_names;   // the second album's photos were all "already there"
    bool marked_for_first;  // a folder this version made for the first album
    bool first_keeps;
  };
  const Case cases[] = {
      {"same file names, other bytes", true, false, true},
      {"other file names: the folder holds both albums' photos", false, false, false},
      {"the first album's marked folder", true, true, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    UploadJobInput first = album(numbered(3));
    UploadJobInput second =
        album(numbered(3, c.same_file_names ? QStringLiteral("IMG_%1.jpg") : QStringLiteral("DSC_%1.jpg")));
    other_bytes(second);
    second.album_name = first.album_name;
    QStringList shared;
    if (c.marked_for_first) {
      const Outcome made = run(first);
      ASSERT_TRUE(made.end && made.end->first);
      shared = made.folder_ids;
    } else {
      // As the earlier version left it: a public folder found by name by
      // both albums, the second album's photos sent only where their names
      // were new.
      const auto drive = get_drive_service(test::emulator_drive_config(*emu_, {}, &clock_));
      const QString folder = get_or_create_folder(*drive, first.album_name);
      shared = {folder, get_or_create_folder(*drive, first.original_folder_name, folder),
                get_or_create_folder(*drive, first.edited_folder_name, folder)};
      for (const UploadJobInput *input : {&first, &second}) {
        if (input == &second && c.same_file_names) continue;
        for (const QString &name : QDir(input->folder_path).entryList(QDir::Files)) {
          upload_file(*drive, input->folder_path + "/" + name, shared[1]);
        }
      }
    }
    for (UploadJobInput *input : {&first, &second}) {
      input->drive_album_folder_id = shared[0];
      input->drive_original_folder_id = shared[1];
      input->drive_final_folder_id = shared[2];
      input->drive_album_folder_shared = true;
    }

    // The second album goes first: the order must not matter.
    const Outcome b = run(second);
    const Outcome a = run(first);
    ASSERT_TRUE(a.end && a.end->first) << a.end->second.toStdString();
    ASSERT_TRUE(b.end && b.end->first) << b.end->second.toStdString();
    EXPECT_NE(b.folder_ids[0], shared[0]);
    EXPECT_EQ(a.folder_ids[0] == shared[0], c.first_keeps);
    EXPECT_NE(a.folder_ids[0], b.folder_ids[0]);
    EXPECT_EQ(file(b.folder_ids[0].toStdString())->app_properties.at("kestrin_album"), second.public_id.toStdString());
    expect_published_bytes(first);
    expect_published_bytes(second);
  }
}

// Empty and unreadable photos and links out of the album are neither sent
// nor published; the end says how many of each kind, and the job keeps the
// list for the card.
TEST_F(UploaderThreadTest, PhotosThatCannotBeSentAreNamedAndNeverPublished) {
  const UploadJobInput input = album(numbered(3));
  write(input.folder_path + "/empty.jpg", "");
  ASSERT_EQ(::mkfifo(native_path_bytes(input.folder_path + "/pipe.jpg").constData(), 0600), 0);
  const QString outside = dirs_.back()->path() + "/id_rsa";
  write(outside, "secret key");
  ASSERT_TRUE(QFile::link(outside, input.folder_path + "/key.jpg"));
  UploaderThread job(input, services());
  const Outcome outcome = run(job);
  ASSERT_TRUE(outcome.end);
  EXPECT_TRUE(outcome.end->first) << outcome.end->second.toStdString();
  EXPECT_TRUE(QRegularExpression(QStringLiteral("^Hoàn tất trong \\d+s • Không gửi được: 1 ảnh rỗng, 1 ảnh không "
                                                "đọc được, 1 liên kết ra ngoài album • http"))
                  .match(outcome.end->second)
                  .hasMatch())
      << outcome.end->second.toStdString();
  const auto published = *emu_->album(input.public_id.toStdString());
  EXPECT_EQ(names_of(published["images"]), numbered(3));
  EXPECT_EQ(published["files"].size(), 3u);
  EXPECT_EQ(children(outcome.folder_ids[1]).size(), 3u);
  const auto unsendable = job.unsendable();
  ASSERT_TRUE(unsendable);
  EXPECT_EQ(describe_unsendable(*unsendable),
            QStringLiteral("1 ảnh rỗng, 1 ảnh không đọc được, 1 liên kết ra ngoài album"));

  // Nothing that can be sent: nothing is sent at all.
  emu_->clear_requests();
  const UploadJobInput only_empty = album({});
  write(only_empty.folder_path + "/a.jpg", "");
  EXPECT_EQ(run(only_empty).end,
            std::make_pair(false, QStringLiteral("Không có file ảnh để upload. Không gửi được: 1 ảnh rỗng.")));
  EXPECT_TRUE(emu_->requests().empty());
}

// A failed run names what the photographer can act on, and tells the card
// whether an answer came.
TEST_F(UploaderThreadTest, FailureTextsNameTheCause) {
  const std::string up = "/upload/drive/v3/files";

  // The album folder renamed while the first pass starts.
  {
    const UploadJobInput input = album(numbered(4));
    UploaderThread job(input, services());
    const Outcome outcome = run(job, [&](UploaderThread &, const QString &status) {
      if (status == QStringLiteral("Đang upload với 6 luồng")) {
        QDir().rename(input.folder_path, input.folder_path + "-renamed");
      }
    });
    EXPECT_EQ(
        outcome.end,
        std::make_pair(false,
                       QStringLiteral("Thư mục album không còn: %1").arg(QDir::toNativeSeparators(input.folder_path))));
  }
  // Drive full.
  {
    emu_->add_fault(Fault::error(403, "storageQuotaExceeded").on(up));
    UploaderThread job(album(numbered(2)), services());
    const Outcome outcome = run(job);
    emu_->clear_faults();
    EXPECT_EQ(outcome.end->second,
              QStringLiteral("Google Drive đã hết dung lượng (storageQuotaExceeded). Có 2 file upload lỗi."));
    EXPECT_EQ(job.failure().status, 403);
    EXPECT_EQ(job.failure().reason, QStringLiteral("storageQuotaExceeded"));
    EXPECT_FALSE(job.failure().no_answer);
  }
  // The connection lost for every upload: no answer came.
  {
    emu_->add_fault(Fault::drop().on(up));
    UploaderThread job(album(numbered(2)), services());
    const Outcome outcome = run(job);
    emu_->clear_faults();
    EXPECT_TRUE(outcome.end->second.startsWith(QStringLiteral("Mất kết nối mạng. Có 2 file upload lỗi. (")))
        << outcome.end->second.toStdString();
    EXPECT_TRUE(outcome.end->second.contains(QString::fromStdString(emu_->drive_upload_api())));
    EXPECT_TRUE(job.failure().no_answer);
  }
  // An answer that refuses the folder chain is no lost connection.
  {
    emu_->add_fault(Fault::error(500, "backendError").on("/drive/v3/files", "GET"));
    UploaderThread job(album(numbered(1)), services());
    run(job);
    emu_->clear_faults();
    EXPECT_EQ(job.failure().status, 500);
    EXPECT_FALSE(job.failure().no_answer);
  }
}

// Re-exports under the same names reach the client: the Drive copy is
// replaced in place (same id, so every link, published list and like stays
// valid), a photo deleted locally stays on Drive but leaves the list, and an
// album that did not change sends no content at all.
TEST_F(UploaderThreadTest, AChangedPhotoReplacesItsDriveCopyInPlace) {
  UploadJobInput input = album(numbered(3), {QStringLiteral("F_1.jpg"), QStringLiteral("F_2.jpg")});
  write(input.folder_path + QStringLiteral("/IMG_4.jpg"), pattern(RESUMABLE_THRESHOLD + 300000, 1));
  const Outcome first = run(input);
  ASSERT_TRUE(first.end->first) << first.end->second.toStdString();
  keep_folders(input, first);
  const auto originals_before = ids_by_name(first.folder_ids[1]);
  const auto finals_before = ids_by_name(first.folder_ids[2]);
  const auto published_before = *emu_->album(input.public_id.toStdString());

  // A retouched final (other size), an original of the same size with other
  // bytes, a large one exported again (resumable), and one deleted.
  reexport(input.final_folder_path + QStringLiteral("/F_1.jpg"), "final F_1.jpg, retouched", 1700000000);
  reexport(input.folder_path + QStringLiteral("/IMG_2.jpg"), "img_2.JPG", 1700000100);
  reexport(input.folder_path + QStringLiteral("/IMG_4.jpg"), pattern(RESUMABLE_THRESHOLD + 400000, 2), 1700000200);
  ASSERT_TRUE(QFile::remove(input.folder_path + QStringLiteral("/IMG_3.jpg")));

  emu_->clear_requests();
  UploaderThread job(input, services());
  const Outcome second = run(job);
  ASSERT_TRUE(second.end->first) << second.end->second.toStdString();
  EXPECT_TRUE(second.end->second.contains(QStringLiteral(" • cập nhật 3 ảnh • "))) << second.end->second.toStdString();
  EXPECT_TRUE(second.file_details().last().contains(QStringLiteral("upload mới 0 • cập nhật 3 • bỏ qua 2 • ")));
  // Nothing made: every name keeps its id, the deleted photo included.
  EXPECT_EQ(ids_by_name(first.folder_ids[1]), originals_before);
  EXPECT_EQ(ids_by_name(first.folder_ids[2]), finals_before);
  for (const QString &name : {QStringLiteral("IMG_1.jpg"), QStringLiteral("IMG_2.jpg"), QStringLiteral("IMG_4.jpg")}) {
    expect_copy_of(originals_before.at(name.toStdString()), input.folder_path + QLatin1Char('/') + name);
  }
  expect_copy_of(finals_before.at("F_1.jpg"), input.final_folder_path + QStringLiteral("/F_1.jpg"));
  EXPECT_EQ(emu_->drive_content(originals_before.at("IMG_3.jpg")), "IMG_3.jpg");
  // Content went only to the three replaced files, by their ids.
  EXPECT_EQ(requests_with("/upload/drive/v3/files", "POST"), 0u);
  std::set<std::string> replaced;
  for (const auto &r : emu_->requests_to("/upload/drive/v3/files/")) {
    if (r.method == "PATCH") replaced.insert(r.path.substr(std::string("/upload/drive/v3/files/").size()));
  }
  EXPECT_EQ(replaced, (std::set<std::string>{originals_before.at("IMG_2.jpg"), originals_before.at("IMG_4.jpg"),
                                             finals_before.at("F_1.jpg")}));
  // The same links, without the deleted photo.
  const auto published = *emu_->album(input.public_id.toStdString());
  nlohmann::json images_kept = nlohmann::json::array();
  for (const auto &link : published_before["images"]) {
    if (test::id_of_link(QString::fromStdString(link.get<std::string>())) != originals_before.at("IMG_3.jpg")) {
      images_kept.push_back(link);
    }
  }
  EXPECT_EQ(published["images"], images_kept);
  EXPECT_EQ(published["final_images"], published_before["final_images"]);
  EXPECT_EQ(published["files"].size(), 5u);
  expect_published_bytes(input);

  // As it now is locally: every photo the run left on Drive.
  std::vector<SentPhoto> expected;
  for (const QString &name : {QStringLiteral("IMG_1.jpg"), QStringLiteral("IMG_2.jpg"), QStringLiteral("IMG_4.jpg")}) {
    expected.push_back(sent_photo(input.folder_path, name));
  }
  for (const QString &name : {QStringLiteral("F_1.jpg"), QStringLiteral("F_2.jpg")}) {
    expected.push_back(sent_photo(input.final_folder_path, name));
  }
  EXPECT_EQ(as_set(job.sent()), as_set(expected));
  EXPECT_EQ(job.sent()->size(), 5u);

  // Nothing changed since: the listings, and no request to change any file.
  emu_->clear_requests();
  const Outcome third = run(input);
  ASSERT_TRUE(third.end->first) << third.end->second.toStdString();
  EXPECT_FALSE(third.end->second.contains(QStringLiteral("cập nhật")));
  EXPECT_TRUE(emu_->requests_to("/upload/").empty());
  EXPECT_EQ(requests_with("/drive/v3/files", "PATCH"), 0u);
}

// Albums uploaded before Drive was given the photos' times carry the time of
// that upload: the bytes tell the same photo, which then gets its time once
// and is never sent again; one that did change is replaced.
TEST_F(UploaderThreadTest, PhotosUploadedBeforeTheirTimeWentWithThemAreNotSentAgain) {
  UploadJobInput input = album(numbered(3));
  const Outcome first = run(input);
  ASSERT_TRUE(first.end->first) << first.end->second.toStdString();
  keep_folders(input, first);
  const auto ids = ids_by_name(first.folder_ids[1]);
  {
    const auto drive = get_drive_service(test::emulator_drive_config(*emu_));
    for (const auto &[name, id] : ids) {
      const auto local = file_stamp(input.folder_path + QLatin1Char('/') + QString::fromStdString(name));
      set_modified_time(*drive, QString::fromStdString(id), local->modified_ms + 5 * 3600 * 1000);
    }
  }
  // Re-exported after that upload with the same size.
  reexport(input.folder_path + QStringLiteral("/IMG_3.jpg"), "img_3.JPG", 1700000300);

  emu_->clear_requests();
  const Outcome second = run(input);
  ASSERT_TRUE(second.end->first) << second.end->second.toStdString();
  EXPECT_TRUE(second.end->second.contains(QStringLiteral(" • cập nhật 1 ảnh • "))) << second.end->second.toStdString();
  EXPECT_EQ(requests_with("/upload/drive/v3/files/" + ids.at("IMG_3.jpg"), "PATCH"), 1u);
  EXPECT_EQ(requests_with("/upload/", "PATCH") + requests_with("/upload/", "POST"), 1u);
  EXPECT_EQ(requests_with("/drive/v3/files/" + ids.at("IMG_1.jpg"), "PATCH"), 1u);
  EXPECT_EQ(requests_with("/drive/v3/files/" + ids.at("IMG_2.jpg"), "PATCH"), 1u);
  EXPECT_EQ(ids_by_name(first.folder_ids[1]), ids);
  for (const auto &[name, id] : ids)
    expect_copy_of(id, input.folder_path + QLatin1Char('/') + QString::fromStdString(name));

  emu_->clear_requests();
  ASSERT_TRUE(run(input).end->first);
  EXPECT_TRUE(emu_->requests_to("/upload/").empty());
  EXPECT_EQ(requests_with("/drive/v3/files", "PATCH"), 0u);
}

// A replacement holds against the transport's faults as a create does: it is
// safe to repeat (same id, same bytes), so every fault ends with the file
// once, its new bytes, its id.
TEST_F(UploaderThreadTest, AReplacementUnderTransportFaultsLeavesTheFileOnceWithItsNewBytes) {
  struct Case {
    const char *name;
    Fault fault;
  };
  const std::string up = "/upload/drive/v3/files";
  const std::vector<Case> cases = {
      {"answer lost after the work", Fault::lose_answer().on(up, "PATCH").times(2)},
      {"500 after the work", Fault::error(500, "backendError").handled().on(up, "PATCH").times(2)},
      {"503 before the work", Fault::error(503, "backendError").on(up, "PATCH").times(2)},
      {"token dies before its announced end", Fault::expire_token().on(up, "PATCH").times(1)},
      {"rate limit", Fault::error(429, "rateLimitExceeded").on(up, "PATCH").times(2)},
      {"resumable: a chunk's answer lost", Fault::lose_answer().on(up, "PUT").after(3).times(1)},
      {"resumable: 503 on a chunk", Fault::error(503, "backendError").on(up, "PUT").after(2).times(2)},
      {"resumable: session expired", Fault::expire_session(404).on(up, "PUT").after(3).times(1)},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    emu_->clear_faults();
    UploadJobInput input = album({QStringLiteral("IMG_1.jpg")});
    write(input.folder_path + QStringLiteral("/IMG_2.jpg"), pattern(RESUMABLE_THRESHOLD + 300000, 3));
    const Outcome first = run(input);
    ASSERT_TRUE(first.end->first) << first.end->second.toStdString();
    keep_folders(input, first);
    const auto ids = ids_by_name(first.folder_ids[1]);
    reexport(input.folder_path + QStringLiteral("/IMG_1.jpg"), "IMG_1.jpg, retouched", 1700000400);
    reexport(input.folder_path + QStringLiteral("/IMG_2.jpg"), pattern(RESUMABLE_THRESHOLD + 700000, 4), 1700000500);

    emu_->add_fault(c.fault);
    UploaderThread job(input, services());
    const Outcome second = run(job);
    ASSERT_TRUE(second.end->first) << second.end->second.toStdString();
    EXPECT_TRUE(second.end->second.contains(QStringLiteral(" • cập nhật 2 ảnh • ")))
        << second.end->second.toStdString();
    EXPECT_EQ(ids_by_name(first.folder_ids[1]), ids);
    for (const auto &[name, id] : ids) {
      expect_copy_of(id, input.folder_path + QLatin1Char('/') + QString::fromStdString(name));
    }
    EXPECT_EQ(job.sent()->size(), 2u);
  }
}

// What a run reports as sent: the photos it knows to be on Drive as they are
// locally, also when the run fails; not one that changed while it was sent,
// nor one that failed, nor one that cannot be sent.
TEST_F(UploaderThreadTest, SentHoldsWhatTheRunKnowsToBeOnDriveAsItIsLocally) {
  UploadJobInput input = album(numbered(4));
  write(input.folder_path + QStringLiteral("/EMPTY.jpg"), QByteArray());
  input.max_workers = 1;  // in natural order: IMG_1 first, IMG_3 third
  const std::string up = "/upload/drive/v3/files";
  emu_->add_fault(Fault::gate().on(up, "POST").times(1));
  emu_->add_fault(Fault::error(400, "badRequest").on(up, "POST").after(1).times(1));
  UploaderThread job(input, services());
  std::thread exporter([&] {
    // IMG_1 is rewritten while its upload is on the way.
    if (emu_->wait_for_held(1, test::PATIENCE)) {
      reexport(input.folder_path + QStringLiteral("/IMG_1.jpg"), "IMG_1.jpg exported again", 1700000600);
    }
    emu_->open_gates();
  });
  const Outcome first = run(job);
  exporter.join();
  EXPECT_EQ(first.end, std::make_pair(false, QStringLiteral("Có 1 file upload lỗi.")));
  EXPECT_EQ(as_set(job.sent()),
            as_set(std::vector<SentPhoto>{sent_photo(input.folder_path, QStringLiteral("IMG_2.jpg")),
                                          sent_photo(input.folder_path, QStringLiteral("IMG_4.jpg"))}));

  // The next run replaces what changed and sends what failed.
  emu_->clear_faults();
  keep_folders(input, first);
  UploaderThread again(input, services());
  const Outcome second = run(again);
  ASSERT_TRUE(second.end->first) << second.end->second.toStdString();
  EXPECT_TRUE(second.end->second.contains(QStringLiteral(" • cập nhật 1 ảnh • "))) << second.end->second.toStdString();
  std::vector<SentPhoto> all;
  for (const QString &name : numbered(4)) all.push_back(sent_photo(input.folder_path, name));
  EXPECT_EQ(as_set(again.sent()), as_set(all));
  const auto ids = ids_by_name(first.folder_ids[1]);
  EXPECT_EQ(ids.size(), 4u);
  for (const auto &[name, id] : ids)
    expect_copy_of(id, input.folder_path + QLatin1Char('/') + QString::fromStdString(name));
}
