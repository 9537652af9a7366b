// Requests per second the local emulator serves for small Drive file
// creations from 6 client threads over loopback: the ceiling against which
// upload figures measured on the emulator are read. And the cost of one
// upload into a data folder, empty or already holding thousands of files.
#include "cloud_emulator.h"
#include "core/net/http_client.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>

namespace {

// Holds one started emulator, an access token and a folder id used as the parent of every created
// file.
struct Setup {
  kestrin::emulator::CloudEmulator emulator;
  std::string token;
  std::string folder;
  Setup() {
    emulator.start();
    token = emulator.mint_access_token();
    folder = emulator.add_drive_file("bench", "application/vnd.google-apps.folder", {});
  }
};

Setup &setup() {
  // Function-local static initialisation is thread-safe. The first of the six benchmark threads
  // builds the emulator and the others wait, so all threads share one server.
  static Setup instance;
  return instance;
}

void BM_FilesCreateMetadata(benchmark::State &state) {
  Setup &s = setup();
  // Each thread builds its request once outside the loop, so only the HTTP round trip is timed.
  kestrin::HttpRequest request;
  request.method = "POST";
  request.url = s.emulator.drive_api() + "/files?fields=id";
  request.headers = {{"Authorization", "Bearer " + s.token}, {"Content-Type", "application/json; charset=UTF-8"}};
  // Every iteration creates another file with the same name in the same folder.
  request.body = kestrin::HttpBody(R"({"name":"IMG_0001.jpg","parents":[")" + s.folder + R"("]})");
  for (auto _ : state) {
    const auto response = kestrin::http_request(request);
    if (response.status != 200) state.SkipWithError("files.create failed");
  }
  // Counted per thread, so the report's items per second is the requests per second served.
  state.SetItemsProcessed(state.iterations());
}

void BM_FilesCreateMultipart16KiB(benchmark::State &state) {
  Setup &s = setup();
  const std::string boundary = "bench_boundary";
  kestrin::HttpRequest request;
  request.method = "POST";
  request.url = s.emulator.drive_upload_api() + "/files?uploadType=multipart&fields=id";
  request.headers = {{"Authorization", "Bearer " + s.token},
                     {"Content-Type", "multipart/related; boundary=" + boundary}};
  // A multipart/related body: a JSON metadata part, then a 16,384-byte image part, closed by the
  // boundary with a trailing "--".
  request.body = kestrin::HttpBody("--" + boundary + "\r\nContent-Type: application/json; charset=UTF-8\r\n\r\n" +
                                   R"({"name":"IMG_0001.jpg","parents":[")" + s.folder + R"("]})" + "\r\n--" + boundary +
                                   "\r\nContent-Type: image/jpeg\r\n\r\n" + std::string(16384, 'j') + "\r\n--" +
                                   boundary + "--");
  for (auto _ : state) {
    const auto response = kestrin::http_request(request);
    if (response.status != 200) state.SkipWithError("files.create failed");
  }
  state.SetItemsProcessed(state.iterations());
}

// One multipart upload of 16 KiB into an emulator that keeps its state in a
// data folder already holding range(0) files: the cost of an upload must not
// grow with what is stored.
void BM_UploadIntoDataFolder(benchmark::State &state) {
  // The process id in the name keeps concurrent runs apart.
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("kestrin-bench-emulator-" + std::to_string(::getpid()));
  // Clears anything left at that path, so each run starts from an empty data folder.
  std::filesystem::remove_all(folder);
  {
    kestrin::emulator::EmulatorOptions options;
    options.data_dir = folder;
    // Scoped so the emulator is destroyed before its folder is removed at the end.
    kestrin::emulator::CloudEmulator emulator(options);
    const std::string parent = emulator.add_drive_file("bench", "application/vnd.google-apps.folder", {});
    // The range(0) stored files are added before start(), so seeding is not timed. Each is 16 KiB,
    // the same size as the upload.
    for (std::int64_t i = 0; i < state.range(0); ++i) {
      emulator.add_drive_file("IMG_" + std::to_string(i) + ".jpg", "image/jpeg", {parent}, std::string(16384, 'j'));
    }
    emulator.start();
    const std::string boundary = "bench_boundary";
    kestrin::HttpRequest request;
    request.method = "POST";
    request.url = emulator.drive_upload_api() + "/files?uploadType=multipart&fields=id";
    request.headers = {{"Authorization", "Bearer " + emulator.mint_access_token()},
                       {"Content-Type", "multipart/related; boundary=" + boundary}};
    request.body = kestrin::HttpBody("--" + boundary + "\r\nContent-Type: application/json; charset=UTF-8\r\n\r\n" +
                                     R"({"name":"IMG_new.jpg","parents":[")" + parent + R"("]})" + "\r\n--" + boundary +
                                     "\r\nContent-Type: image/jpeg\r\n\r\n" + std::string(16384, 'j') + "\r\n--" +
                                     boundary + "--");
    // Each iteration stores one more file, so the folder also grows during the timed loop.
    for (auto _ : state) {
      const auto response = kestrin::http_request(request);
      if (response.status != 200) state.SkipWithError("files.create failed");
    }
    state.SetItemsProcessed(state.iterations());
  }
  std::filesystem::remove_all(folder);
}

}  // namespace

// Six client threads, wall-clock time because the work happens in the emulator, and at least two
// seconds per run.
BENCHMARK(BM_FilesCreateMetadata)->Threads(6)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_FilesCreateMultipart16KiB)->Threads(6)->UseRealTime()->MinTime(2.0);
// 0 versus 3,000 stored files; comparing the two shows whether upload cost grows with stored data.
BENCHMARK(BM_UploadIntoDataFolder)->Arg(0)->Arg(3000)->UseRealTime()->MinTime(2.0);

int main(int argc, char **argv) {
  // Sets up the HTTP layer before any benchmark sends a request.
  kestrin::init_http();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
