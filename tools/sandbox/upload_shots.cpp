// Screenshots of the progress page: a running card, a finished card with its
// link, a failed card with the red bar and history cards on top. The uploads
// go to the local emulator; the catalog lives in a temporary folder.
//   kestrin-upload-shots OUT_DIR
#include "cloud_emulator.h"
#include "core/catalog/db_manager.h"
#include "core/catalog/public_id.h"
#include "core/cloud/backend_client.h"
#include "core/cloud/drive_service.h"
#include "core/cloud/google_account.h"
#include "core/net/http_client.h"
#include "core/photos/thumbnail.h"
#include "shot_support.h"
#include "ui/shell/main_window.h"
#include "ui/shell/theme.h"
#include "ui/upload/upload_page.h"
#include "ui/upload/upload_task_card.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QProgressBar>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <memory>

using kestrin::shots::DemoAccount;
using kestrin::shots::settle;

namespace {

// Turns the event loop in 20 ms slices until pred holds, with no time limit, so a condition that
// never comes true keeps the tool running.
template <typename Pred>
void wait_until(Pred pred) {
  while (!pred()) QApplication::processEvents(QEventLoop::AllEvents, 20);
}

// Makes root/name and fills it with `photos` identical 320×240 JPEGs named by a four-digit
// zero-padded count, e.g. 6 gives IMG_0001.jpg to IMG_0006.jpg.
QString make_album_folder(const QString &root, const QString &name, int photos) {
  const QString folder = root + QLatin1Char('/') + name;
  QDir().mkpath(folder);
  QImage photo(320, 240, QImage::Format_RGB888);
  photo.fill(QColor(0x30, 0x60, 0x90));
  for (int i = 1; i <= photos; ++i) photo.save(folder + QStringLiteral("/IMG_%1.jpg").arg(i, 4, 10, QLatin1Char('0')));
  return folder;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: kestrin-upload-shots OUT_DIR\n");
    return 2;
  }
  // True picks the offscreen platform unless QT_QPA_PLATFORM names one; the pictures here come
  // from w.grab(), so no X server is needed.
  const kestrin::shots::ShotApp app(argc, argv, /*offscreen=*/true);
  const QString out = kestrin::shots::out_folder(argv[1]);

  kestrin::emulator::CloudEmulator emu;
  emu.start();
  // The backend settings go into the environment before any window or client is made below.
  kestrin::shots::use_emulator_backend(emu);

  // The catalog and photo folders live here and are removed when data is destroyed at the end of
  // main.
  QTemporaryDir data;
  const QString photos = data.filePath(QStringLiteral("photos"));
  struct Album {
    const char *name;
    int photos;
  };
  // Order matters: queue(0) finishes, queue(1) fails and queue(2), the largest album, is the one
  // held running.
  const Album albums[] = {{"Lan & Minh - Cưới", 6}, {"Gia đình chị Hoa", 8}, {"Kỷ yếu 12A1", 24}};
  std::vector<std::int64_t> ids;
  {
    kestrin::DBManager db(data.path());
    for (const Album &a : albums) {
      const QString name = QString::fromUtf8(a.name);
      // ids is filled in album order, so ids[i] is the catalog id of albums[i].
      ids.push_back(db.create_album(name, make_album_folder(photos, name, a.photos), QString(), a.photos,
                                    QStringLiteral("01/07/2025"), kestrin::generate_album_public_id()));
    }
  }

  kestrin::ui::MainWindow w(data.path());
  kestrin::DriveConfig config;
  config.api_base = QString::fromStdString(emu.drive_api());
  config.upload_base = QString::fromStdString(emu.drive_upload_api());
  config.web_host = QString::fromStdString(emu.drive_web_host());
  kestrin::GoogleCredentials creds;
  creds.token = QString::fromStdString(emu.mint_access_token());
  creds.scopes = kestrin::SCOPES;
  // Every call hands back a copy of the one token minted above.
  config.credentials = [creds] { return creds; };
  // Static, so the make_backend lambda can use it without capturing it and it outlives any client
  // built from it.
  static DemoAccount account;
  const QString api = QString::fromStdString(emu.api_base_url());
  const QString web = QString::fromStdString(emu.web_base_url());
  const QString secret = QString::fromStdString(emu.api_secret());
  kestrin::UploadServices services;
  // The page gets factories rather than clients; each call builds a new one from the values copied
  // in.
  services.make_drive = [config] { return kestrin::get_drive_service(config); };
  services.make_backend = [api, web, secret] {
    return std::make_unique<kestrin::BackendClient>(api, web, secret, account);
  };
  kestrin::ui::UploadPage &page = *w.upload_page;
  page.set_services(services);
  page.google_api_host = kestrin::ui::google_api_host_of(QString::fromStdString(emu.drive_api()));
  w.showNormal();
  w.resize(1600, 900);
  w.switch_tab(3);
  settle(300);

  // Reopens the catalog and queues the record whose id is ids[i]; if none matches, nothing is
  // queued.
  const auto queue = [&](std::size_t i) {
    kestrin::DBManager db(data.path());
    for (const kestrin::AlbumRecord &r : db.get_all()) {
      if (r.id != ids[i]) continue;
      kestrin::UploadJobInput input;
      input.album_id = r.id;
      input.album_name = *r.name;
      input.public_id = *r.public_id;
      input.folder_path = *r.path;
      input.original_folder_name = QStringLiteral("Ảnh Gốc");
      input.edited_folder_name = QStringLiteral("Ảnh Đã Sửa");
      input.watermark_text = QStringLiteral("CHƯA THANH TOÁN");
      page.add_upload_task(std::move(input));
    }
  };

  // A finished upload, then a failed one (Drive refuses three of its files).
  queue(0);
  wait_until([&] { return page.current_task == nullptr; });
  // The fault is added only after the first upload is done and cleared after the second, so only
  // album 1 meets it.
  emu.add_fault(kestrin::emulator::Fault::error(500, "backendError").on("/upload/drive/v3/files").times(3));
  queue(1);
  wait_until([&] { return page.current_task == nullptr; });
  emu.clear_faults();
  // History cards of the client-selection sync go on top.
  kestrin::ui::UploadTaskCard *h1 = page.add_history_task(QStringLiteral("Lọc ảnh khách chọn: Lan & Minh - Cưới"),
                                                          QStringLiteral("Đã chép 12 ảnh vào \"Ảnh Khách Chọn\""));
  Q_UNUSED(h1);
  page.add_history_task(QStringLiteral("Lọc ảnh khách chọn: Kỷ yếu 12A1"), QStringLiteral("Đã bỏ 2 ảnh khách bỏ chọn"));

  // A running upload, held mid-way by slow answers from Drive.
  emu.add_fault(kestrin::emulator::Fault::slow(std::chrono::milliseconds(1500)).on("/upload/drive/v3/files"));
  queue(2);
  kestrin::ui::UploadTaskCard *running = page.current_task;
  // The 1500 ms delay on each upload call keeps the bar between 20 and done long enough for the
  // shot.
  wait_until([&] { return running->progress->value() >= 20; });
  settle(200);
  w.grab().save(out + QStringLiteral("/upload-page.png"));
  // Cancelled while uploads are still slowed, so the next shot catches the cancelling state before
  // it finishes.
  running->cancel_upload();
  settle(200);
  w.grab().save(out + QStringLiteral("/upload-page-cancelling.png"));
  // With the delay gone, the remaining calls answer quickly and the page can reach no current
  // task.
  emu.clear_faults();
  wait_until([&] { return page.current_task == nullptr; });
  settle(300);
  w.grab().save(out + QStringLiteral("/upload-page-cancelled.png"));
  return 0;
}
