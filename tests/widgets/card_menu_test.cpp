/*
 * Tests the album card's right-click menu in the main window against an emulated gallery backend
 * and Drive. SetUp replaces every modal with hooks that record message boxes and confirm titles
 * and answer with fixture values, and make_window replaces the menu's display with a runner that
 * records the entries and returns the one named in `choose`. Each test seeds albums with real
 * photo files in a temporary catalog, may publish some to the gallery, builds the window, and acts
 * through right_click. Outcomes are read from the emulator's stored albums and recorded requests,
 * the catalog, the status line and the captured messages. make_window must run before right_click,
 * since it sets `menu` and the runner.
 */
#include "ui/dashboard/card_menu.h"
#include "cloud_emulator.h"
#include "core/catalog/db_manager.h"
#include "core/catalog/public_id.h"
#include "core/cloud/backend_client.h"
#include "core/cloud/drive_service.h"
#include "core/cloud/google_account.h"
#include "core/photos/folder_listing.h"
#include "core/photos/thumbnail.h"
#include "fixtures/photos/photo_fixtures.h"
#include "support/emulator_suite.h"
#include "support/patience.h"
#include "support/temp_home.h"
#include "ui/dashboard/add_album_tile.h"
#include "ui/dashboard/album_card.h"
#include "ui/dashboard/album_grid.h"
#include "ui/dashboard/pixmap_caches.h"
#include "ui/shell/confirm_dialog.h"
#include "ui/shell/main_window.h"
#include "ui/shell/modal.h"

#include <QAction>
#include <QClipboard>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>

using namespace kestrin;
using namespace kestrin::ui;

namespace {

using TestAccount = test::PhotographerAccount;

// One message box as the message hook captured it; `shown` keeps them in the order they were
// raised.
struct Shown {
  QString title;
  QString text;
};

// A main window over a temporary catalog, its backend and Drive pointed at
// the suite's emulator, every modal answered, and the menu answered by
// choosing the entry named in `choose`.
class CardMenuTest : public test::EmulatorSuite {
 protected:
  // The hooks go in before any window exists, so every dialog the window raises goes through them.
  void SetUp() override {
    EmulatorSuite::SetUp();
    test::use_emulator_backend(*emu_);
    Modal::Hooks hooks;
    // Every message box is answered Ok at once and recorded, so no test blocks on one.
    hooks.message = [this](QMessageBox::Icon, const QString &title, const QString &text, QMessageBox::StandardButtons) {
      shown.push_back({title, text});
      return QMessageBox::Ok;
    };
    hooks.choose_folder = [this](const QString &, const QString &) { return chosen_folder; };
    // Only ConfirmDialog titles are recorded, but every executed dialog returns `confirm_answer`.
    hooks.exec = [this](QDialog &dialog) {
      if (auto *confirm = qobject_cast<ConfirmDialog *>(&dialog)) confirms << confirm->windowTitle();
      return confirm_answer;
    };
    Modal::set_hooks(hooks);
    // Cached pixmaps are cleared so a test starts without covers drawn in an earlier one.
    clear_pixmap_caches();
  }
  // The window is destroyed first, while the hooks and the emulator backend are still in place.
  void TearDown() override {
    w.reset();
    Modal::clear_hooks();
    test::forget_emulator_backend();
  }

  // All three Drive endpoints point at the emulator; the token is minted once here, and the
  // credentials function returns that same token with SCOPES on every call.
  DriveConfig drive_config() const {
    DriveConfig config;
    config.api_base = QString::fromStdString(emu_->drive_api());
    config.upload_base = QString::fromStdString(emu_->drive_upload_api());
    config.web_host = QString::fromStdString(emu_->drive_web_host());
    const QString token = QString::fromStdString(emu_->mint_access_token());
    config.credentials = [token] {
      GoogleCredentials creds;
      creds.token = token;
      creds.scopes = SCOPES;
      return creds;
    };
    return config;
  }

  // Builds the window over the temporary home and a 1200 by 800 size, then installs the Drive
  // config and the runner that stands in for showing the menu.
  void make_window() {
    w = std::make_unique<MainWindow>(dir.path());
    w->showNormal();
    w->resize(1200, 800);
    menu = w->card_menu();
    // The config is built once and captured by value, so each call returns the same endpoints and
    // token.
    menu->set_drive_config([config = drive_config()] { return config; });
    // Separators are recorded as "---". When no text equals `choose` (for instance when it is
    // empty), nullptr is returned, as if the menu were dismissed.
    menu->set_menu_runner([this](QMenu &m, const QPoint &) -> QAction * {
      entries.clear();
      QAction *pick = nullptr;
      for (QAction *a : m.actions()) {
        if (a->isSeparator()) {
          entries << QStringLiteral("---");
          continue;
        }
        entries << a->text();
        if (a->text() == choose) pick = a;
      }
      collapsible = m.separatorsCollapsible();
      return pick;
    });
    // Loads the cards once, so right_click finds the seeded albums.
    reload();
  }

  // Forces a reload and lets queued events run, so the grid's cards match the catalog before the
  // next check.
  void reload() {
    w->force_reload_albums();
    QCoreApplication::processEvents();
  }

  // An album whose folder holds the named files (JPEGs are real photos).
  AlbumRecord add_album(const QString &name, const QStringList &files = {QStringLiteral("a.jpg")}) {
    // The counter gives each album its own folder, albums/1, albums/2 and so on, even when names
    // repeat.
    const QString folder = dir.filePath(QStringLiteral("albums/%1").arg(++albums_));
    QDir().mkpath(folder);
    for (const QString &file : files) write_photo(folder + QLatin1Char('/') + file);
    DBManager db(dir.path());
    // The cover is the first listed file and the count is the number of names given, so the
    // default gives a count of 1 with a.jpg as cover.
    const auto id = db.create_album(name, folder, folder + QLatin1Char('/') + files.value(0), files.size(),
                                    QStringLiteral("01/02/2025"), generate_album_public_id());
    // The record is read back from the catalog by its new id, so the test sees what was stored,
    // including the generated public id.
    for (const AlbumRecord &r : db.get_all()) {
      if (r.id == id) return r;
    }
    throw std::runtime_error("album not stored");
  }

  // A real photo in the format its ending names (vips writes every one of them).
  static void write_photo(const QString &path) {
    QDir().mkpath(QFileInfo(path).path());
    const vips::VImage photo = test::stored_photo(60, 40, 1, [](int, int) { return test::Rgb{0xC0, 0x40, 0x20}; });
    const QString suffix = QFileInfo(path).suffix().toLower();
    if (!has_ext(path, VALID_EXTS())) {
      test::write_file(path);
      return;
    }
    // The BMP is first written blank, then loaded, filled with the same colour as the vips photo
    // and saved again.
    if (suffix == QLatin1String("bmp")) {
      // vips has no BMP writer of its own here; Qt's is built in.
      QImage(60, 40, QImage::Format_RGB888).save(path, "BMP");
      QImage image(path);
      image.fill(QColor(0xC0, 0x40, 0x20));
      image.save(path, "BMP");
      return;
    }
    // Every other valid extension goes to vips, which picks the format from the file ending.
    photo.write_to_file(QFile::encodeName(path).constData());
  }

  // Registers the album with the emulated gallery under its public id and name, with one image
  // link, "old-link".
  void publish(const AlbumRecord &record) {
    TestAccount account;
    BackendClient client(QString::fromStdString(emu_->api_base_url()), QString::fromStdString(emu_->web_base_url()),
                         QString::fromStdString(emu_->api_secret()), account);
    client.sync_album_to_supabase(*record.public_id, *record.name, {QStringLiteral("old-link")});
  }

  // Skips cards without a parent, returns the first match, and may return a hidden card.
  AlbumCard *card_of(std::int64_t aid) const {
    for (AlbumCard *card : w->findChildren<AlbumCard *>()) {
      if (card->parent() != nullptr && card->aid() == aid) return card;
    }
    return nullptr;
  }

  // The card the grid shows for the album now (cards of an earlier build wait
  // hidden for their deletion).
  AlbumCard *shown_card_of(std::int64_t aid) const {
    for (AlbumCard *card : w->findChildren<AlbumCard *>()) {
      if (card->parent() != nullptr && card->isVisible() && card->aid() == aid) return card;
    }
    return nullptr;
  }

  // Right-clicks the album's card and picks `entry` (nothing when empty).
  void right_click(std::int64_t aid, const QString &entry = QString()) {
    AlbumCard *card = card_of(aid);
    ASSERT_NE(card, nullptr);
    choose = entry;
    // The menu shows once the gallery has said whether it knows the album.
    QSignalSpy done(menu, &CardMenu::menu_done);
    menu->contextMenuEvent(*card, card->mapToGlobal(QPoint(10, 10)));
    ASSERT_TRUE(done.count() > 0 || done.wait(test::PATIENCE_MS));
  }

  // A fresh DBManager reads the catalog as it is now; it throws once the album's row is gone.
  AlbumRecord stored(std::int64_t aid) const {
    DBManager db(dir.path());
    for (const AlbumRecord &r : db.get_all()) {
      if (r.id == aid) return r;
    }
    throw std::runtime_error("album gone");
  }

  // Temporary home for the catalog and for every album folder; it is removed with the fixture.
  QTemporaryDir dir;
  std::unique_ptr<MainWindow> w;
  CardMenu *menu = nullptr;
  std::vector<Shown> shown;
  QStringList confirms;
  // Every executed dialog returns this; Accepted until a test sets Rejected.
  int confirm_answer = QDialog::Accepted;
  // Returned by the folder chooser hook; an empty value stands for a cancelled choice.
  QString chosen_folder;
  QString choose;
  // Rewritten on each menu run, so it always holds the last menu shown.
  QStringList entries;
  bool collapsible = false;
  int albums_ = 0;
};

// Two albums: only the second is known to the gallery.
TEST_F(CardMenuTest, TheWebEntriesAppearOnlyForAlbumsTheGalleryKnows) {
  const AlbumRecord unpublished = add_album(QStringLiteral("Chưa đăng"));
  const AlbumRecord published = add_album(QStringLiteral("Đã đăng"));
  publish(published);
  make_window();

  right_click(unpublished.id);
  // Unpublished: the separator comes first, followed by the three local entries.
  EXPECT_EQ(entries,
            (QStringList{QStringLiteral("---"), CardMenu::REFRESH, CardMenu::CHANGE_SOURCE, CardMenu::DELETE_ALBUM}));
  // The leading separator is collapsed away when the menu shows.
  EXPECT_TRUE(collapsible);

  right_click(published.id);
  // Published: COPY_LINK and SYNC_WEB come before the separator.
  EXPECT_EQ(entries, (QStringList{CardMenu::COPY_LINK, CardMenu::SYNC_WEB, QStringLiteral("---"), CardMenu::REFRESH,
                                  CardMenu::CHANGE_SOURCE, CardMenu::DELETE_ALBUM}));
  EXPECT_EQ(QStringLiteral("🔗  Sao chép Link"), CardMenu::COPY_LINK);
  EXPECT_EQ(QStringLiteral("🗑️  Xóa album"), CardMenu::DELETE_ALBUM);

  // A backend that fails or cannot be reached gives the short menu.
  emu_->add_fault(emulator::Fault::error(500, "backendError").on("/api/album-exists"));
  right_click(published.id);
  EXPECT_EQ(entries.size(), 4);
  emu_->clear_faults();
  // Port 1 on localhost is used as an address nothing answers, and the deployment settings are
  // reloaded so the window picks up the new API base.
  qputenv("KESTRIN_API_BASE_URL", "http://127.0.0.1:1/api");
  w->deployment = DeploymentSettings::load();
  right_click(published.id);
  EXPECT_EQ(entries.size(), 4);
}

TEST_F(CardMenuTest, CopyLinkPutsTheGalleryLinkOnTheClipboardSilently) {
  const AlbumRecord album = add_album(QStringLiteral("Link"));
  publish(album);
  make_window();
  right_click(album.id, CardMenu::COPY_LINK);
  // The expected link is the web base, then "/?id=", then the album's public id.
  EXPECT_EQ(QGuiApplication::clipboard()->text(),
            QString::fromStdString(emu_->web_base_url()) + QStringLiteral("/?id=") + *album.public_id);
  // No message box: the copy happens without feedback.
  EXPECT_TRUE(shown.empty());
}

TEST_F(CardMenuTest, RepublishSendsEveryDrivePhotoInOrderOffTheWindowThread) {
  AlbumRecord album = add_album(QStringLiteral("Web"));
  publish(album);
  // Drive folders: photos in no order, a sub-folder and a trashed photo
  // (neither published), and one final.
  const std::string originals = emu_->add_drive_file("Ảnh Gốc", DRIVE_FOLDER_MIME.toStdString(), {});
  const std::string finals = emu_->add_drive_file("Ảnh Đã Sửa", DRIVE_FOLDER_MIME.toStdString(), {});
  const std::string img10 = emu_->add_drive_file("img10.jpg", "image/jpeg", {originals}, "10");
  const std::string img2 = emu_->add_drive_file("img2.jpg", "image/jpeg", {originals}, "2");
  const std::string a = emu_->add_drive_file("A.jpg", "image/jpeg", {originals}, "a");
  emu_->add_drive_file("sub", DRIVE_FOLDER_MIME.toStdString(), {originals});
  emu_->add_drive_file("old.jpg", "image/jpeg", {originals}, "old", true);
  const std::string f = emu_->add_drive_file("f.jpg", "image/jpeg", {finals}, "f");
  {
    DBManager db(dir.path());
    // The three ids are stored in order: a placeholder "x", the originals folder, then the finals
    // folder.
    db.set_drive_folder_ids(album.id,
                            {QStringLiteral("x"), QString::fromStdString(originals), QString::fromStdString(finals)});
  }
  const AlbumRecord bare = add_album(QStringLiteral("Không Drive"));
  publish(bare);
  make_window();

  const auto sent = [this](const char *path) {
    const auto requests = emu_->requests_to(path);
    return requests.empty() ? nlohmann::json() : nlohmann::json::parse(requests.back().body);
  };
  const auto link = [this](const std::string &id) {
    return emu_->drive_web_host() + "/uc?id=" + id + "&export=download";
  };

  right_click(album.id, CardMenu::SYNC_WEB);
  // Under way on its own thread: the card says so until it ends.
  ASSERT_NE(shown_card_of(album.id), nullptr);
  // This check runs right after right_click returns, before the background work has ended, so the
  // busy note is still on the card.
  EXPECT_EQ(shown_card_of(album.id)->note_text(), CardMenu::RESYNC_BUSY_TEXT);
  QTRY_COMPARE_WITH_TIMEOUT(shown.size(), std::size_t{1}, test::PATIENCE_MS);
  EXPECT_EQ(shown.back().title, QStringLiteral("Đồng bộ xong"));
  EXPECT_EQ(shown.back().text, QStringLiteral("Đã cập nhật lại ảnh trên web theo Drive."));
  EXPECT_TRUE(shown_card_of(album.id)->note_text().isEmpty());
  // Once finished, the album's public id is gone from the set of albums being re-synced.
  EXPECT_FALSE(w->state.web_resync_albums.contains(*album.public_id));
  // The upload's order and link form.
  const nlohmann::json images = sent("/api/update-album-images");
  // Expected order A.jpg, img2.jpg, img10.jpg: img2 sorts before img10 because 2 is less than 10,
  // whereas a plain text comparison would put img10 first.
  EXPECT_EQ(images["images"], nlohmann::json(std::vector<std::string>{link(a), link(img2), link(img10)}));
  EXPECT_EQ(images["final_images"], nlohmann::json(std::vector<std::string>{link(f)}));
  // The file rows go again, so likes map to file names.
  const nlohmann::json rows = sent("/api/replace-album-files");
  ASSERT_TRUE(rows.contains("files")) << rows.dump();
  // Four rows: the three originals in the order above, then the one final, which is marked
  // "final".
  ASSERT_EQ(rows["files"].size(), 4u);
  EXPECT_EQ(rows["files"][0]["file_name"], "A.jpg");
  EXPECT_EQ(rows["files"][0]["photo_url"], link(a));
  EXPECT_EQ(rows["files"][3]["file_name"], "f.jpg");
  EXPECT_EQ(rows["files"][3]["kind"], "final");

  // No Drive ids: two empty lists, and no Drive request at all.
  emu_->clear_requests();
  // The album without Drive ids is re-synced too; the message count rises to 2 when it ends.
  right_click(bare.id, CardMenu::SYNC_WEB);
  QTRY_COMPARE_WITH_TIMEOUT(shown.size(), std::size_t{2}, test::PATIENCE_MS);
  EXPECT_EQ(sent("/api/update-album-images")["images"], nlohmann::json::array());
  EXPECT_EQ(sent("/api/update-album-images")["final_images"], nlohmann::json::array());
  EXPECT_TRUE(emu_->requests_to("/drive/v3/files").empty());

  // While its upload is queued or running, nothing is sent.
  emu_->clear_requests();
  // The public id is marked as uploading; the check right after right_click shows no update
  // request went out.
  w->state.uploading_albums.insert(*album.public_id);
  right_click(album.id, CardMenu::SYNC_WEB);
  EXPECT_TRUE(emu_->requests_to("/api/update-album-images").empty());
  EXPECT_EQ(shown.back().title, QStringLiteral("Đang upload"));
  EXPECT_EQ(shown.back().text, QStringLiteral("Album này đang upload Drive."));
  w->state.uploading_albums.clear();

  // A backend failure is shown with its text.
  emu_->add_fault(emulator::Fault::error(500, "backendError").on("/api/update-album-images"));
  const std::size_t before = shown.size();
  right_click(album.id, CardMenu::SYNC_WEB);
  QTRY_COMPARE_WITH_TIMEOUT(shown.size(), before + 1, test::PATIENCE_MS);
  EXPECT_EQ(shown.back().title, QStringLiteral("Lỗi đồng bộ"));
  EXPECT_TRUE(shown.back().text.startsWith(QStringLiteral("Không thể đồng bộ lại web:\n")))
      << shown.back().text.toStdString();
  EXPECT_TRUE(shown.back().text.contains(QStringLiteral("500")));
  // After a failed run the counter of running re-syncs is back to zero.
  EXPECT_EQ(menu->resyncs_running(), 0);
}

TEST_F(CardMenuTest, AResyncOf2500PhotosKeepsThemAllAndALikeStillLandsInThePicks) {
  // Only the liked photo needs to be on disk: the picks are copied from there.
  const AlbumRecord album = add_album(QStringLiteral("Nhiều ảnh"), {QStringLiteral("IMG_2345.jpg")});
  publish(album);
  const std::string originals = emu_->add_drive_file("Ảnh Gốc", DRIVE_FOLDER_MIME.toStdString(), {});
  std::vector<int> numbers(2500);
  // Since 7919 shares no factor with 2500, this is a permutation of 1 to 2500 in scrambled order:
  // i = 0 gives 1, i = 1 gives 7919 % 2500 + 1 = 420.
  for (int i = 0; i < 2500; ++i) numbers[static_cast<std::size_t>(i)] = (i * 7919) % 2500 + 1;  // no order
  std::map<int, std::string> ids;
  for (const int n : numbers) {
    ids[n] = emu_->add_drive_file(QStringLiteral("IMG_%1.jpg").arg(n).toStdString(), "image/jpeg", {originals}, "p");
  }
  // No finals folder: its id slot is left empty.
  DBManager(dir.path()).set_drive_folder_ids(album.id, {QStringLiteral("x"), QString::fromStdString(originals), {}});
  make_window();

  right_click(album.id, CardMenu::SYNC_WEB);
  QTRY_COMPARE_WITH_TIMEOUT(shown.size(), std::size_t{1}, test::PATIENCE_MS);
  ASSERT_EQ(shown.back().title, QStringLiteral("Đồng bộ xong")) << shown.back().text.toStdString();
  const auto stored = emu_->album(album.public_id->toStdString());
  ASSERT_TRUE(stored.has_value());
  const nlohmann::json &images = (*stored)["images"];
  ASSERT_EQ(images.size(), 2500u);
  // The stored images must come back in numeric order: index n - 1 holds the link for IMG_n.
  for (int n = 1; n <= 2500; ++n) {
    ASSERT_EQ(images[static_cast<std::size_t>(n - 1)], emu_->drive_web_host() + "/uc?id=" + ids[n] + "&export=download")
        << "photo " << n;
  }
  ASSERT_EQ((*stored)["files"].size(), 2500u);

  // The client likes IMG_2345 after the re-sync: it still lands in the picks.
  emu_->set_selected(album.public_id->toStdString(), images[2344].get<std::string>(), true);
  w->auto_filter_selected_photos();
  // The liked photo must be copied from the album folder into its "Ảnh Khách Chọn" sub-folder.
  const QString pick = *album.path + QStringLiteral("/Ảnh Khách Chọn/IMG_2345.jpg");
  QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(pick), test::PATIENCE_MS);
}

TEST_F(CardMenuTest, RescanTakesTheWideSetThenTheCardShowsThePhotoCount) {
  const AlbumRecord album = add_album(QStringLiteral("Quét"), {QStringLiteral("img_1.jpg")});
  make_window();
  // The .webp file is added after the window is built, so only the refresh can see it.
  write_photo(*album.path + QStringLiteral("/IMG_2.webp"));
  right_click(album.id, CardMenu::REFRESH);

  // Code-point order puts IMG_2.webp first; the message names the wide count.
  EXPECT_EQ(stored(album.id).thumb, *album.path + QStringLiteral("/IMG_2.webp"));
  EXPECT_EQ(w->status_msg->text(), QStringLiteral("Đã cập nhật album • Đã cập nhật 2 ảnh"));
  // Lets the grid rebuild the card before its record is read.
  QCoreApplication::processEvents();
  AlbumCard *card = card_of(album.id);
  ASSERT_NE(card, nullptr);
  EXPECT_EQ(card->record().count, 1);
  EXPECT_TRUE(shown.empty());

  // A folder that is gone: "Không thể cập nhật" and no change.
  QDir(*album.path).removeRecursively();
  right_click(album.id, CardMenu::REFRESH);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown.back().title, QStringLiteral("Không thể cập nhật"));
  EXPECT_EQ(shown.back().text, QStringLiteral("Thư mục ảnh gốc không tồn tại"));
  EXPECT_EQ(stored(album.id).thumb, *album.path + QStringLiteral("/IMG_2.webp"));
}

TEST_F(CardMenuTest, AWideFormatCoverDrawsAsARealCover) {
  // Each pass runs once per wide format: the album starts with only a non-photo file, then the
  // single photo is added.
  for (const QString &file : {QStringLiteral("only.bmp"), QStringLiteral("only.tif")}) {
    SCOPED_TRACE(file.toStdString());
    const AlbumRecord album = add_album(QStringLiteral("Bìa %1").arg(file), {QStringLiteral("x.txt")});
    write_photo(*album.path + QLatin1Char('/') + file);
    // The window is built once, on the first pass; later passes only reload.
    if (!w) make_window();
    reload();
    right_click(album.id, CardMenu::REFRESH);
    const QString thumb = *stored(album.id).thumb;
    EXPECT_TRUE(thumb.endsWith(file));
    const QImage cover = get_cover_pixmap(thumb, AlbumCard::COVER_WIDTH, AlbumCard::COVER_HEIGHT).toImage();
    // A pixel sampled inside the cover must differ from PLACEHOLDER_COLOR, which shows the file
    // was decoded.
    EXPECT_NE(cover.pixel(115, 75), PLACEHOLDER_COLOR) << "the placeholder was drawn";
  }
}

TEST_F(CardMenuTest, ChangingTheSourceKeepsFinalStatusAndDriveState) {
  const AlbumRecord album = add_album(QStringLiteral("Nguồn"));
  const QString final_folder = dir.filePath(QStringLiteral("final"));
  // A finished photo in a separate final folder, which the source change must leave untouched.
  write_photo(final_folder + QStringLiteral("/done.jpg"));
  {
    DBManager db(dir.path());
    db.set_final_folder(album.id, final_folder, 1);
    db.mark_drive_uploaded(album.id, 1, 1, QStringLiteral("01/02/2025 10:00"));
  }
  make_window();

  // Cancelled, unreadable and photo-less folders change nothing.
  chosen_folder.clear();
  right_click(album.id, CardMenu::CHANGE_SOURCE);
  // A path that is a file, not a folder, gives the "cannot read folder" message.
  chosen_folder = test::write_file(dir.filePath(QStringLiteral("a-file-not-a-folder")));
  right_click(album.id, CardMenu::CHANGE_SOURCE);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown.back().title, QStringLiteral("Không đọc được thư mục"));
  // A folder holding only notes.txt counts as having no photos.
  chosen_folder = dir.filePath(QStringLiteral("empty"));
  test::write_file(chosen_folder + QStringLiteral("/notes.txt"));
  right_click(album.id, CardMenu::CHANGE_SOURCE);
  EXPECT_EQ(shown.back().title, QStringLiteral("Không có ảnh"));
  EXPECT_EQ(shown.back().text, QStringLiteral("Thư mục này không có ảnh hợp lệ."));
  EXPECT_EQ(stored(album.id).path, album.path);

  chosen_folder = dir.filePath(QStringLiteral("moved"));
  // Three valid photos; A.png becomes the cover because 'A' sorts before 'b' and 'c' in code-point
  // order.
  for (const char *name : {"b.jpg", "A.png", "c.tiff"})
    write_photo(chosen_folder + QLatin1Char('/') + QLatin1String(name));
  right_click(album.id, CardMenu::CHANGE_SOURCE);
  const AlbumRecord after = stored(album.id);
  EXPECT_EQ(after.path, chosen_folder);
  EXPECT_EQ(after.thumb, chosen_folder + QStringLiteral("/A.png"));
  EXPECT_EQ(w->status_msg->text(), QStringLiteral("Đã đổi thư mục nguồn • 3 ảnh"));
  // Final folder, paid flag, public id and both Drive flags stay as they were before the move.
  EXPECT_EQ(after.final_path, final_folder);
  EXPECT_EQ(after.paid, 1);
  EXPECT_EQ(after.public_id, album.public_id);
  EXPECT_EQ(after.drive_original_uploaded, 1);
  EXPECT_EQ(after.drive_final_uploaded, 1);
  QCoreApplication::processEvents();
  AlbumCard *card = card_of(album.id);
  ASSERT_NE(card, nullptr);
  EXPECT_EQ(card->status_badge_text(), QStringLiteral(" Đã hoàn thiện "));
  EXPECT_EQ(card->drive_badge_text(), QStringLiteral(" ☁ Đã up tất cả "));
}

TEST_F(CardMenuTest, DeletionAsksThenRemovesRemoteAndLocalButNoFile) {
  // Each case runs on one tab and says whether the add-album tile should still show there after a
  // deletion.
  struct Case {
    const char *label;
    int tab;
    bool tile_expected;
  };
  const Case cases[] = {{"all_albums", 0, true}, {"in_progress", 1, false}};
  make_window();
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    // Both album names carry the case label, so the second pass adds albums distinct from the
    // first.
    const AlbumRecord keep = add_album(QStringLiteral("Giữ %1").arg(QLatin1String(c.label)));
    const AlbumRecord gone = add_album(QStringLiteral("Xóa %1").arg(QLatin1String(c.label)));
    publish(gone);
    // Switches to the case's tab and clears the search, so both new albums are listed before the
    // reload.
    w->switch_tab(c.tab);
    w->search->setText(QString());
    reload();

    // A refused confirmation deletes nothing.
    confirm_answer = QDialog::Rejected;
    right_click(gone.id, CardMenu::DELETE_ALBUM);
    ASSERT_FALSE(confirms.isEmpty());
    EXPECT_EQ(confirms.back(), QStringLiteral("Xóa album"));
    EXPECT_TRUE(emu_->album(gone.public_id->toStdString()).has_value());

    // The keyword stays in the field, but the reload lists without it.
    w->search->setText(QStringLiteral("Giữ"));
    QCoreApplication::processEvents();
    confirm_answer = QDialog::Accepted;
    // Both spies are made before the click, so the deletion signal and the grid's reload after it
    // are caught.
    QSignalSpy reloaded(w->album_grid(), &AlbumGrid::reloaded);
    QSignalSpy deleted(menu, &CardMenu::album_deleted);
    right_click(gone.id, CardMenu::DELETE_ALBUM);
    ASSERT_TRUE(deleted.count() > 0 || deleted.wait(test::PATIENCE_MS));
    EXPECT_FALSE(emu_->album(gone.public_id->toStdString()).has_value());
    ASSERT_TRUE(reloaded.wait(test::PATIENCE_MS));
    EXPECT_EQ(card_of(gone.id), nullptr);
    EXPECT_NE(card_of(keep.id), nullptr);
    EXPECT_EQ(w->search->text(), QStringLiteral("Giữ"));
    const QList<AddAlbumTile *> tiles = w->findChildren<AddAlbumTile *>();
    EXPECT_EQ(std::any_of(tiles.begin(), tiles.end(), [](AddAlbumTile *t) { return t->parent() != nullptr; }),
              c.tile_expected);
    // Only the gallery entry and the catalog row go; the folder and its photo stay on disk.
    EXPECT_TRUE(QFileInfo(*gone.path).isDir());
    EXPECT_TRUE(QFileInfo::exists(*gone.path + QStringLiteral("/a.jpg")));
    DBManager db(dir.path());
    EXPECT_EQ(db.get_public_id(gone.id), std::nullopt);
    // After the deletion, the settings read for the removed id come back as the pair 1, 1.
    EXPECT_EQ(db.get_settings(gone.id), (std::pair<std::int64_t, std::int64_t>{1, 1}));
  }
}

TEST_F(CardMenuTest, AGalleryFailureDoesNotStopTheLocalDeletion) {
  const AlbumRecord album = add_album(QStringLiteral("Lỗi web"));
  make_window();
  // The album was never published, and the gallery delete call fails with a 500.
  emu_->add_fault(emulator::Fault::error(500, "backendError").on("/api/delete-album"));
  QSignalSpy deleted(w->card_menu(), &CardMenu::album_deleted);
  // Called directly on the window, with no menu and no confirmation in between.
  w->delete_album_by_id(album.id);
  ASSERT_TRUE(deleted.count() > 0 || deleted.wait(test::PATIENCE_MS));
  DBManager db(dir.path());
  EXPECT_EQ(db.get_public_id(album.id), std::nullopt);
  // The request was still sent, and the local deletion finished regardless.
  EXPECT_FALSE(emu_->requests_to("/api/delete-album").empty());
}

TEST_F(CardMenuTest, AStalledGalleryNeverHoldsTheWindowAndTheMenuComesWithoutTheWebEntries) {
  const AlbumRecord album = add_album(QStringLiteral("Chậm"));
  make_window();
  publish(album);
  // The album-exists answer is held for three times the menu's deadline.
  emu_->add_fault(
      emulator::Fault::slow(std::chrono::milliseconds(CardMenu::EXISTS_DEADLINE_MS * 3)).on("/api/album-exists"));
  AlbumCard *card = shown_card_of(album.id);
  ASSERT_NE(card, nullptr);
  QSignalSpy done(menu, &CardMenu::menu_done);
  menu->contextMenuEvent(*card, card->mapToGlobal(QPoint(10, 10)));
  // Back at once; the card shows it is busy while the window goes on.
  EXPECT_EQ(done.count(), 0);
  EXPECT_EQ(card->cursor().shape(), Qt::BusyCursor);
  bool ticked = false;
  // The 10 ms timer firing shows the event loop keeps running while the check waits.
  QTimer::singleShot(10, [&] { ticked = true; });
  QTRY_VERIFY_WITH_TIMEOUT(ticked, test::PATIENCE_MS);
  ASSERT_TRUE(done.count() > 0 || done.wait(test::PATIENCE_MS));
  EXPECT_FALSE(entries.contains(CardMenu::COPY_LINK)) << "no answer in time counts as no";
  EXPECT_TRUE(entries.contains(CardMenu::DELETE_ALBUM));
  // The window went on meanwhile, and a reload (its first resize comes late
  // on a loaded machine) may have replaced the card: the one shown now.
  card = shown_card_of(album.id);
  ASSERT_NE(card, nullptr);
  // Once the menu is done, the card shown now no longer has the busy cursor.
  EXPECT_NE(card->cursor().shape(), Qt::BusyCursor);
}

}  // namespace
