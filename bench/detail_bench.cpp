// The album detail page: opening a very large album, one thumbnail pass for a
// camera JPEG, and what IMAGE_CACHE holds after scrolling through an album.
#include "core/catalog/db_manager.h"
#include "core/catalog/public_id.h"
#include "core/photos/thumbnail.h"
#include "fixtures/photos/photo_fixtures.h"
#include "ui/dashboard/pixmap_caches.h"
#include "ui/detail/detail_view.h"
#include "ui/shell/main_window.h"
#include "ui/shell/theme.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QListWidget>
#include <QScrollBar>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <fstream>
#include <string>

namespace {

using kestrin::AlbumRecord;
using kestrin::ui::IMAGE_CACHE;
using kestrin::ui::MainWindow;

// One directory per process holds both the album folders and the catalog that window() and
// make_album open. It is removed when the program exits.
QTemporaryDir &work_dir() {
  static QTemporaryDir dir;
  return dir;
}

// An album of `photos` files made by `make(path, index)`, in the catalog.
AlbumRecord make_album(const QString &name, int photos, const std::function<void(const QString &, int)> &make) {
  // Opens its own DBManager on the same directory the window uses. The record is found by scanning
  // get_all for the returned id; a default AlbumRecord comes back if none matches.
  const QString folder = work_dir().filePath(name);
  QDir().mkpath(folder);
  // Names are zero-padded to five digits, so index 7 gives IMG_00007.jpg.
  for (int i = 0; i < photos; ++i) make(folder + QStringLiteral("/IMG_%1.jpg").arg(i, 5, 10, QLatin1Char('0')), i);
  kestrin::DBManager db(work_dir().path());
  const auto id = db.create_album(name, folder, QString(), photos, QStringLiteral("01/01/2025"),
                                  kestrin::generate_album_public_id());
  for (const AlbumRecord &r : db.get_all()) {
    if (r.id == id) return r;
  }
  return {};
}

MainWindow &window() {
  // Built once on first use and kept for the rest of the process. The processEvents call lets the
  // show and the resize take effect before any benchmark measures.
  static MainWindow *w = [] {
    auto *created = new MainWindow(work_dir().path());
    created->showNormal();
    created->resize(1600, 1000);
    QApplication::processEvents();
    return created;
  }();
  return *w;
}

// Until the page is shown, its first batch is in and the first paint is done.
void BM_OpenAlbumOf10000(benchmark::State &state) {
  // The 10,000 files are empty: this case measures listing and the first batch, not decoding.
  static const AlbumRecord album = make_album(QStringLiteral("ten_thousand"), 10000,
                                              [](const QString &path, int) { QFile(path).open(QIODevice::WriteOnly); });
  MainWindow &w = window();
  for (auto _ : state) {
    w.open_album_detail(album);
    QApplication::processEvents();
    // Only the open and one event pass are timed. The sanity check and the return to the dashboard
    // fall outside the measurement.
    state.PauseTiming();
    // Fewer than 10 items means the first batch never arrived, so the run is marked failed instead
    // of reporting a misleading time.
    if (w.image_list->count() < 10) {
      state.SkipWithError(
          QStringLiteral("only %1 items after opening").arg(w.image_list->count()).toStdString().c_str());
      break;
    }
    w.back_to_dashboard();
    QApplication::processEvents();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_OpenAlbumOf10000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(30);

// One pass that makes the thumbnail of a 6000×4000 JPEG (cache emptied each
// time), next to the renderer alone at the same size.
void BM_ThumbnailPass24MP(benchmark::State &state) {
  static const AlbumRecord album = make_album(QStringLiteral("camera"), 1, [](const QString &path, int) {
    kestrin::test::save_jpeg(kestrin::test::stored_photo(6000, 4000, 1, kestrin::test::photo_like), path);
  });
  MainWindow &w = window();
  kestrin::ui::DetailView &view = *w.detail_view();
  w.open_album_detail(album);
  while (view._is_loading) QApplication::processEvents(QEventLoop::WaitForMoreEvents);
  QListWidgetItem *item = w.image_list->item(0);
  for (auto _ : state) {
    state.PauseTiming();
    // Emptying the cache and the item's icon forces each iteration to make the thumbnail from the
    // file again.
    IMAGE_CACHE.clear();
    item->setIcon(QIcon());
    state.ResumeTiming();
    view.load_visible_images();
  }
  // The drain that follows keeps queued work from leaking into the next benchmark.
  if (item->icon().isNull()) state.SkipWithError("no thumbnail made");
  QApplication::processEvents();
  while (view._is_loading) QApplication::processEvents(QEventLoop::WaitForMoreEvents);
}
BENCHMARK(BM_ThumbnailPass24MP)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RendererAlone24MP(benchmark::State &state) {
  // This file exists only after BM_ThumbnailPass24MP has built the "camera" album, so this case
  // must run after it in the same process.
  const QString path = work_dir().filePath(QStringLiteral("camera/IMG_00000.jpg"));
  for (auto _ : state) benchmark::DoNotOptimize(kestrin::render_fitted_thumbnail(path, 200, 200).constBits());
}
BENCHMARK(BM_RendererAlone24MP)->Unit(benchmark::kMillisecond)->UseRealTime();

// Reads Linux's /proc/self/status. For a line "VmRSS:   123456 kB", stol skips the spaces and
// stops at " kB", giving 123456 KiB. It returns 0 if the line is absent.
long rss_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return 0;
}

// Scrolls a 2,000-photo album from top to bottom, letting every chain end, then
// reports what IMAGE_CACHE holds.
void BM_ImageCacheAfterScrolling2000(benchmark::State &state) {
  static const AlbumRecord album = make_album(QStringLiteral("two_thousand"), 2000, [](const QString &path, int i) {
    QImage photo(320, 240, QImage::Format_RGB888);
    photo.fill(QColor::fromHsv(i % 360, 160, 200));
    photo.save(path, "JPG", 80);
  });
  MainWindow &w = window();
  kestrin::ui::DetailView &view = *w.detail_view();
  for (auto _ : state) {
    IMAGE_CACHE.clear();
    const long before = rss_kib();
    w.open_album_detail(album);
    while (view._image_index < view.all_image_files.size()) QApplication::processEvents(QEventLoop::WaitForMoreEvents);
    QScrollBar *bar = w.image_list->verticalScrollBar();
    // Steps one viewport height at a time. With a 900 px viewport and a maximum of 2000, y goes 0,
    // 900, 1800, 2700; setValue clamps to 2000, and the loop then breaks.
    for (int y = 0;; y += w.image_list->viewport()->height()) {
      bar->setValue(y);
      // Do-while: at least one event pass runs after each scroll, so the loading the scroll
      // triggers has a chance to start before _is_loading is tested.
      do {
        QApplication::processEvents(QEventLoop::WaitForMoreEvents);
      } while (view._is_loading);
      if (y >= bar->maximum()) break;
    }
    qint64 bytes = 0;
    // Estimated from pixel size only: a 200×150 pixmap at 32 bits counts 200·150·32/8 = 120,000
    // bytes.
    for (const QPixmap &p : IMAGE_CACHE) bytes += qint64(p.width()) * p.height() * p.depth() / 8;
    state.counters["entries"] = static_cast<double>(IMAGE_CACHE.size());
    // The isEmpty test avoids dividing by zero when nothing was cached.
    state.counters["bytes_per_entry"] = IMAGE_CACHE.isEmpty() ? 0.0 : double(bytes) / IMAGE_CACHE.size();
    state.counters["cache_MiB"] = double(bytes) / (1024.0 * 1024.0);
    state.counters["rss_growth_MiB"] = double(rss_kib() - before) / 1024.0;
    state.counters["depth_bits"] = IMAGE_CACHE.isEmpty() ? 0.0 : IMAGE_CACHE.begin()->depth();
  }
}
// A single iteration: the scroll already touches the whole album, and the counters describe that
// one pass.
BENCHMARK(BM_ImageCacheAfterScrolling2000)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

}  // namespace

int main(int argc, char **argv) {
  // Falls back to the offscreen platform only when the caller set none, so the benchmark runs
  // without a display.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  kestrin::init_image_library(argv[0]);
  kestrin::ui::apply_app_font();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
