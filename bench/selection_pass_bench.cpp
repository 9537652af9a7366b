// A client-selection pass as the window runs it: 1,000 albums with likes on,
// 500 of them published with 20 picks each, against the emulator adding
// 60 ms to every backend answer. Measures the pass's wall time and the
// longest time the GUI thread did not answer meanwhile (a 1 ms timer's
// longest gap, which includes the waits for a CPU on a loaded machine; and
// the longest single event handled there). The first pass after a start copies every pick (a JPEG and
// its RAW each); the next pass finds nothing changed.
#include "cloud_emulator.h"
#include "core/catalog/db_manager.h"
#include "core/catalog/public_id.h"
#include "core/cloud/backend_client.h"
#include "core/cloud/google_account.h"
#include "core/net/http_client.h"
#include "ui/selection/selection_sync.h"
#include "ui/shell/window_state.h"
#include "ui/upload/upload_page.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>

namespace {

constexpr int ALBUMS = 1000;
constexpr int PUBLISHED = 500;
constexpr int PICKS = 20;
constexpr std::chrono::milliseconds ANSWER_DELAY{60};

class Account final : public kestrin::GoogleAccount {
 public:
  QString email() override { return QStringLiteral("photographer@example.com"); }
};

struct World {
  QTemporaryDir dir;
  kestrin::emulator::CloudEmulator emu;
  Account account;
  std::unique_ptr<kestrin::DBManager> db;
  kestrin::ui::WindowState state;
  std::unique_ptr<kestrin::ui::UploadPage> page;
  std::unique_ptr<kestrin::ui::SelectionSync> sync;

  kestrin::BackendClient backend() {
    return kestrin::BackendClient(QString::fromStdString(emu.api_base_url()),
                                  QString::fromStdString(emu.web_base_url()), QString::fromStdString(emu.api_secret()),
                                  account);
  }

  World() {
    emu.start();
    db = std::make_unique<kestrin::DBManager>(dir.path());
    const QByteArray bytes(4096, 'x');
    kestrin::BackendClient client = backend();
    for (int a = 0; a < ALBUMS; ++a) {
      // Each album in its shoot-day folder, its RAW files beside it.
      const QString shoot = dir.filePath(QStringLiteral("shoot-%1").arg(a, 4, 10, QLatin1Char('0')));
      const QString folder = shoot + QStringLiteral("/Album %1").arg(a, 4, 10, QLatin1Char('0'));
      QDir().mkpath(folder);
      QDir().mkpath(shoot + QStringLiteral("/RAW"));
      const QString public_id = kestrin::generate_album_public_id();
      const auto id = db->create_album(QStringLiteral("Album %1").arg(a), folder, QString(), PICKS,
                                       QStringLiteral("01/02/2025"), public_id);
      std::vector<kestrin::AlbumFileRow> rows;
      QStringList links;
      for (int i = 0; i < PICKS; ++i) {
        const QString name = QStringLiteral("IMG_%1").arg(i, 4, 10, QLatin1Char('0'));
        for (const QString &path : {folder + QLatin1Char('/') + name + QStringLiteral(".jpg"),
                                    shoot + QStringLiteral("/RAW/") + name + QStringLiteral(".CR2")}) {
          QFile f(path);
          if (f.open(QIODevice::WriteOnly)) f.write(bytes);
        }
        links << QStringLiteral("https://drive.example/uc?id=%1-%2&export=download").arg(public_id).arg(i);
        rows.push_back({public_id, name + QStringLiteral(".jpg"), links.back(), QStringLiteral("original")});
      }
      if (a % 2 == 1) continue;  // never published: not polled
      client.sync_album_to_supabase(public_id, QStringLiteral("Album %1").arg(a), links);
      client.replace_album_files(public_id, rows);
      for (const QString &link : links) emu.set_selected(public_id.toStdString(), link.toStdString(), true);
      db->mark_album_published(id, QStringLiteral("2025-02-01T10:00:00Z"));
    }
    emu.add_fault(kestrin::emulator::Fault::slow(ANSWER_DELAY).on("/api/"));
    page = std::make_unique<kestrin::ui::UploadPage>(*db, state, kestrin::UploadServices{});
    kestrin::ui::SelectionHooks hooks;
    hooks.backend = [this] { return backend(); };
    hooks.print = [](const QString &) {};
    sync = std::make_unique<kestrin::ui::SelectionSync>(*db, page.get(), std::move(hooks));
  }
};

// Times every event the GUI thread handles: the longest is the longest
// piece of work done there at once, whatever the machine's load adds.
class TimedApp final : public QApplication {
 public:
  using QApplication::QApplication;
  bool notify(QObject *receiver, QEvent *event) override {
    QElapsedTimer t;
    t.start();
    const int type = event->type();
    const QByteArray what = receiver->metaObject()->className();
    const bool done = QApplication::notify(receiver, event);
    if (t.nsecsElapsed() > longest_event_ns) {
      longest_event_ns = t.nsecsElapsed();
      longest_what = what + " " + QByteArray::number(type);
    }
    return done;
  }
  qint64 longest_event_ns = 0;
  QByteArray longest_what;
};

World &world() {
  static World w;
  return w;
}

// Runs one pass with the event loop turning, and reports its wall time and
// the longest gap between two ticks of a 1 ms timer on the GUI thread.
void run_pass(benchmark::State &state) {
  World &w = world();
  for (auto _ : state) {
    QEventLoop loop;
    QObject::connect(w.sync.get(), &kestrin::ui::SelectionSync::pass_finished, &loop, &QEventLoop::quit);
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    ticker.setInterval(1);
    QElapsedTimer since_tick;
    qint64 longest_gap_ns = 0;
    QObject::connect(&ticker, &QTimer::timeout, &loop, [&] {
      longest_gap_ns = std::max(longest_gap_ns, since_tick.nsecsElapsed());
      since_tick.restart();
    });
    auto *app = static_cast<TimedApp *>(QCoreApplication::instance());
    app->longest_event_ns = 0;
    QElapsedTimer wall;
    wall.start();
    since_tick.start();
    ticker.start();
    // The timer's tick: the catalog read and the hand-over count as a stall.
    w.sync->auto_filter_selected_photos();
    loop.exec();
    longest_gap_ns = std::max(longest_gap_ns, since_tick.nsecsElapsed());
    const double seconds = static_cast<double>(wall.nsecsElapsed()) / 1e9;
    state.SetIterationTime(seconds);
    state.counters["longest_gui_stall_ms"] = static_cast<double>(longest_gap_ns) / 1e6;
    state.counters["longest_gui_event_ms"] = static_cast<double>(app->longest_event_ns) / 1e6;
    state.counters["pass_wall_s"] = seconds;
    std::fprintf(stderr, "longest: %s\n", app->longest_what.constData());
  }
  state.counters["albums_polled"] = PUBLISHED;
  state.counters["cards"] = static_cast<double>(w.page->cards().size());
}

void BM_SelectionPass_FirstAfterStart(benchmark::State &state) {
  run_pass(state);
}
BENCHMARK(BM_SelectionPass_FirstAfterStart)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

void BM_SelectionPass_NothingChanged(benchmark::State &state) {
  run_pass(state);
}
BENCHMARK(BM_SelectionPass_NothingChanged)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char **argv) {
  kestrin::init_http();
  // A private home: removed files would go to its trash, the catalog is the
  // benchmark's own.
  QTemporaryDir home;
  qputenv("HOME", QFile::encodeName(home.path()));
  qputenv("XDG_DATA_HOME", QFile::encodeName(home.path() + QStringLiteral("/.local/share")));
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  TimedApp app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
