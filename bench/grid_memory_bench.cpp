// The program's windows in a real X11 window (run under xvfb-run): start-up
// over large catalogs, and memory after scrolling a large album.
//   xvfb-run -a -s "-screen 0 1600x1000x24" build-rel/bench/bench_grid_memory
// At 200 %: QT_SCALE_FACTOR=2 and a screen of 3200x2000 (the same 1600×1000
// window in logical pixels).
// Run one case per process (--benchmark_filter) so each resident-memory figure
// is that case's own.
#include "core/catalog/db_manager.h"
#include "core/photos/thumbnail.h"
#include "fixtures/photos/photo_fixtures.h"
#include "ui/dashboard/album_card.h"
#include "ui/dashboard/album_grid.h"
#include "ui/dashboard/pixmap_caches.h"
#include "ui/detail/detail_view.h"
#include "ui/shell/main_window.h"
#include "ui/shell/theme.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGridLayout>
#include <QImage>
#include <QListWidget>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <fstream>
#include <string>

namespace {

using namespace kestrin;
using namespace kestrin::ui;

double rss_mib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  }
  return 0;
}

// `count` albums in a fresh catalog under `dir`, all at once in SQL (one
// transaction), the i-th with the cover `cover(i)`.
void fill_catalog(const QString &dir, int count, const std::function<QString(int)> &cover) {
  { DBManager db(dir); }  // creates the tables
  sqlite3 *db = nullptr;
  sqlite3_open(QDir(dir).filePath(QStringLiteral("studio_pro.db")).toUtf8().constData(), &db);
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt *st = nullptr;
  sqlite3_prepare_v2(db,
                     "INSERT INTO albums (name, path, final_path, thumb, count, paid, created_at, public_id) "
                     "VALUES (?, ?, '', ?, 300, 0, ?, ?)",
                     -1, &st, nullptr);
  for (int i = 0; i < count; ++i) {
    const QByteArray name = QStringLiteral("Khách hàng %1").arg(i).toUtf8();
    const QByteArray path = QDir(dir).filePath(QStringLiteral("missing/%1").arg(i)).toUtf8();
    const QByteArray thumb = cover(i).toUtf8();
    const QByteArray date = QStringLiteral("01/%1/2025").arg(1 + i % 12, 2, 10, QLatin1Char('0')).toUtf8();
    const QByteArray id = QStringLiteral("%1").arg(i, 24, 16, QLatin1Char('0')).toUtf8();
    sqlite3_bind_text(st, 1, name.constData(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 2, path.constData(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 3, thumb.constData(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 4, date.constData(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 5, id.constData(), -1, SQLITE_TRANSIENT);
    sqlite3_step(st);
    sqlite3_reset(st);
  }
  sqlite3_finalize(st);
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(db);
}

// One file under many names: every album has its own cover path (its own
// cache entry and decode) without gigabytes of disk.
QString linked_copy(const QString &original, const QString &dir, int i) {
  const QString path = QDir(dir).filePath(QStringLiteral("covers/%1.jpg").arg(i));
  QDir().mkpath(QFileInfo(path).path());
  if (::link(QFile::encodeName(original).constData(), QFile::encodeName(path).constData()) != 0) {
    QFile::copy(original, path);
  }
  return path;
}

// Processor time of the whole process (every thread), in milliseconds.
double cpu_ms() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

// The cards that exist: those near the viewport.
QList<AlbumCard *> cards(MainWindow &w) {
  return w.album_grid()->cards();
}

// The main window from construction to its first grid painted; then until
// every cover on screen has been decoded.
void run_startup(benchmark::State &state, const QString &dir) {
  for (auto _ : state) {
    const double rss_before = rss_mib();
    const double cpu_before = cpu_ms();
    QElapsedTimer clock;
    clock.start();
    MainWindow w(dir);
    w.showNormal();
    w.setGeometry(0, 0, 1600, 1000);
    bool loaded = false;
    QObject::connect(w.album_grid(), &AlbumGrid::reloaded, &w, [&] { loaded = true; });
    while (!loaded) QApplication::processEvents(QEventLoop::WaitForMoreEvents);
    // Shown: the first card on screen has been painted.
    const auto first_painted = [&] {
      const QList<AlbumCard *> all = cards(w);
      return !all.isEmpty() && all.first()->has_content();
    };
    while (!first_painted()) QApplication::processEvents(QEventLoop::WaitForMoreEvents);
    const double shown_ms = double(clock.nsecsElapsed()) / 1e6;
    const double shown_cpu_ms = cpu_ms() - cpu_before;
    const double rss_shown = rss_mib();
    int painted = 0;
    for (AlbumCard *card : cards(w)) painted += card->has_content() ? 1 : 0;
    const auto covers_pending = [&] {
      for (AlbumCard *card : cards(w)) {
        if (card->cover_pending()) return true;
      }
      return false;
    };
    while (covers_pending()) QApplication::processEvents(QEventLoop::WaitForMoreEvents);
    const double covers_ms = double(clock.nsecsElapsed()) / 1e6;
    state.SetIterationTime(shown_ms / 1000.0);
    state.counters["albums"] = double(w.album_grid()->card_count());
    // The screen's device-pixel ratio (QT_SCALE_FACTOR=2 for a 200 % screen)
    // and the pixels of the first card's cover.
    state.counters["ratio"] = w.devicePixelRatioF();
    if (!cards(w).isEmpty()) state.counters["cover_px_wide"] = cards(w).first()->shown_cover().width();
    state.counters["card_widgets"] = double(w.container->findChildren<AlbumCard *>().size());
    state.counters["cards_painted"] = painted;
    state.counters["shown_cpu_ms"] = shown_cpu_ms;
    state.counters["covers_decoded"] = double(COVER_CACHE.size());
    state.counters["shown_ms"] = shown_ms;
    state.counters["covers_done_ms"] = covers_ms;
    state.counters["rss_shown_MiB"] = rss_shown;
    state.counters["rss_covers_done_MiB"] = rss_mib();
    state.counters["rss_before_MiB"] = rss_before;
  }
}

void BM_StartupCovers24MP(benchmark::State &state) {
  static QTemporaryDir dir;
  static const bool filled = [] {
    const QString original = dir.filePath(QStringLiteral("camera.jpg"));
    test::save_jpeg(test::stored_photo(6000, 4000, 1, test::photo_like), original);
    fill_catalog(dir.path(), 2000, [&](int i) { return linked_copy(original, dir.path(), i); });
    return true;
  }();
  Q_UNUSED(filled);
  run_startup(state, dir.path());
}
BENCHMARK(BM_StartupCovers24MP)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

void BM_StartupAlbums(benchmark::State &state) {
  static QTemporaryDir dir;
  static int filled = 0;
  if (filled != state.range(0)) {
    QFile::remove(dir.filePath(QStringLiteral("studio_pro.db")));
    fill_catalog(dir.path(), int(state.range(0)), [&](int) { return QString(); });
    filled = int(state.range(0));
  }
  run_startup(state, dir.path());
}
// Two sizes, one per process: their difference in RSS over the difference in
// albums is what an album off screen costs.
BENCHMARK(BM_StartupAlbums)->Arg(1000)->Arg(60000)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

// Opens an album of 10,000 photos, scrolls it from top to bottom a viewport
// at a time, letting every chain of thumbnail passes end.
void BM_DetailScroll10000(benchmark::State &state) {
  static QTemporaryDir dir;
  const QString folder = dir.filePath(QStringLiteral("album"));
  static const bool filled = [&] {
    QDir().mkpath(folder);
    const QString original = dir.filePath(QStringLiteral("small.jpg"));
    QImage photo(160, 120, QImage::Format_RGB888);
    photo.fill(QColor(90, 140, 200));
    photo.save(original, "JPG", 85);
    for (int i = 0; i < 10000; ++i) {
      const QString path = folder + QStringLiteral("/IMG_%1.jpg").arg(i, 5, 10, QLatin1Char('0'));
      if (::link(QFile::encodeName(original).constData(), QFile::encodeName(path).constData()) != 0) {
        QFile::copy(original, path);
      }
    }
    fill_catalog(dir.path(), 1, [](int) { return QString(); });
    return true;
  }();
  Q_UNUSED(filled);
  if (state.range(0) > 0) IMAGE_CACHE.set_max_bytes(state.range(0) << 20);
  MainWindow w(dir.path());
  w.showNormal();
  w.setGeometry(0, 0, 1600, 1000);
  QApplication::processEvents();
  AlbumRecord album = w.db->get_all().front();
  album.path = folder;
  DetailView &view = *w.detail_view();
  for (auto _ : state) {
    const double before = rss_mib();
    QElapsedTimer clock;
    clock.start();
    w.open_album_detail(album);
    while (view._image_index < view.all_image_files.size()) {
      QApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    QScrollBar *bar = w.image_list->verticalScrollBar();
    for (int y = 0;; y += w.image_list->viewport()->height()) {
      bar->setValue(y);
      do {
        QApplication::processEvents(QEventLoop::WaitForMoreEvents);
      } while (view._is_loading);
      if (y >= bar->maximum()) break;
    }
    state.SetIterationTime(double(clock.nsecsElapsed()) / 1e9);
    int with_icon = 0;
    for (int i = 0; i < w.image_list->count(); ++i) with_icon += w.image_list->item(i)->icon().isNull() ? 0 : 1;
    state.counters["items"] = w.image_list->count();
    state.counters["items_with_thumbnail"] = with_icon;
    state.counters["cache_entries"] = double(IMAGE_CACHE.size());
    state.counters["cache_MiB"] = double(IMAGE_CACHE.bytes()) / (1024.0 * 1024.0);
    state.counters["bound_MiB"] = double(IMAGE_CACHE.max_bytes()) / (1024.0 * 1024.0);
    state.counters["rss_before_MiB"] = before;
    state.counters["rss_after_MiB"] = rss_mib();
  }
}
// 0: the default bound; 64: a bound of 64 MiB.
BENCHMARK(BM_DetailScroll10000)->Arg(0)->Arg(64)->Unit(benchmark::kSecond)->UseManualTime()->Iterations(1);

}  // namespace

int main(int argc, char **argv) {
  if (qEnvironmentVariableIsEmpty("DISPLAY")) {
    std::puts("bench_grid_memory needs an X server: run it under xvfb-run");
    return 0;
  }
  qputenv("QT_QPA_PLATFORM", "xcb");
  QApplication app(argc, argv);
  init_image_library(argv[0]);
  apply_app_font();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
