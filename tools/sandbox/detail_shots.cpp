// Screenshots of the album detail page over a seeded catalog (run
// kestrin-seed-demo first), with the gallery backend stood in by the local
// emulator so the toggles' updates succeed.
//   kestrin-detail-shots OUT_DIR
#include "cloud_emulator.h"
#include "core/catalog/db_manager.h"
#include "core/cloud/backend_client.h"
#include "core/cloud/google_account.h"
#include "core/net/http_client.h"
#include "core/photos/thumbnail.h"
#include "shot_support.h"
#include "ui/dashboard/pixmap_caches.h"
#include "ui/detail/detail_view.h"
#include "ui/shell/main_window.h"
#include "ui/shell/theme.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QListWidget>
#include <QPushButton>
#include <QScrollBar>

#include <cstdio>

using kestrin::shots::DemoAccount;
using kestrin::shots::settle;

int main(int argc, char **argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: kestrin-detail-shots OUT_DIR\n");
    return 2;
  }
  const kestrin::shots::ShotApp app(argc, argv, /*offscreen=*/true);
  const QString out = kestrin::shots::out_folder(argv[1]);

  kestrin::emulator::CloudEmulator emu;
  emu.start();
  kestrin::shots::use_emulator_backend(emu);

  kestrin::ui::MainWindow w;
  w.showNormal();
  w.resize(1600, 760);
  settle(300);

  // The album with a final folder and the most photos.
  std::optional<kestrin::AlbumRecord> album;
  for (const kestrin::AlbumRecord &r : w.db->get_all()) {
    if (r.final_path && !r.final_path->isEmpty() && (!album || r.count > album->count)) album = r;
  }
  if (!album) {
    std::fprintf(stderr, "no album with a final folder; run kestrin-seed-demo first\n");
    return 1;
  }
  DemoAccount account;
  kestrin::BackendClient(QString::fromStdString(emu.api_base_url()), QString::fromStdString(emu.web_base_url()),
                         QString::fromStdString(emu.api_secret()), account)
      .sync_album_to_supabase(*album->public_id, *album->name, {});

  kestrin::ui::DetailView &view = *w.detail_view();
  w.open_album_detail(*album);
  while (view._image_index < view.all_image_files.size()) QApplication::processEvents(QEventLoop::WaitForMoreEvents);
  // do-while settles at least once, then keeps settling while the view still reports loading.
  do settle(200);
  while (view._is_loading);
  w.grab().save(out + QStringLiteral("/detail-final-folder.png"));

  // Mid-scroll: the running chain fills the newly visible tiles one by one.
  w.image_list->verticalScrollBar()->setValue(w.image_list->verticalScrollBar()->maximum());
  // Cache size before the scroll; waiting for three new entries catches the list part-way through
  // filling the tiles the scroll revealed.
  const auto before = kestrin::ui::IMAGE_CACHE.size();
  while (kestrin::ui::IMAGE_CACHE.size() < before + 3) QApplication::processEvents(QEventLoop::WaitForMoreEvents);
  w.grab().save(out + QStringLiteral("/detail-scrolling.png"));
  do settle(200);
  while (view._is_loading);
  w.grab().save(out + QStringLiteral("/detail-scrolled.png"));

  // Each toggle is clicked twice, off here and back on below, so the album ends with its settings
  // as they started.
  w.btn_toggle_download->click();
  w.btn_toggle_likes->click();
  settle(300);
  w.grab().save(out + QStringLiteral("/detail-toggles-off.png"));
  w.btn_toggle_download->click();
  w.btn_toggle_likes->click();
  settle(300);
  w.grab().save(out + QStringLiteral("/detail-toggles-on.png"));
  // Counts the update-settings requests the emulator recorded from the four clicks.
  std::printf("%zu backend updates\n", emu.requests_to("/api/update-album-settings").size());
  return 0;
}
