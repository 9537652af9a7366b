// Start-up to the main window shown, with a catalog of 2,000 albums (warm:
// the catalog file is in the page cache after the first run).
#include "core/catalog/db_manager.h"
#include "core/catalog/public_id.h"
#include "ui/dashboard/album_grid.h"
#include "ui/shell/main_window.h"
#include "ui/shell/theme.h"

#include <QApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

QTemporaryDir &catalog_dir() {
  static QTemporaryDir dir;
  static bool filled = false;
  if (!filled) {
    kestrin::DBManager db(dir.path());
    for (int i = 0; i < 2000; ++i) {
      db.create_album(QStringLiteral("Khách %1").arg(i), dir.filePath(QStringLiteral("a%1").arg(i)), QString(), 300,
                      QStringLiteral("01/%1/2025").arg(1 + i % 12, 2, 10, QLatin1Char('0')),
                      kestrin::generate_album_public_id());
    }
    filled = true;
  }
  return dir;
}

void BM_StartupToWindowShown(benchmark::State &state) {
  const QString dir = catalog_dir().path();
  for (auto _ : state) {
    kestrin::ui::MainWindow window(dir);
    QApplication::processEvents();  // the first paint
    state.PauseTiming();
    window.close();
    QApplication::processEvents();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_StartupToWindowShown)->Unit(benchmark::kMillisecond)->Iterations(10);

// Until the first grid load has run (it is scheduled 10 ms after construction).
void BM_StartupToFirstGridLoad(benchmark::State &state) {
  const QString dir = catalog_dir().path();
  for (auto _ : state) {
    kestrin::ui::MainWindow window(dir);
    bool loaded = false;
    QObject::connect(window.album_grid(), &kestrin::ui::AlbumGrid::reloaded, &window, [&] { loaded = true; });
    while (!loaded) QApplication::processEvents(QEventLoop::WaitForMoreEvents);
    state.PauseTiming();
    window.close();
    QApplication::processEvents();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_StartupToFirstGridLoad)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

int main(int argc, char **argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  kestrin::ui::apply_app_font();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
