// The album upload job against the emulator over loopback, with 6 threads:
// its throughput against plain parallel libcurl requests sending the same
// files in the same run, with 60 ms added to every answer (Google's typical
// round trip), the uploading process's peak resident memory, and a second
// upload of an album that is already on Drive. The CPU time each process
// spends on either side is reported too: on a shared machine it is steadier
// than the wall-clock ratio, and it shows which side costs what. Last, a pass
// of 500 photos that outlives its 60-second tokens several times: every photo
// once, no failure, and how many times the token was refreshed.
//
// The emulator keeps every uploaded byte in memory, so it runs in a child
// process forked before any thread starts: the peak resident memory reported
// is the uploader's alone. The child answers a few commands on a pipe.
#include "cloud_emulator.h"
#include "core/cloud/access_token_source.h"
#include "core/cloud/backend_client.h"
#include "core/cloud/credential_store.h"
#include "core/cloud/google_account.h"
#include "core/cloud/google_auth.h"
#include "core/net/http_client.h"
#include "core/paths/native_path.h"
#include "core/upload/uploader_thread.h"
#include "core/upload/web_resync.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTimeZone>

#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

namespace {

using namespace kestrin;

// ---- the emulator's process ----

struct Pipes {
  int to_child[2];
  int from_child[2];
};

std::string read_line(int fd) {
  std::string line;
  char c = 0;
  while (::read(fd, &c, 1) == 1 && c != '\n') line += c;
  return line;
}

// User and system CPU seconds this process has used so far.
double cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval &t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

void write_line(int fd, const std::string &line) {
  const std::string out = line + "\n";
  if (::write(fd, out.data(), out.size()) != static_cast<ssize_t>(out.size())) std::perror("write");
}

[[noreturn]] void serve(int in, int out) {
  emulator::CloudEmulator emu;
  emu.start();
  write_line(out, emu.base_url() + " " + emu.mint_access_token() + " " + emu.api_secret());
  for (;;) {
    std::istringstream command(read_line(in));
    std::string word;
    command >> word;
    if (word == "requests") {
      // Drive requests since the last "clear": listings, other metadata, uploads.
      int listings = 0;
      int metadata = 0;
      int uploads = 0;
      for (const auto &r : emu.requests()) {
        if (r.path.rfind("/upload/", 0) == 0)
          ++uploads;
        else if (r.path == "/drive/v3/files" && r.method == "GET" && r.param("pageSize") == "1000")
          ++listings;
        else if (r.path.rfind("/drive/", 0) == 0)
          ++metadata;
      }
      write_line(out, std::to_string(listings) + " " + std::to_string(metadata) + " " + std::to_string(uploads));
    } else if (word == "cpu") {
      write_line(out, std::to_string(cpu_seconds()));
    } else if (word == "clear") {
      emu.clear_requests();
      write_line(out, "ok");
    } else if (word == "delay") {
      // "delay <every answer ms> <upload answers ms>": added before the
      // emulator answers; the upload delay stands for a slow line.
      long every = 0;
      long uploads = 0;
      command >> every >> uploads;
      emu.clear_faults();
      if (uploads > 0) {
        emu.add_fault(emulator::Fault::slow(std::chrono::milliseconds(every + uploads)).on("/upload/drive/v3/files"));
      }
      if (every > 0) emu.add_fault(emulator::Fault::slow(std::chrono::milliseconds(every)));
      write_line(out, "ok");
    } else if (word == "signin") {
      // "signin <token life s>": a registered client and a refresh token.
      long life = 3600;
      command >> life;
      emu.register_client("bench.apps.googleusercontent.com", "bench-secret");
      emu.set_access_token_lifetime(std::chrono::seconds(life));
      write_line(out, emu.client_config_b64("bench.apps.googleusercontent.com", "bench-secret") + " " +
                          emu.mint_refresh_token("bench.apps.googleusercontent.com"));
    } else if (word == "tokens") {
      write_line(out, std::to_string(emu.requests_to("/token").size()));
    } else if (word == "folder") {
      // "folder <id>": the files in it and how many distinct names they have.
      std::string folder;
      command >> folder;
      std::size_t files = 0;
      std::set<std::string> names;
      for (const auto &f : emu.drive_files()) {
        if (f.trashed || f.parents != std::vector<std::string>{folder}) continue;
        ++files;
        names.insert(f.name);
      }
      write_line(out, std::to_string(files) + " " + std::to_string(names.size()));
    } else if (word == "published") {
      // "published <album id>": its images, how many distinct ones, and
      // whether the names behind them are in natural order (1 or 0).
      std::string album_id;
      command >> album_id;
      std::map<std::string, QString> names;
      for (const auto &f : emu.drive_files()) names[f.id] = QString::fromStdString(f.name);
      const auto published = emu.album(album_id);
      std::set<std::string> distinct;
      bool ordered = true;
      QString previous;
      std::size_t count = 0;
      if (published) {
        for (const auto &link : (*published)["images"]) {
          const std::string url = link.get<std::string>();
          const std::size_t at = url.find("id=") + 3;
          const std::string id = url.substr(at, url.find('&', at) - at);
          const QString name = names[id];
          if (count > 0 && kestrin::natural_less(name, previous)) ordered = false;
          previous = name;
          distinct.insert(id);
          ++count;
        }
      }
      write_line(out, std::to_string(count) + " " + std::to_string(distinct.size()) + " " + (ordered ? "1" : "0"));
    } else {
      std::_Exit(0);  // "quit" or the parent is gone
    }
  }
}

struct Remote {
  int in = -1, out = -1;
  pid_t pid = -1;
  std::string base, token, secret;

  std::string ask(const std::string &command) const {
    write_line(out, command);
    return read_line(in);
  }
};

Remote &remote() {
  static Remote instance;
  return instance;
}

// ---- fixtures ----

class FixedAccount final : public GoogleAccount {
 public:
  QString email() override { return QStringLiteral("bench@example.com"); }
};

FixedAccount &account() {
  static FixedAccount instance;
  return instance;
}

DriveConfig drive_config() {
  const Remote &r = remote();
  DriveConfig config;
  config.api_base = QString::fromStdString(r.base + "/drive/v3");
  config.upload_base = QString::fromStdString(r.base + "/upload/drive/v3");
  config.web_host = QString::fromStdString(r.base);
  const QString token = QString::fromStdString(r.token);
  config.credentials = [token] {
    GoogleCredentials creds;
    creds.token = token;
    return creds;
  };
  return config;
}

UploadServices services() {
  UploadServices s;
  const DriveConfig config = drive_config();
  s.make_drive = [config] { return get_drive_service(config); };
  s.make_backend = [] {
    const Remote &r = remote();
    return std::make_unique<BackendClient>(QString::fromStdString(r.base + "/api"), QString::fromStdString(r.base),
                                           QString::fromStdString(r.secret), account());
  };
  return s;
}

// An album folder of `count` files of `size` bytes, made once per size.
struct Album {
  QTemporaryDir dir;
  QStringList paths;
};

const Album &album(int count, qint64 size) {
  static std::map<std::pair<int, qint64>, std::unique_ptr<Album>> albums;
  auto &slot = albums[{count, size}];
  if (!slot) {
    slot = std::make_unique<Album>();
    QByteArray bytes(size, Qt::Uninitialized);
    for (qint64 i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7919) >> 3);
    for (int i = 1; i <= count; ++i) {
      const QString path = slot->dir.filePath(QStringLiteral("IMG_%1.jpg").arg(i, 4, 10, QLatin1Char('0')));
      QFile out(path);
      if (!out.open(QIODevice::WriteOnly)) std::abort();
      bytes[0] = static_cast<char>(i);
      out.write(bytes);
      slot->paths << path;
    }
  }
  return *slot;
}

// The same files as plain multipart requests from 6 threads.
double plain_curl_seconds(const Album &files, const std::string &folder_id) {
  const Remote &r = remote();
  std::atomic_int next{0};
  std::atomic_bool failed{false};
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> pool;
  for (int t = 0; t < 6; ++t) {
    pool.emplace_back([&] {
      for (int i = next++; i < files.paths.size(); i = next++) {
        const std::string boundary = "bench_boundary";
        HttpRequest request;
        request.method = "POST";
        request.url = r.base + "/upload/drive/v3/files?uploadType=multipart&fields=id";
        request.headers = {{"Authorization", "Bearer " + r.token},
                           {"Content-Type", "multipart/related; boundary=" + boundary}};
        HttpBody body("--" + boundary + "\r\nContent-Type: application/json; charset=UTF-8\r\n\r\n" +
                      R"({"name":"plain.jpg","parents":[")" + folder_id + R"("]})" + "\r\n--" + boundary +
                      "\r\nContent-Type: image/jpeg\r\n\r\n");
        body.add_file(native_fs_path(files.paths[i]), 0, static_cast<std::uint64_t>(QFileInfo(files.paths[i]).size()));
        body.add_bytes("\r\n--" + boundary + "--\r\n");
        request.body = std::move(body);
        try {
          if (http_request(request).status != 200) failed = true;
        } catch (const std::exception &error) {
          std::fprintf(stderr, "plain request failed: %s\n", error.what());
          failed = true;
        }
      }
    });
  }
  for (auto &thread : pool) thread.join();
  if (failed) return -1;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

struct JobRun {
  bool ok = false;
  QString message;
  QStringList ids;
  double seconds = 0;
};

JobRun run_job(const UploadJobInput &input, const UploadServices &with = services()) {
  JobRun result;
  UploaderThread job(input, with);
  QObject::connect(
      &job, &UploaderThread::finished, &job,
      [&](bool ok, const QString &message) {
        result.ok = ok;
        result.message = message;
      },
      Qt::DirectConnection);
  QObject::connect(
      &job, &UploaderThread::folder_ids_ready, &job,
      [&](const QString &a, const QString &o, const QString &f) {
        result.ids = {a, o, f};
      },
      Qt::DirectConnection);
  const auto start = std::chrono::steady_clock::now();
  job.start();
  job.wait();
  result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return result;
}

double peak_rss_mb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;  // kB on Linux
}

UploadJobInput input_for(const Album &files, const std::string &name) {
  UploadJobInput input;
  input.album_name = QString::fromStdString(name);
  input.public_id = QString::fromStdString(name);
  input.folder_path = files.dir.path();
  input.original_folder_name = QStringLiteral("Ảnh gốc");
  input.edited_folder_name = QStringLiteral("Ảnh chỉnh");
  input.max_workers = 6;
  return input;
}

// args: file count, file size in MB, milliseconds added to every answer.
void BM_UploadAlbum(benchmark::State &state) {
  const int count = static_cast<int>(state.range(0));
  const qint64 size = state.range(1) * 1000 * 1000;
  const Album &files = album(count, size);
  const double bytes = static_cast<double>(count) * static_cast<double>(size);
  remote().ask("delay " + std::to_string(state.range(2)) + " 0");
  static int round = 0;
  for (auto _ : state) {
    const std::string name =
        "bench-" + std::to_string(count) + "x" + std::to_string(state.range(1)) + "-" + std::to_string(++round);
    remote().ask("clear");
    const double emulator_cpu_0 = std::stod(remote().ask("cpu"));
    const double cpu_0 = cpu_seconds();
    const JobRun job = run_job(input_for(files, name));
    const double emulator_cpu_1 = std::stod(remote().ask("cpu"));
    const double cpu_1 = cpu_seconds();
    if (!job.ok) {
      state.SkipWithError(job.message.toStdString().c_str());
      break;
    }
    remote().ask("clear");
    const double plain = plain_curl_seconds(files, job.ids[1].toStdString());
    const double emulator_cpu_2 = std::stod(remote().ask("cpu"));
    const double cpu_2 = cpu_seconds();
    remote().ask("clear");
    if (plain < 0) {
      state.SkipWithError("plain requests failed");
      break;
    }
    state.SetIterationTime(job.seconds);
    state.counters["job_MB_per_s"] = bytes / job.seconds / 1e6;
    state.counters["curl_MB_per_s"] = bytes / plain / 1e6;
    state.counters["ratio_pct"] = plain / job.seconds * 100.0;
    state.counters["peak_rss_MB"] = peak_rss_mb();
    state.counters["job_cpu_s"] = cpu_1 - cpu_0;
    state.counters["curl_cpu_s"] = cpu_2 - cpu_1;
    state.counters["emulator_cpu_s_job"] = emulator_cpu_1 - emulator_cpu_0;
    state.counters["emulator_cpu_s_curl"] = emulator_cpu_2 - emulator_cpu_1;
  }
  remote().ask("delay 0 0");
}

// The same album twice: the second run finds every file there.
void BM_SecondUpload(benchmark::State &state) {
  const int count = static_cast<int>(state.range(0));
  const Album &files = album(count, 1000 * 1000);
  UploadJobInput input = input_for(files, "bench-second-" + std::to_string(count));
  const JobRun first = run_job(input);
  if (!first.ok) {
    state.SkipWithError(first.message.toStdString().c_str());
    return;
  }
  input.drive_album_folder_id = first.ids[0];
  input.drive_original_folder_id = first.ids[1];
  input.drive_final_folder_id = first.ids[2];
  for (auto _ : state) {
    remote().ask("clear");
    const JobRun again = run_job(input);
    if (!again.ok) {
      state.SkipWithError(again.message.toStdString().c_str());
      break;
    }
    state.SetIterationTime(again.seconds);
    std::istringstream counts(remote().ask("requests"));
    int listings = 0, metadata = 0, uploads = 0;
    counts >> listings >> metadata >> uploads;
    state.counters["listing_requests"] = listings;
    state.counters["other_drive_requests"] = metadata;
    state.counters["upload_requests"] = uploads;
  }
}

// args: photos, photos changed, milliseconds added to every answer. A second
// upload of an album already on Drive in which some photos were exported
// again: wall time, and the Drive requests it sends (listings, other
// metadata, content), which should be the ones every run sends plus one
// content request per changed photo.
void BM_ChangedPhotosUpload(benchmark::State &state) {
  const int count = static_cast<int>(state.range(0));
  const int changed = static_cast<int>(state.range(1));
  // An album of its own (1 MiB photos): its photos are changed here.
  const Album &files = album(count, 1024 * 1024);
  UploadJobInput input = input_for(files, "bench-changed-" + std::to_string(count));
  const JobRun first = run_job(input);
  if (!first.ok) {
    state.SkipWithError(first.message.toStdString().c_str());
    return;
  }
  input.drive_album_folder_id = first.ids[0];
  input.drive_original_folder_id = first.ids[1];
  input.drive_final_folder_id = first.ids[2];
  remote().ask("delay " + std::to_string(state.range(2)) + " 0");
  static int round = 0;
  for (auto _ : state) {
    // A retouch: other bytes of the same size, and the time of the export.
    ++round;
    for (int i = 0; i < changed; ++i) {
      const QString &path = files.paths[(round * changed + i) % files.paths.size()];
      QFile photo(path);
      if (!photo.open(QIODevice::ReadWrite)) std::abort();
      photo.seek(1);
      photo.write(QByteArray(4096, static_cast<char>(round)));
      photo.setFileTime(QDateTime::fromSecsSinceEpoch(1700000000 + round * 100 + i, QTimeZone::utc()),
                        QFileDevice::FileModificationTime);
    }
    remote().ask("clear");
    const JobRun again = run_job(input);
    if (!again.ok || !again.message.contains(QStringLiteral("cập nhật %1 ảnh").arg(changed))) {
      state.SkipWithError(again.message.toStdString().c_str());
      break;
    }
    state.SetIterationTime(again.seconds);
    std::istringstream counts(remote().ask("requests"));
    int listings = 0, metadata = 0, uploads = 0;
    counts >> listings >> metadata >> uploads;
    state.counters["listing_requests"] = listings;
    state.counters["other_drive_requests"] = metadata;
    state.counters["upload_requests"] = uploads;
  }
  remote().ask("delay 0 0");
}

// The operating system's credential store stands in here as a map: the
// benchmark measures the refreshes, not the keyring.
class MemoryStore final : public CredentialStore {
 public:
  std::optional<QString> read(const QString &service, const QString &key) override {
    const std::lock_guard lock(mutex_);
    const auto it = entries_.find(service + QLatin1Char('/') + key);
    if (it == entries_.end()) return std::nullopt;
    return it->second;
  }
  void write(const QString &service, const QString &key, const QString &value) override {
    const std::lock_guard lock(mutex_);
    entries_[service + QLatin1Char('/') + key] = value;
  }
  void remove(const QString &service, const QString &key) override {
    const std::lock_guard lock(mutex_);
    entries_.erase(service + QLatin1Char('/') + key);
  }

 private:
  std::mutex mutex_;
  std::map<QString, QString> entries_;
};

// args: photos, ms each upload answer waits (a slow line), token life in s.
// The job's threads share one token source over the stored sign-in, as in
// the program: it refreshes when the token nears its end or dies.
void BM_PassOutlivesItsTokens(benchmark::State &state) {
  const int count = static_cast<int>(state.range(0));
  const Album &files = album(count, 1000 * 1000);
  std::istringstream signin(remote().ask("signin " + std::to_string(state.range(2))));
  std::string client_b64;
  std::string refresh_token;
  signin >> client_b64 >> refresh_token;
  remote().ask("delay 60 " + std::to_string(state.range(1)));

  QTemporaryDir data;
  MemoryStore store;
  GoogleAuthConfig auth;
  auth.token_uri = QString::fromStdString(remote().base + "/token");
  auth.userinfo_uri = QString::fromStdString(remote().base + "/oauth2/v2/userinfo");
  auth.client_secret_b64 = QString::fromStdString(client_b64);
  auth.app_dir = data.path();
  auth.store = &store;
  GoogleCredentials signed_in;
  signed_in.refresh_token = QString::fromStdString(refresh_token);
  signed_in.client_id = QStringLiteral("bench.apps.googleusercontent.com");
  signed_in.scopes = SCOPES;
  signed_in.expiry = QDateTime::currentDateTimeUtc().addSecs(-1);  // the first use refreshes
  store.write(APP_NAME, TOKEN_KEY, signed_in.to_json());

  static int round = 0;
  for (auto _ : state) {
    DriveConfig config = drive_config();
    config.credentials = {};
    config.tokens = std::make_shared<SharedAccessToken>(
        [auth](const QString &stale) { return GoogleAuth(auth).stored_credentials(stale); });
    UploadServices with = services();
    with.make_drive = [config] { return get_drive_service(config); };
    remote().ask("clear");
    const JobRun job = run_job(input_for(files, "bench-tokens-" + std::to_string(++round)), with);
    state.SetIterationTime(job.seconds);
    std::istringstream folder(remote().ask("folder " + job.ids.value(1).toStdString()));
    int on_drive = 0;
    int names = 0;
    folder >> on_drive >> names;
    state.counters["ok"] = job.ok ? 1 : 0;
    state.counters["photos_on_drive"] = on_drive;
    state.counters["distinct_names"] = names;
    state.counters["token_lives"] = job.seconds / static_cast<double>(state.range(2));
    state.counters["refreshes"] = std::stod(remote().ask("tokens"));
    std::istringstream counts(remote().ask("requests"));
    int listings = 0, metadata = 0, uploads = 0;
    counts >> listings >> metadata >> uploads;
    state.counters["drive_requests"] = listings + metadata + uploads;
    if (!job.ok) state.SkipWithError(job.message.toStdString().c_str());
  }
  remote().ask("delay 0 0");
}

// Peak resident memory from now on: Linux resets the high-water mark when
// "5" is written to clear_refs; the peak is then read from VmHWM.
void reset_peak_rss() {
  QFile refs(QStringLiteral("/proc/self/clear_refs"));
  if (refs.open(QIODevice::WriteOnly)) refs.write("5");
}
double vm_hwm_mb() {
  QFile status(QStringLiteral("/proc/self/status"));
  if (!status.open(QIODevice::ReadOnly)) return -1;
  for (const QByteArray &line : status.readAll().split('\n')) {
    if (line.startsWith("VmHWM:")) return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
  }
  return -1;
}

// arg: photos (2 KB each). The job uploads a new album of that many photos,
// then "Đồng bộ lại web" publishes it again from Drive. For each: wall time,
// the peak resident memory of this process while it ran, and what the
// gallery holds after it (every photo once, in natural order).
void BM_LargeAlbum(benchmark::State &state) {
  const int count = static_cast<int>(state.range(0));
  const Album &files = album(count, 2048);
  static int round = 0;
  for (auto _ : state) {
    const std::string name = "bench-large-" + std::to_string(++round);
    reset_peak_rss();
    const JobRun job = run_job(input_for(files, name));
    state.counters["job_peak_rss_mb"] = vm_hwm_mb();
    state.SetIterationTime(job.seconds);
    state.counters["job_s"] = job.seconds;
    if (!job.ok) {
      state.SkipWithError(job.message.toStdString().c_str());
      break;
    }
    auto published = [&](const char *prefix) {
      std::istringstream answer(remote().ask("published " + name));
      int images = 0, distinct = 0, ordered = 0;
      answer >> images >> distinct >> ordered;
      state.counters[std::string(prefix) + "_images"] = images;
      state.counters[std::string(prefix) + "_distinct"] = distinct;
      state.counters[std::string(prefix) + "_in_order"] = ordered;
    };
    published("job");

    reset_peak_rss();
    const auto start = std::chrono::steady_clock::now();
    try {
      const auto drive = get_drive_service(drive_config());
      const auto backend = services().make_backend();
      resync_album_web(*drive, *backend, QString::fromStdString(name), job.ids.value(1), job.ids.value(2));
    } catch (const std::exception &error) {
      state.SkipWithError(error.what());
      break;
    }
    state.counters["resync_s"] = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.counters["resync_peak_rss_mb"] = vm_hwm_mb();
    published("resync");
  }
}

}  // namespace

BENCHMARK(BM_LargeAlbum)->Arg(10000)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UploadAlbum)
    ->Args({1000, 1, 60})
    ->Args({20, 30, 60})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PassOutlivesItsTokens)
    ->Args({500, 2000, 60})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SecondUpload)->Arg(1000)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ChangedPhotosUpload)->Args({1000, 10, 60})->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

int main(int argc, char **argv) {
  // Fork before any thread exists; the child is the emulator.
  Pipes p{};
  if (::pipe(p.to_child) != 0 || ::pipe(p.from_child) != 0) return 1;
  const pid_t pid = ::fork();
  if (pid < 0) return 1;
  if (pid == 0) {
    ::close(p.to_child[1]);
    ::close(p.from_child[0]);
    serve(p.to_child[0], p.from_child[1]);
  }
  ::close(p.to_child[0]);
  ::close(p.from_child[1]);
  Remote &r = remote();
  r.in = p.from_child[0];
  r.out = p.to_child[1];
  r.pid = pid;
  std::istringstream hello(read_line(r.in));
  hello >> r.base >> r.token >> r.secret;

  kestrin::init_http();
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  write_line(r.out, "quit");
  ::waitpid(pid, nullptr, 0);
  return 0;
}
