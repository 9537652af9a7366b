// The copy step's search: 200 newly chosen photos looked for under an album's
// parent folder of 20,000 files in 100 folders, walking the tree once for all
// of them against walking it once per photo.
#include "core/selection/selection_files.h"
#include "support/selection_reference.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr int FOLDERS = 100;
constexpr int FILES_PER_FOLDER = 200;
constexpr int LINKS = 200;

struct Tree {
  QTemporaryDir dir;
  QString album;
  QStringList links;
  kestrin::selection::NameMap names;

  Tree() {
    // Photos of one shoot spread over folders: each folder holds its own
    // numbers, as JPEG and RAW pairs with the odd sidecar.
    for (int f = 0; f < FOLDERS; ++f) {
      const QString folder = dir.filePath(QStringLiteral("Album %1").arg(f, 3, 10, QLatin1Char('0')));
      QDir().mkpath(folder);
      for (int i = 0; i < FILES_PER_FOLDER; ++i) {
        const int number = f * FILES_PER_FOLDER / 2 + i / 2;
        const char *ext = i % 2 == 0 ? "jpg" : (i % 10 == 1 ? "xmp" : "CR2");
        const QByteArray path = QFile::encodeName(
            folder + QStringLiteral("/IMG_%1.%2").arg(number, 5, 10, QLatin1Char('0')).arg(QLatin1String(ext)));
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd >= 0) ::close(fd);
      }
    }
    album = dir.filePath(QStringLiteral("Album 000"));
    for (int i = 0; i < LINKS; ++i) {
      const QString link = QStringLiteral("https://drive.example/uc?id=%1&export=download").arg(i);
      links << link;
      // Chosen photos spread over the whole shoot.
      names.insert(link, QStringLiteral("IMG_%1.jpg").arg(i * 50, 5, 10, QLatin1Char('0')));
    }
  }
};

Tree &tree() {
  static Tree t;
  return t;
}

void BM_CopySearch_OneWalk(benchmark::State &state) {
  Tree &t = tree();
  std::size_t found = 0;
  for (auto _ : state) found = kestrin::selection::find_copy_matches(t.album, t.links, t.names).size();
  state.counters["matches"] = static_cast<double>(found);
}
BENCHMARK(BM_CopySearch_OneWalk)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CopySearch_WalkPerLink(benchmark::State &state) {
  Tree &t = tree();
  std::size_t found = 0;
  for (auto _ : state) found = kestrin::test::find_copy_matches_per_link(t.album, t.links, t.names).size();
  state.counters["matches"] = static_cast<double>(found);
}
BENCHMARK(BM_CopySearch_WalkPerLink)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
