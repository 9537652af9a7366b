// Reading the catalog: get_all over 2,000 albums, with and without a keyword.
#include "core/catalog/db_manager.h"
#include "core/catalog/public_id.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

// Member order matters: dir is declared before db, so the temporary directory exists when the
// DBManager is built on its path and outlives it on destruction.
struct Catalog {
  QTemporaryDir dir;
  std::unique_ptr<kestrin::DBManager> db;
  explicit Catalog(int albums) {
    db = std::make_unique<kestrin::DBManager>(dir.path());
    for (int i = 0; i < albums; ++i) {
      // Dates cycle through days 1 to 28 and months 1 to 12, zero-padded: album 40 gets 1+40%28=13
      // and 1+40%12=5, giving "13/05/2025".
      const auto id = db->create_album(QStringLiteral("Khách hàng %1 Nguyễn").arg(i), QStringLiteral("/photos/%1").arg(i),
                                       QStringLiteral("/photos/%1/IMG_0001.jpg").arg(i), 300,
                                       QStringLiteral("%1/%2/2025").arg(1 + i % 28, 2, 10, QLatin1Char('0')).arg(1 + i % 12, 2, 10, QLatin1Char('0')),
                                       kestrin::generate_album_public_id());
      // Albums 0, 3, 6, … 1998 get a final folder, which is 667 of the 2,000.
      if (i % 3 == 0) db->set_final_folder(id, QStringLiteral("/final/%1").arg(i), 1);
    }
  }
};

Catalog &catalog() {
  // Built on the first call, outside any timed loop, and then shared by all three benchmarks. The
  // catalog is never rebuilt between them.
  static Catalog c(2000);
  return c;
}

void BM_GetAll(benchmark::State &state) {
  auto &db = *catalog().db;
  for (auto _ : state) benchmark::DoNotOptimize(db.get_all());
}
BENCHMARK(BM_GetAll)->Unit(benchmark::kMillisecond);

void BM_GetAllKeyword(benchmark::State &state) {
  auto &db = *catalog().db;
  for (auto _ : state) benchmark::DoNotOptimize(db.get_all(std::nullopt, QStringLiteral("hàng 1")));
}
BENCHMARK(BM_GetAllKeyword)->Unit(benchmark::kMillisecond);

void BM_GetAllStatusKeyword(benchmark::State &state) {
  auto &db = *catalog().db;
  // Passes 0 as the first argument where the other two calls pass std::nullopt, and uses an
  // upper-case keyword.
  for (auto _ : state) benchmark::DoNotOptimize(db.get_all(0, QStringLiteral("KHÁCH")));
}
BENCHMARK(BM_GetAllStatusKeyword)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv) {
  // Constructed before any benchmark runs, so a Qt application object exists for the whole run.
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
