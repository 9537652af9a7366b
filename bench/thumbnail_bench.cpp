// One cover or detail thumbnail, its wall time and the memory it needs, for
// a 24-megapixel camera JPEG and for files of hostile shapes and sizes.
#include "core/photos/colour_profile.h"
#include "core/photos/thumbnail.h"
#include "fixtures/photos/photo_fixtures.h"

#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <fstream>
#include <string>

namespace {

QTemporaryDir &fixture_dir() {
  static QTemporaryDir dir;
  return dir;
}

QString fixture(const char *name) {
  return fixture_dir().filePath(QString::fromLatin1(name));
}

// Every fixture, written once before any timing.
void write_fixtures() {
  using kestrin::test::photo_like;
  using kestrin::test::save_jpeg;
  using kestrin::test::stored_photo;
  const vips::VImage camera = stored_photo(6000, 4000, 1, photo_like);
  save_jpeg(camera, fixture("camera_6000x4000.jpg"));
  // The same pixels in Adobe RGB (the profile embedded), and a 40-megapixel
  // TIFF, as an editor exports it, in sRGB and in Adobe RGB.
  const auto in_adobe_rgb = [](vips::VImage image) {
    image = image.copy();
    const QByteArray profile = kestrin::adobe_rgb_profile();
    vips_image_set_blob_copy(image.get_image(), VIPS_META_ICC_NAME, profile.constData(),
                             static_cast<size_t>(profile.size()));
    return image;
  };
  save_jpeg(in_adobe_rgb(camera), fixture("camera_adobe_6000x4000.jpg"));
  const vips::VImage editor = stored_photo(7744, 5163, 1, photo_like);  // 39.98 MP
  editor.tiffsave(QFile::encodeName(fixture("export_7744x5163.tif")).constData());
  in_adobe_rgb(editor).tiffsave(QFile::encodeName(fixture("export_adobe_7744x5163.tif")).constData());
  // The hostile shapes: a few bytes each, one pixel wide.
  const vips::VImage needle = stored_photo(1, 30000, 1, photo_like);
  needle.pngsave(QFile::encodeName(fixture("needle_1x30000.png")).constData());
  save_jpeg(stored_photo(1, 65000, 1, photo_like), fixture("needle_1x65000.jpg"));
  // 208 megapixels declared; shrink-on-load decodes 1/64 of them.
  (vips::VImage::black(16000, 13000, vips::VImage::option()->set("bands", 3)) + std::vector<double>{40, 90, 160})
      .cast(VIPS_FORMAT_UCHAR)
      .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB))
      .jpegsave(QFile::encodeName(fixture("flat_16000x13000.jpg")).constData());
  // A PNG just under the decode cap, with a photo's detail: it cannot shrink on load.
  stored_photo(7700, 5190, 1, photo_like).pngsave(QFile::encodeName(fixture("photo_7700x5190.png")).constData());
  // A 24-megapixel BMP, decoded through Qt.
  {
    const vips::VImage photo = stored_photo(6000, 4000, 1, photo_like);
    size_t size = 0;
    void *pixels = photo.write_to_memory(&size);
    QImage(static_cast<const uchar *>(pixels), 6000, 4000, 18000, QImage::Format_RGB888)
        .save(fixture("scan_6000x4000.bmp"), "BMP");
    g_free(pixels);
  }
}

// Kilobytes from a line of /proc/self/status ("VmHWM:", "VmRSS:").
long status_kb(const std::string &key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind(key, 0) == 0) return std::stol(line.substr(key.size()));
  return 0;
}

// Processor seconds of every thread of the process: the image library
// decodes on worker threads, and on a shared machine wall time mostly
// measures the other jobs.
double process_cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval &t) { return double(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Wall time per render, processor time of all threads per render, and the
// rise of the process's peak resident memory during one render over what it
// held before (the peak is reset first).
void render(benchmark::State &state, const char *name, int width, int height) {
  const QString path = fixture(name);
  double peak_mb = 0, cpu = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::ofstream("/proc/self/clear_refs") << "5";
    const long before = status_kb("VmRSS:");
    const double cpu_before = process_cpu_seconds();
    state.ResumeTiming();
    QString error;
    const QImage image = kestrin::render_fitted_thumbnail(path, width, height, &error);
    if (image.isNull()) state.SkipWithError(error.toUtf8().constData());
    benchmark::DoNotOptimize(image.constBits());
    state.PauseTiming();
    cpu += process_cpu_seconds() - cpu_before;
    peak_mb = std::max(peak_mb, (status_kb("VmHWM:") - before) / 1024.0);
    state.ResumeTiming();
  }
  state.counters["peak_MB"] = peak_mb;
  state.counters["cpu_ms"] = benchmark::Counter(cpu * 1000, benchmark::Counter::kAvgIterations);
}

void BM_Cover_Camera24MP(benchmark::State &s) {
  render(s, "camera_6000x4000.jpg", 230, 150);
}
void BM_Square_Camera24MP(benchmark::State &s) {
  render(s, "camera_6000x4000.jpg", 200, 200);
}
void BM_Cover_AdobeRgbJpeg24MP(benchmark::State &s) {
  render(s, "camera_adobe_6000x4000.jpg", 230, 150);
}
void BM_Cover_SrgbTiff40MP(benchmark::State &s) {
  render(s, "export_7744x5163.tif", 230, 150);
}
void BM_Cover_AdobeRgbTiff40MP(benchmark::State &s) {
  render(s, "export_adobe_7744x5163.tif", 230, 150);
}
// The cover at device-pixel ratio 2 (460×300) and the detail thumbnail at
// ratio 2 (380×380).
void BM_CoverRatio2_Camera24MP(benchmark::State &s) {
  render(s, "camera_6000x4000.jpg", 460, 300);
}
void BM_SquareRatio2_Camera24MP(benchmark::State &s) {
  render(s, "camera_6000x4000.jpg", 380, 380);
}
void BM_Cover_NeedlePng1x30000(benchmark::State &s) {
  render(s, "needle_1x30000.png", 230, 150);
}
void BM_Cover_NeedleJpeg1x65000(benchmark::State &s) {
  render(s, "needle_1x65000.jpg", 230, 150);
}
void BM_Square_NeedleJpeg1x65000(benchmark::State &s) {
  render(s, "needle_1x65000.jpg", 200, 200);
}
void BM_Cover_Jpeg16000x13000(benchmark::State &s) {
  render(s, "flat_16000x13000.jpg", 230, 150);
}
void BM_Cover_PngAtTheCap(benchmark::State &s) {
  render(s, "photo_7700x5190.png", 230, 150);
}
void BM_Cover_Bmp24MP(benchmark::State &s) {
  render(s, "scan_6000x4000.bmp", 230, 150);
}

void BM_Cover_Camera24MP_FullDecodeReference(benchmark::State &state) {
  const QString path = fixture("camera_6000x4000.jpg");
  for (auto _ : state) {
    size_t size = 0;
    void *pixels = kestrin::test::full_decode_fit(path, 230, 150).write_to_memory(&size);
    benchmark::DoNotOptimize(pixels);
    g_free(pixels);
  }
}

BENCHMARK(BM_Cover_Camera24MP)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Square_Camera24MP)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Cover_AdobeRgbJpeg24MP)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Cover_SrgbTiff40MP)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Cover_AdobeRgbTiff40MP)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CoverRatio2_Camera24MP)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SquareRatio2_Camera24MP)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Cover_Camera24MP_FullDecodeReference)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Cover_NeedlePng1x30000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Cover_NeedleJpeg1x65000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Square_NeedleJpeg1x65000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Cover_Jpeg16000x13000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Cover_PngAtTheCap)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Cover_Bmp24MP)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char **argv) {
  kestrin::init_image_library(argv[0]);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  write_fixtures();  // not part of any timing
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
