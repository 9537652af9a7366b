// The album grid under a catalog of 500 albums of 300 photos each: one
// keystroke in the search field (recount, listing, unchanged memo) and a
// forced rebuild of all 500 cards with the covers already cached.
#include "core/catalog/db_manager.h"
#include "core/photos/album_scan.h"
#include "core/photos/folder_listing.h"
#include "core/photos/thumbnail.h"
#include "ui/dashboard/album_grid.h"
#include "ui/dashboard/pixmap_caches.h"
#include "ui/shell/elided_label.h"
#include "ui/shell/theme.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFont>
#include <QFontMetrics>
#include <QGridLayout>
#include <QImage>
#include <QLineEdit>
#include <QScrollArea>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <memory>

using namespace kestrin;
using namespace kestrin::ui;

namespace {

constexpr int ALBUMS = 500;
constexpr int PHOTOS = 300;

// The catalog, its folders and a dashboard of 1 360 px (five columns).
struct Dashboard {
  Dashboard() : db(dir.path()) {
    QImage cover(320, 240, QImage::Format_RGB888);
    for (int a = 0; a < ALBUMS; ++a) {
      const QString folder = dir.filePath(QStringLiteral("albums/%1").arg(a));
      QDir().mkpath(folder);
      cover.fill(QColor::fromHsv(a % 360, 160, 200));
      cover.save(folder + QStringLiteral("/IMG_0000.jpg"), "JPEG", 80);
      // The rest only need names: the recount never opens them.
      for (int p = 1; p < PHOTOS; ++p) {
        QFile f(folder + QStringLiteral("/IMG_%1.jpg").arg(p, 4, 10, QLatin1Char('0')));
        f.open(QIODevice::WriteOnly);
      }
      const auto id = db.create_album(QStringLiteral("Album khách %1").arg(a), folder,
                                      folder + QStringLiteral("/IMG_0000.jpg"), PHOTOS,
                                      QStringLiteral("%1/%2/2024").arg(1 + a % 28, 2, 10, QLatin1Char('0'))
                                          .arg(1 + a % 12, 2, 10, QLatin1Char('0')),
                                      QStringLiteral("%1").arg(a, 24, 10, QLatin1Char('0')));
      if (a % 3 == 0) {
        const QString final_folder = folder + QStringLiteral("_final");
        QDir().mkpath(final_folder);
        QFile f(final_folder + QStringLiteral("/done.jpg"));
        f.open(QIODevice::WriteOnly);
        db.set_final_folder(id, final_folder, 1);
      }
    }
    root.setStyleSheet(STYLE);  // the main window's sheet reaches every card
    root.resize(1400, 900);
    search = new QLineEdit(&root);
    scroll = new QScrollArea(&root);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setGeometry(0, 40, 1360, 860);
    auto *container = new QWidget(scroll);
    grid = new QGridLayout(container);
    grid->setSpacing(18);
    grid->setContentsMargins(10, 10, 10, 10);
    grid->setAlignment(Qt::AlignTop);
    scroll->setWidget(container);
    root.show();
    album_grid = std::make_unique<AlbumGrid>(db, state, scroll, grid, search);
    album_grid->force_reload_albums();
    settle();
    // Cards decode their cover at their first paint; warm the cache for all.
    for (const AlbumRecord &r : db.get_all()) get_cover_pixmap(r.thumb.value_or(QString()), 230, 150);
  }
  static void settle() {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
  }

  QTemporaryDir dir;
  DBManager db;
  WindowState state;
  QWidget root;
  QLineEdit *search = nullptr;
  QScrollArea *scroll = nullptr;
  QGridLayout *grid = nullptr;
  std::unique_ptr<AlbumGrid> album_grid;
};

Dashboard &dashboard() {
  static Dashboard d;
  return d;
}

void BM_SearchKeystrokeUnchanged(benchmark::State &state) {
  Dashboard &d = dashboard();
  d.album_grid->on_search(QStringLiteral("Album"));
  Dashboard::settle();
  int rebuilds = 0;
  QObject::connect(d.album_grid.get(), &AlbumGrid::reloaded, d.album_grid.get(), [&] { ++rebuilds; });
  for (auto _ : state) {
    // A trailing space: the recount and listing run, the grid stays.
    d.album_grid->on_search(QStringLiteral("Album "));
  }
  state.counters["rebuilds"] = rebuilds;
}
BENCHMARK(BM_SearchKeystrokeUnchanged)->Unit(benchmark::kMillisecond)->MinTime(3.0);

// The parts of a keystroke, to see where its time goes.
void BM_KeystrokeParts(benchmark::State &state) {
  Dashboard &d = dashboard();
  const auto part = state.range(0);
  for (auto _ : state) {
    switch (part) {
      case 0:
        for (const AlbumFolders &f : d.db.read_album_folders()) {
          if (f.path) benchmark::DoNotOptimize(list_entry_names(*f.path));
          if (f.final_path && !f.final_path->isEmpty()) benchmark::DoNotOptimize(list_entry_names(*f.final_path));
        }
        break;
      case 1: {
        std::vector<AlbumCount> counts;
        for (const AlbumFolders &f : d.db.read_album_folders()) counts.push_back(*recount_album(f));
        benchmark::DoNotOptimize(counts);
        break;
      }
      case 2:
        refresh_final_status(d.db);
        break;
      case 3:
        benchmark::DoNotOptimize(d.db.get_all(std::nullopt, QStringLiteral("Album")));
        break;
      case 4: {
        static RecountCache cache;
        refresh_final_status(d.db, &cache);
        break;
      }
    }
  }
  static const char *const names[] = {"listing only", "listing and counting", "recount with its write",
                                      "get_all", "recount with the stamp cache"};
  state.SetLabel(names[part]);
}
BENCHMARK(BM_KeystrokeParts)->DenseRange(0, 4)->Unit(benchmark::kMillisecond)->MinTime(1.0);

void BM_ForcedRebuildWarmCovers(benchmark::State &state) {
  Dashboard &d = dashboard();
  const auto cached = COVER_CACHE.size();
  for (auto _ : state) {
    d.album_grid->force_reload_albums();
    // Deleting the old cards and laying out the new ones is part of the cost.
    Dashboard::settle();
  }
  state.counters["cards"] = static_cast<double>(d.grid->count());
  state.counters["covers_cached"] = static_cast<double>(cached);
}
BENCHMARK(BM_ForcedRebuildWarmCovers)->Unit(benchmark::kMillisecond)->MinTime(3.0);

// Cutting a card title to its line: a short name, a long one, a megabyte.
void BM_ElideTitle(benchmark::State &state) {
  QFont font;
  font.setPixelSize(15);
  font.setWeight(QFont::DemiBold);
  const QFontMetrics metrics(font);
  QString name = QStringLiteral("Nguyễn Thu Hà");
  while (name.size() < state.range(0)) name += QStringLiteral(" ảnh cưới");
  for (auto _ : state) benchmark::DoNotOptimize(elide_end(name, metrics, 232));
  state.SetLabel(QStringLiteral("%1 characters").arg(name.size()).toStdString());
}
BENCHMARK(BM_ElideTitle)->Arg(0)->Arg(200)->Arg(1 << 20)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char **argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  init_image_library(argv[0]);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
