// Album covers and detail thumbnails of a 24-megapixel camera JPEG: the
// shrink-on-load renderer against decoding every pixel and then fitting.
#include "core/photos/thumbnail.h"
#include "fixtures/photos/photo_fixtures.h"

#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

// 6000×4000, written once per run.
const QString &photo_24mp() {
  static QTemporaryDir dir;
  static const QString path = [] {
    const QString file = dir.filePath(QStringLiteral("camera_6000x4000.jpg"));
    kestrin::test::save_jpeg(kestrin::test::stored_photo(6000, 4000, 1, kestrin::test::photo_like), file);
    return file;
  }();
  return path;
}

void render(benchmark::State &state, int width, int height) {
  const QString &path = photo_24mp();
  for (auto _ : state) {
    const QImage image = kestrin::render_fitted_thumbnail(path, width, height);
    if (image.isNull()) state.SkipWithError("render failed");
    benchmark::DoNotOptimize(image.constBits());
  }
}

void BM_Cover230x150_ShrinkOnLoad(benchmark::State &state) { render(state, 230, 150); }
void BM_Square200x200_ShrinkOnLoad(benchmark::State &state) { render(state, 200, 200); }

void BM_Cover230x150_FullDecode(benchmark::State &state) {
  const QString &path = photo_24mp();
  for (auto _ : state) {
    size_t size = 0;
    void *pixels = kestrin::test::full_decode_fit(path, 230, 150).write_to_memory(&size);
    benchmark::DoNotOptimize(pixels);
    g_free(pixels);
  }
}

BENCHMARK(BM_Cover230x150_ShrinkOnLoad)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Cover230x150_FullDecode)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Square200x200_ShrinkOnLoad)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char **argv) {
  kestrin::init_image_library(argv[0]);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  photo_24mp();  // the fixture is not part of any timing
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
