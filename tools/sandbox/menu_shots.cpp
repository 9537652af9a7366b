// Screenshots of an album card's right-click menu, for a published and an
// unpublished album, over a seeded catalog (run kestrin-seed-demo first) with
// the gallery backend stood in by the local emulator. Run under an X server:
// the menu is a window of its own, so the whole screen is captured.
//   kestrin-menu-shots OUT_DIR
#include "cloud_emulator.h"
#include "core/cloud/backend_client.h"
#include "core/cloud/google_account.h"
#include "core/net/http_client.h"
#include "core/photos/thumbnail.h"
#include "shot_support.h"
#include "ui/dashboard/album_card.h"
#include "ui/dashboard/card_menu.h"
#include "ui/shell/main_window.h"
#include "ui/shell/theme.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QMenu>
#include <QScreen>

#include <algorithm>

#include <cstdio>

using kestrin::shots::DemoAccount;
using kestrin::shots::settle;

namespace {

kestrin::ui::AlbumCard *card_at(kestrin::ui::MainWindow &w, int index) {
  QList<kestrin::ui::AlbumCard *> cards;
  for (auto *card : w.findChildren<kestrin::ui::AlbumCard *>()) {
    if (card->parent() != nullptr && card->isVisible()) cards << card;
  }
  std::sort(cards.begin(), cards.end(), [](auto *a, auto *b) { return a->aid() > b->aid(); });
  return index < cards.size() ? cards[index] : nullptr;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: kestrin-menu-shots OUT_DIR\n");
    return 2;
  }
  const kestrin::shots::ShotApp app(argc, argv, /*offscreen=*/false);
  const QString out = kestrin::shots::out_folder(argv[1]);

  kestrin::emulator::CloudEmulator emu;
  emu.start();
  kestrin::shots::use_emulator_backend(emu);

  kestrin::ui::MainWindow w;
  w.showNormal();
  w.move(0, 0);
  w.resize(1600, 1000);
  settle(600);

  kestrin::ui::AlbumCard *published = card_at(w, 0);
  if (published == nullptr || card_at(w, 1) == nullptr) {
    std::fprintf(stderr, "fewer than two albums; run kestrin-seed-demo first\n");
    return 1;
  }
  DemoAccount account;
  kestrin::BackendClient(QString::fromStdString(emu.api_base_url()), QString::fromStdString(emu.web_base_url()),
                         QString::fromStdString(emu.api_secret()), account)
      .sync_album_to_supabase(*published->record().public_id, *published->record().name, {});

  QString file;
  w.card_menu()->set_menu_runner([&](QMenu &menu, const QPoint &pos) -> QAction * {
    menu.popup(pos);
    settle(400);
    QApplication::primaryScreen()->grabWindow(0).save(file);
    menu.close();
    return nullptr;
  });
  // Cards are looked up afresh for each shot: a reload replaces them.
  for (auto [index, name] : {std::pair{0, "card-menu-published.png"}, std::pair{1, "card-menu-unpublished.png"}}) {
    settle(300);
    kestrin::ui::AlbumCard *card = card_at(w, index);
    if (card == nullptr) return 1;
    file = out + QLatin1Char('/') + QLatin1String(name);
    w.card_menu()->contextMenuEvent(*card, card->mapToGlobal(QPoint(card->width() / 2, card->height() / 3)));
    std::printf("%s\n", qPrintable(file));
  }
  return 0;
}
