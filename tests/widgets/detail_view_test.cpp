/*
 * Drives the album detail page of a real MainWindow through Google Test and the Qt event loop.
 * Each fixture test builds a temporary catalog and starts a cloud emulator, routes the backend to
 * it, and swaps modal dialogs for recorders. It then opens albums made of real JPEG folders and
 * checks three things: the widgets, the catalog rows written through DBManager, and the requests
 * the emulator saw. Item batches, thumbnail chains and backend calls run from timers, so most
 * checks poll with QTRY macros bounded by test::PATIENCE_MS. The fixture constructor runs before
 * make_window, and make_window must run before a test touches w or view.
 */
#include "ui/detail/detail_view.h"
#include "cloud_emulator.h"
#include "core/catalog/db_manager.h"
#include "core/catalog/public_id.h"
#include "core/cloud/backend_client.h"
#include "core/cloud/google_account.h"
#include "core/photos/album_detail.h"
#include "support/emulator_suite.h"
#include "support/patience.h"
#include "support/temp_home.h"
#include "ui/dashboard/album_card.h"
#include "ui/dashboard/album_grid.h"
#include "ui/dashboard/pixmap_caches.h"
#include "ui/shell/elided_label.h"
#include "ui/shell/main_window.h"
#include "ui/shell/modal.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollBar>
#include <QSet>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <nlohmann/json.hpp>

#include <map>

using namespace kestrin;
using namespace kestrin::ui;

namespace {

using TestAccount = test::PhotographerAccount;

// One recorded message box call, so tests can assert which dialog would have appeared and with
// what wording.
struct Shown {
  QString title;
  QString text;
};

// A main window over a temporary catalog, pointed at the emulator, with the
// modal dialogs answered and the folder opener recorded.
class DetailViewTest : public ::testing::Test {
 protected:
  // The emulator starts before the backend is routed to it, and the hooks are installed before any
  // window exists. The pixmap caches are global and outlive a test, so they are cleared here;
  // otherwise IMAGE_CACHE counts would include thumbnails decoded by earlier tests.
  DetailViewTest() {
    emu.start();
    test::use_emulator_backend(emu);
    Modal::Hooks hooks;
    // Every message, whatever its icon or buttons, is logged and answered Ok, so code waiting on
    // the answer carries on as if accepted.
    hooks.message = [this](QMessageBox::Icon, const QString &title, const QString &text, QMessageBox::StandardButtons) {
      shown.push_back({title, text});
      return QMessageBox::Ok;
    };
    // Returns whatever chosen_folder holds at the moment of the call, and logs the caption so a
    // test can tell whether the chooser was asked at all.
    hooks.choose_folder = [this](const QString &caption, const QString &) {
      chooser_captions << caption;
      return chosen_folder;
    };
    Modal::set_hooks(hooks);
    clear_pixmap_caches();
  }
  // Undoes the constructor's global hooks and backend routing, so the next test starts from
  // defaults.
  ~DetailViewTest() override {
    Modal::clear_hooks();
    test::forget_emulator_backend();
  }

  // The window is shown at a fixed 1200x800, so viewport-dependent counts (items near the visible
  // area, cards built by the grid) repeat from run to run. The window owns view, so view is valid
  // only while w lives.
  void make_window() {
    w = std::make_unique<MainWindow>(dir.path());
    w->showNormal();
    w->resize(1200, 800);
    view = w->detail_view();
    // Never hand a folder to the desktop from a test.
    view->set_path_opener([](const QString &) {});
  }

  // An album folder of `photos` small JPEGs (and `extra` other files), in the
  // catalog, with a final folder when `final_folder` is given.
  AlbumRecord add_album(const QString &name, int photos, const QString &final_folder = QString(),
                        const QStringList &extra = {}) {
    const QString folder = dir.filePath(QStringLiteral("albums/%1").arg(++albums_));
    QDir().mkpath(folder);
    QImage photo(64, 48, QImage::Format_RGB888);
    photo.fill(QColor(0x20, 0x90, 0xC0));
    // Names are zero-padded to five digits, so i = 7 gives 00007.jpg and name order matches number
    // order.
    for (int i = 0; i < photos; ++i) photo.save(folder + QStringLiteral("/%1.jpg").arg(i, 5, 10, QLatin1Char('0')));
    for (const QString &file : extra) test::write_file(folder + QLatin1Char('/') + file);
    // A separate DBManager on the same directory registers the album. The stored photo count is
    // `photos` alone, so extra files do not change the "N ảnh" in the title.
    DBManager db(dir.path());
    const auto id =
        db.create_album(name, folder, QString(), photos, QStringLiteral("01/02/2025"), generate_album_public_id());
    if (!final_folder.isEmpty()) db.set_final_folder(id, final_folder, 0);
    // Reads the album back by id, so public_id, path and final_path are the values the catalog
    // actually stored; an id not found throws and fails the test.
    for (const AlbumRecord &r : db.get_all()) {
      if (r.id == id) return r;
    }
    throw std::runtime_error("album not stored");
  }

  void publish(const AlbumRecord &record) {
    TestAccount account;
    BackendClient client(QString::fromStdString(emu.api_base_url()), QString::fromStdString(emu.web_base_url()),
                         QString::fromStdString(emu.api_secret()), account);
    client.sync_album_to_supabase(*record.public_id, *record.name, {});
  }

  // Parses the body of each recorded settings update as JSON, in the order the emulator received
  // them; a body that is not JSON throws.
  std::vector<nlohmann::json> settings_requests() const {
    std::vector<nlohmann::json> out;
    for (const auto &r : emu.requests_to("/api/update-album-settings")) out.push_back(nlohmann::json::parse(r.body));
    return out;
  }

  // The list widget that holds the detail page's tiles.
  QListWidget *list() const { return w->image_list; }

  // Albums of the dashboard whose card shows once scrolled into view (the
  // grid makes cards only near its viewport).
  int visible_cards() const {
    // The grid may hold no card for an index, so only non-null, visible cards are counted.
    int n = 0;
    AlbumGrid &grid = *w->album_grid();
    for (std::size_t i = 0; i < grid.card_count(); ++i) {
      const AlbumCard *card = grid.card_at(i);
      n += card != nullptr && card->isVisible() ? 1 : 0;
    }
    return n;
  }

  // Runs one SQL statement on a second connection to the catalog.
  void catalog_sql(const char *sql) {
    // A second SQLite connection to the same file. A failed open ends only this helper, through
    // ASSERT. A failed statement is reported with SQLite's message, and the connection is closed
    // either way.
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open(QFile::encodeName(dir.filePath(QStringLiteral("studio_pro.db"))).constData(), &db),
              SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
  }

  BackendClient emulator_backend() {
    return BackendClient(QString::fromStdString(emu.api_base_url()), QString::fromStdString(emu.web_base_url()),
                         QString::fromStdString(emu.api_secret()), account);
  }

  // Collects KEY_PATH from each item's UserRole map in list order. The final folder tile carries a
  // path too, so it appears first when shown.
  QStringList item_paths() const {
    QStringList out;
    for (int i = 0; i < list()->count(); ++i)
      out << list()->item(i)->data(Qt::UserRole).toMap().value(DetailView::KEY_PATH).toString();
    return out;
  }

  // Items near the visible area (the 100 px band) and the others.
  std::pair<int, int> icon_counts_near_and_far() const {
    // Grows the viewport rectangle by 100 px above and below: a viewport h px tall gives a band h
    // + 200 px tall.
    const QRect area = list()->viewport()->rect().adjusted(0, -100, 0, 100);
    int missing_near = 0, filled_far = 0;
    for (int i = 0; i < list()->count(); ++i) {
      QListWidgetItem *item = list()->item(i);
      // Any overlap with the band counts as near, even a partly visible row.
      const bool near = list()->visualItemRect(item).intersects(area);
      if (near && item->icon().isNull()) ++missing_near;
      if (!near && !item->icon().isNull()) ++filled_far;
    }
    // {0, 0} means icons exist on exactly the near items.
    return {missing_near, filled_far};
  }

  // The key of a photo's thumbnail in IMAGE_CACHE, as the view makes it now.
  PictureKey thumb_key(const QString &path) const {
    // Built from the view's current shown size and thumbnail ratio, so it matches the cache only
    // while those are unchanged since the thumbnail was made.
    return picture_key(path, view->shown_size(), view->shown_size(), view->thumbnail_ratio());
  }

  void wait_all_added() {
    // The index equals the file count once every batch has been inserted.
    QTRY_COMPARE_WITH_TIMEOUT(view->_image_index, view->all_image_files.size(), test::PATIENCE_MS);
  }
  // _is_loading turns false when the thumbnail chain stops.
  void wait_chain_ended() { QTRY_VERIFY_WITH_TIMEOUT(!view->_is_loading, test::PATIENCE_MS); }

  // Members are destroyed in reverse order, so the window goes before the emulator and the
  // temporary directory it uses.
  QTemporaryDir dir;
  emulator::CloudEmulator emu;
  TestAccount account;
  std::unique_ptr<MainWindow> w;
  DetailView *view = nullptr;
  std::vector<Shown> shown;
  QStringList chooser_captions;
  QString chosen_folder;
  int albums_ = 0;
};

// Each case sets whether the final folder exists on disk, whether the catalog records one, the two
// permission flags and the auto-sync state.
TEST_F(DetailViewTest, OpeningSetsTitleButtonsAndTiles) {
  struct Case {
    const char *label;
    bool final_exists;
    bool final_set;
    int download;
    int likes;
    bool auto_sync;
  };
  const Case cases[] = {
      {"no_final", false, false, 1, 1, false},
      {"final_folder_exists", true, true, 0, 1, false},
      {"final_folder_gone", false, true, 1, 0, true},
  };
  {
    DBManager db(dir.path());
    // Written before the window is built, so the window starts from a catalog that already holds
    // the setting; each case then sets the state directly.
    db.set_app_setting(QStringLiteral("auto_sync_drive"), QStringLiteral("1"));
  }
  make_window();
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    // A folder per case label, so cases never share a final folder. The "final_folder_gone" case
    // records the folder but never creates it.
    const QString final_dir = dir.filePath(QStringLiteral("final_%1").arg(QString::fromLatin1(c.label)));
    if (c.final_exists) QDir().mkpath(final_dir);
    // Three photos plus x.webp: the title counts 3 and the list shows only the three photos.
    const AlbumRecord r = add_album(QStringLiteral("Cưới ảnh %1").arg(QString::fromLatin1(c.label)), 3,
                                    c.final_set ? final_dir : QString(), {QStringLiteral("x.webp")});
    {
      DBManager db(dir.path());
      db.update_download(r.id, c.download);
      db.update_likes(r.id, c.likes);
    }
    w->state.auto_sync_drive = c.auto_sync;
    // Starting from the dashboard page proves that opening the album is what switches to page 1.
    w->stack->setCurrentIndex(0);
    w->open_album_detail(r);

    EXPECT_EQ(w->stack->currentIndex(), 1);
    // The name is uppercased before the count, e.g. label no_final gives "CƯỚI ẢNH NO_FINAL  —  3
    // ảnh".
    EXPECT_EQ(w->det_title->text(),
              QStringLiteral("CƯỚI ẢNH %1  —  3 ảnh").arg(QString::fromLatin1(c.label).toUpper()));
    // The on and off texts differ in spacing around the colon, so exact strings are compared.
    EXPECT_EQ(w->btn_toggle_download->text(),
              c.download ? QStringLiteral(" Tải ảnh : BẬT") : QStringLiteral(" Tải ảnh: TẮT"));
    EXPECT_EQ(w->btn_toggle_likes->text(),
              c.likes ? QStringLiteral(" Tym ảnh : BẬT") : QStringLiteral(" Tym ảnh : TẮT"));
    // The label follows whether a final folder is recorded, not whether it exists, so the
    // gone-folder case also shows the change label.
    EXPECT_EQ(w->btn_deliver->text(), c.final_set ? QStringLiteral(" Đổi Final") : QStringLiteral(" Thêm Final"));
    EXPECT_TRUE(w->btn_deliver->isEnabled());
    // The drive upload button is hidden exactly when auto sync is on.
    EXPECT_EQ(w->btn_updrive->isHidden(), c.auto_sync);
    EXPECT_EQ(w->current_detail_aid(), r.id);
    EXPECT_EQ(w->current_public_id(), r.public_id);

    // The folder tile leads only when the final folder exists; .webp is not shown.
    ASSERT_EQ(list()->count(), c.final_exists ? 4 : 3);
    // The tile's type lives in its UserRole map, not in its text.
    const QVariantMap first = list()->item(0)->data(Qt::UserRole).toMap();
    EXPECT_EQ(first.value(DetailView::KEY_TYPE).toString(),
              c.final_exists ? QStringLiteral("final_folder") : QStringLiteral("normal_image"));
    if (c.final_exists) {
      EXPECT_EQ(first.value(DetailView::KEY_PATH).toString(), final_dir);
      EXPECT_FALSE(list()->item(0)->icon().isNull());
      EXPECT_TRUE(list()->item(0)->text().isEmpty());
    }
    // The last item is always a photo tile, sized 200x200.
    EXPECT_EQ(list()->item(list()->count() - 1)->sizeHint(), QSize(200, 200));
    // The notice stays hidden because the album folder is readable.
    EXPECT_TRUE(view->notice->isHidden());
  }
}

// 25 photos gives batches of 10, 10 and 5, so _image_index reads 0, 10 and 20 while each batch's
// rows are inserted.
TEST_F(DetailViewTest, ItemsArriveInBatchesOfTenThirtyMillisecondsApart) {
  make_window();
  const AlbumRecord r = add_album(QStringLiteral("a"), 25);
  // Each insert with the batch it belongs to: a batch moves the index on
  // only once all its items are in.
  QElapsedTimer clock;
  std::map<std::size_t, std::vector<qint64>> steps;
  // The list is the connection's context, so the lambda is dropped with the list and never runs
  // against a destroyed view.
  QObject::connect(list()->model(), &QAbstractItemModel::rowsInserted, list(),
                   [&] { steps[view->_image_index].push_back(clock.elapsed()); });
  clock.start();
  w->open_album_detail(r);
  // The first batch is inserted synchronously inside open_album_detail.
  EXPECT_EQ(list()->count(), 10) << "the first batch is in before the handler returns";
  // Batches insert items without thumbnails; icons come later from the separate thumbnail chain.
  for (int i = 0; i < 10; ++i) EXPECT_TRUE(list()->item(i)->icon().isNull());
  wait_all_added();

  // Exactly three distinct index values, one per batch.
  ASSERT_EQ(steps.size(), 3u);
  EXPECT_EQ(steps[0].size(), 10u);
  EXPECT_EQ(steps[10].size(), 10u);
  EXPECT_EQ(steps[20].size(), 5u);
  // Steps come from their own timer: never sooner than its interval (a
  // loaded machine only makes the gaps longer).
  EXPECT_GE(steps[10].front() - steps[0].back(), 25);
  EXPECT_GE(steps[20].front() - steps[10].back(), 25);
  const QStringList paths = item_paths();
  // 25 distinct paths: no file was inserted twice.
  EXPECT_EQ(QSet<QString>(paths.begin(), paths.end()).size(), 25);
}

// A title given the width it asks for is shown whole: the hint must cover
// the text's fractional width, or the last letters give way to an ellipsis.
TEST(ElidedLabelTest, ATitleGivenItsHintIsShownWhole) {
  // Needs no fixture: a bare label styled like the detail title.
  ElidedLabel label{QString()};
  label.setStyleSheet(QStringLiteral("font-size: 22px; font-weight: 800; color: white;"));
  QStringList cut;
  for (const QString &name :
       {QStringLiteral("Lan & Minh - Cưới"), QStringLiteral("Lê Bảo Ngọc"), QStringLiteral("Gia đình chị Hoa"),
        QStringLiteral("Kỷ yếu 12A1"), QStringLiteral("Phương Thảo"), QStringLiteral("Nguyễn Văn An"),
        QStringLiteral("Trần Thị Bích Ngọc")}) {
    // Counts 0 to 39 change the digits in the title, and with them its width.
    for (int photos = 0; photos < 40; ++photos) {
      label.setText(detail_title(name, photos));
      // Sized exactly to its own hint; any elision then means the hint was too narrow.
      label.resize(label.sizeHint());
      // Titles that came out elided are collected, so one failure lists them all.
      if (label.shown_text() != label.text()) cut << label.text();
    }
  }
  EXPECT_TRUE(cut.isEmpty()) << cut.size() << " cut, first: " << cut.value(0).toStdString();
}

// Opening a short-named album first fixes the window's minimum width with the detail page showing,
// as the baseline.
TEST_F(DetailViewTest, ALongNameIsCutAtTheEndOfTheTitle) {
  make_window();
  w->open_album_detail(add_album(QStringLiteral("Thảo"), 0));
  QApplication::processEvents();
  const int window_min = w->minimumSizeHint().width();
  QString megabyte;
  while (megabyte.size() < (1 << 20)) megabyte += QStringLiteral("ảnh cưới ");
  for (const QString &name : {QStringLiteral("Nguyễn Thị Phương Thảo và Trần Minh Khoa, tiệc cưới ở Đà Lạt, "
                                             "chụp ngoại cảnh hồ Tuyền Lâm và đồi chè Cầu Đất"),
                              megabyte}) {
    w->open_album_detail(add_album(name, 0));
    QApplication::processEvents();
    const auto *title = qobject_cast<ElidedLabel *>(w->det_title);
    ASSERT_NE(title, nullptr);
    // The label keeps the full uppercased title; only its painted text is shortened.
    EXPECT_EQ(title->text(), QStringLiteral("%1  —  0 ảnh").arg(name.toUpper())) << "the whole title is kept";
    const QString shown = title->shown_text();
    // The painted text ends in U+2026, a single-character ellipsis.
    EXPECT_TRUE(shown.endsWith(QChar(0x2026)));
    // Dropping the ellipsis leaves a prefix of the title, so the cut is at the end and never in
    // the middle.
    EXPECT_TRUE(title->text().startsWith(shown.chopped(1)));
    // The painted text fits inside the label's contents rectangle.
    EXPECT_LE(title->fontMetrics().horizontalAdvance(shown), title->contentsRect().width());
    EXPECT_GT(shown.size(), 1);
    EXPECT_EQ(w->minimumSizeHint().width(), window_min) << "a long title does not widen the window";
    EXPECT_LE(w->width(), 1200);
  }
  // Lets the thumbnail chain stop before the fixture tears the window down.
  wait_chain_ended();
}

TEST_F(DetailViewTest, ReopeningWhileAddingRestartsWithoutDuplicates) {
  make_window();
  // 40 photos take four batches, so the second album opens while the first is still being added.
  const AlbumRecord first = add_album(QStringLiteral("first"), 40);
  const AlbumRecord second = add_album(QStringLiteral("second"), 23);
  w->open_album_detail(first);
  // Two batches of the first album are in before switching.
  QTRY_VERIFY_WITH_TIMEOUT(list()->count() >= 20, test::PATIENCE_MS);
  w->open_album_detail(second);
  wait_all_added();
  // A step still pending from the first album was due before this marker,
  // which a timer of the same interval started later: once it has fired,
  // any such step has run.
  bool marker = false;
  QTimer::singleShot(DetailView::BATCH_INTERVAL_MS, list(), [&] { marker = true; });
  QTRY_VERIFY_WITH_TIMEOUT(marker, test::PATIENCE_MS);
  const QStringList paths = item_paths();
  // The count must be the second album's 23 alone, with no leftovers or repeats from the first.
  EXPECT_EQ(paths.size(), 23);
  EXPECT_EQ(QSet<QString>(paths.begin(), paths.end()).size(), 23);
  for (const QString &p : paths) EXPECT_TRUE(p.startsWith(*second.path)) << p.toStdString();
}

TEST_F(DetailViewTest, ThumbnailsOnlyNearTheViewportThenFollowTheScroll) {
  make_window();
  // 150 photos fill far more than the 800 px window, so most items start far from the viewport.
  const AlbumRecord r = add_album(QStringLiteral("many"), 150);
  w->open_album_detail(r);
  wait_all_added();
  wait_chain_ended();
  // Paints after the last batch may start one more chain; let it end.
  QTRY_VERIFY_WITH_TIMEOUT(!view->_is_loading && icon_counts_near_and_far().first == 0, test::PATIENCE_MS);
  auto [missing_near, filled_far] = icon_counts_near_and_far();
  EXPECT_EQ(missing_near, 0);
  EXPECT_EQ(filled_far, 0);
  // IMAGE_CACHE was cleared in the fixture, so its size is the number of thumbnails decoded in
  // this test.
  const int made = IMAGE_CACHE.size();
  EXPECT_GT(made, 0);
  EXPECT_LT(made, 150) << "items never near the viewport are never decoded";

  // Scrolling to the bottom brings a new set of items into the band.
  list()->verticalScrollBar()->setValue(list()->verticalScrollBar()->maximum());
  QTRY_VERIFY_WITH_TIMEOUT(!view->_is_loading && icon_counts_near_and_far().first == 0, test::PATIENCE_MS);
  EXPECT_TRUE(list()->item(list()->count() - 1)->icon().isNull() == false);
  // The thumbnail of the last photo was decoded under its current key.
  EXPECT_TRUE(IMAGE_CACHE.contains(thumb_key(item_paths().last())));
}

TEST_F(DetailViewTest, ScrollingDuringAChainStartsNoSecondOne) {
  make_window();
  const AlbumRecord r = add_album(QStringLiteral("guard"), 120);
  w->open_album_detail(r);
  wait_all_added();
  // Start a fresh chain (the repaint does) and catch it between two passes.
  clear_pixmap_caches();
  for (int i = 0; i < list()->count(); ++i) list()->item(i)->setIcon(QIcon());
  // Loading, with neither timer armed and something already cached, means the chain is caught
  // between two passes.
  QTRY_VERIFY_WITH_TIMEOUT(
      view->_is_loading && !view->_img_timer->isActive() && !view->_scroll_timer->isActive() && !IMAGE_CACHE.isEmpty(),
      test::PATIENCE_MS);
  // A scroll, a synchronous repaint and an explicit schedule call, all while the chain runs; none
  // of them may arm a timer.
  list()->verticalScrollBar()->setValue(list()->verticalScrollBar()->maximum() / 2);
  list()->viewport()->repaint();
  w->schedule_image_load();
  EXPECT_FALSE(view->_img_timer->isActive()) << "a repaint during a chain starts no timer";
  EXPECT_FALSE(view->_scroll_timer->isActive()) << "a scroll during a chain starts no timer";

  // The running chain fills the newly visible items and then ends.
  QTRY_VERIFY_WITH_TIMEOUT(!view->_is_loading && icon_counts_near_and_far().first == 0, test::PATIENCE_MS);
}

TEST_F(DetailViewTest, ViewportEventsAreNeverConsumed) {
  make_window();
  // Synthetic events sent straight to the window's filter for the list viewport.
  QPaintEvent paint(QRect(0, 0, 10, 10));
  QEvent other(QEvent::MouseButtonPress);
  // The filter returns false, so the list still gets its own paint and mouse handling.
  EXPECT_FALSE(w->eventFilter(list()->viewport(), &paint));
  EXPECT_FALSE(w->eventFilter(list()->viewport(), &other));
  // After the filter calls, a chain is marked loading with its image timer armed at 100 ms.
  EXPECT_TRUE(view->_is_loading);
  EXPECT_TRUE(view->_img_timer->isActive());
  EXPECT_EQ(view->_img_timer->interval(), 100);
  wait_chain_ended();
}

TEST_F(DetailViewTest, ADamagedPhotoGetsThePlaceholderAndTheChainGoesOn) {
  make_window();
  // An extra .jpg written by test::write_file, which the test expects to fail decoding.
  const AlbumRecord r = add_album(QStringLiteral("damaged"), 4, QString(), {QStringLiteral("0000-broken.jpg")});
  w->open_album_detail(r);
  wait_all_added();
  QTRY_VERIFY_WITH_TIMEOUT(!view->_is_loading && icon_counts_near_and_far().first == 0, test::PATIENCE_MS);
  const QString broken = QDir(*r.path).filePath(QStringLiteral("0000-broken.jpg"));
  ASSERT_TRUE(IMAGE_CACHE.contains(thumb_key(broken)));
  // The damaged file's cache entry is the placeholder, checked by its colour at pixel (100, 100).
  EXPECT_EQ(IMAGE_CACHE.value(thumb_key(broken)).toImage().pixel(100, 100), qRgb(0x18, 0x18, 0x1B));
  EXPECT_EQ(IMAGE_CACHE.value(thumb_key(broken)).size(), QSize(190, 190)) << "rendered at the size it is shown";
  // Every tile got an icon, so the chain went past the damaged file to the photos after it.
  for (int i = 0; i < list()->count(); ++i) EXPECT_FALSE(list()->item(i)->icon().isNull());
}

TEST_F(DetailViewTest, AnUnreadableAlbumFolderIsShownPlainly) {
  make_window();
  const QString final_dir = dir.filePath(QStringLiteral("final"));
  // A final folder with one file in it, so its tile shows.
  test::write_file(final_dir + QStringLiteral("/f.jpg"));
  AlbumRecord gone = add_album(QStringLiteral("gone"), 0, final_dir);
  // Only the in-memory record points elsewhere; the catalog keeps the real folder, and the view
  // follows the record it was given.
  gone.path = dir.filePath(QStringLiteral("nowhere"));
  w->open_album_detail(gone);
  EXPECT_EQ(w->stack->currentIndex(), 1);
  EXPECT_FALSE(view->notice->isHidden());
  EXPECT_TRUE(view->notice->text().startsWith(QStringLiteral("Không tìm thấy thư mục album:")));
  EXPECT_EQ(list()->count(), 1) << "the final folder tile still shows";

  AlbumRecord not_a_folder = add_album(QStringLiteral("file"), 0);
  not_a_folder.path = test::write_file(dir.filePath(QStringLiteral("plain-file")));
  w->open_album_detail(not_a_folder);
  EXPECT_TRUE(view->notice->text().startsWith(QStringLiteral("Không đọc được thư mục album:")));
  // Nothing at all: this album has no final folder, and its path is not a directory.
  EXPECT_EQ(list()->count(), 0);
  wait_chain_ended();

  // A readable album afterwards hides the notice.
  w->open_album_detail(add_album(QStringLiteral("ok"), 2));
  EXPECT_TRUE(view->notice->isHidden());
}

TEST_F(DetailViewTest, TogglesWriteTheCatalogAndQueueTheBackendUpdate) {
  struct Case {
    const char *label;
    // A pointer to the button member, so one loop body tests both switches. The member string is
    // also the JSON key sent to the backend.
    QPushButton *MainWindow::*button;
    const char *member;
    QString off_text;
  };
  const Case cases[] = {
      {"download", &MainWindow::btn_toggle_download, "allow_download", QStringLiteral(" Tải ảnh: TẮT")},
      {"likes", &MainWindow::btn_toggle_likes, "allow_likes", QStringLiteral(" Tym ảnh : TẮT")},
  };
  {
    DBManager db(dir.path());
    db.set_app_setting(QStringLiteral("watermark_text"), QStringLiteral("ĐÃ THANH TOÁN"));
  }
  make_window();
  // Before any album is opened the toggles do nothing.
  w->btn_toggle_download->click();
  w->btn_toggle_likes->click();
  QCoreApplication::processEvents();  // where the backend call would run
  EXPECT_TRUE(settings_requests().empty());

  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    // Requests are cleared per case, so indexes 0 and 1 below refer to this case's updates.
    emu.clear_requests();
    const AlbumRecord r = add_album(QString::fromLatin1(c.label), 1);
    // Published so the backend update has an album to change.
    publish(r);
    w->open_album_detail(r);
    // Reads the case's button through the pointer to member.
    QPushButton *button = (*w).*(c.button);
    // The text of a freshly opened album, restored by the second click.
    const QString on_text = button->text();

    button->click();
    EXPECT_EQ(button->text(), c.off_text);
    {
      DBManager db(dir.path());
      const auto [download, likes] = db.get_settings(r.id);
      // The catalog holds the change as soon as click() returns, before the event loop runs.
      EXPECT_EQ(std::string(c.member) == "allow_download" ? download : likes, 0) << "committed at once";
    }
    EXPECT_TRUE(settings_requests().empty()) << "the backend call waits for the event loop";
    QTRY_COMPARE_WITH_TIMEOUT(settings_requests().size(), 1u, test::PATIENCE_MS);
    // The body carries the public id, not the local catalog id.
    nlohmann::json body = settings_requests()[0];
    EXPECT_EQ(body["album_id"], r.public_id->toStdString());
    EXPECT_EQ(body[c.member], false);
    EXPECT_EQ(body["watermark_text"], "CHƯA THANH TOÁN") << "never the user's watermark setting";
    // The emulator's stored album reflects the update, not just the request.
    EXPECT_EQ(emu.album(r.public_id->toStdString()).value()[c.member], false);
    // The switches wait for the answer before they take the next change.
    QTRY_VERIFY_WITH_TIMEOUT(button->isEnabled(), test::PATIENCE_MS);

    button->click();
    EXPECT_EQ(button->text(), on_text);
    QTRY_COMPARE_WITH_TIMEOUT(settings_requests().size(), 2u, test::PATIENCE_MS);
    body = settings_requests()[1];
    // Each update sends both flags, so after turning one back on both read true.
    EXPECT_EQ(body["allow_download"], true);
    EXPECT_EQ(body["allow_likes"], true);
    QTRY_VERIFY_WITH_TIMEOUT(button->isEnabled(), test::PATIENCE_MS);
  }
}

TEST_F(DetailViewTest, AFailedBackendUpdateKeepsTheLocalChangeAndSaysSo) {
  make_window();
  const AlbumRecord r = add_album(QStringLiteral("offline"), 1);
  publish(r);
  // Every settings update fails with HTTP 500, while publishing and the local catalog write are
  // unaffected.
  emu.add_fault(emulator::Fault::error(500, "backendError").on("/api/update-album-settings"));
  w->open_album_detail(r);
  w->btn_toggle_likes->click();
  // The status message names the failure and includes the status code.
  QTRY_VERIFY_WITH_TIMEOUT(
      w->status_msg->text().startsWith(QStringLiteral("Đã lưu trên máy, nhưng chưa cập nhật được quyền lên web:")),
      test::PATIENCE_MS);
  EXPECT_TRUE(w->status_msg->text().contains(QStringLiteral("500")));
  DBManager db(dir.path());
  // get_settings returns the pair (download, likes), so .second is likes; the local change stays
  // at 0 even though the backend refused it.
  EXPECT_EQ(db.get_settings(r.id).second, 0);
  EXPECT_EQ(w->btn_toggle_likes->text(), QStringLiteral(" Tym ảnh : TẮT"));
}

TEST_F(DetailViewTest, AToggleWhoseSaveFailsKeepsTheStoredStateAndSendsNothing) {
  make_window();
  const AlbumRecord r = add_album(QStringLiteral("full disk"), 1);
  publish(r);
  w->open_album_detail(r);
  // Every write of a permission fails, as on a full disk.
  catalog_sql(
      "CREATE TRIGGER refuse BEFORE UPDATE ON album_settings BEGIN SELECT RAISE(ABORT, 'database or disk is "
      "full'); END");
  const QString download_on = w->btn_toggle_download->text();
  const QString likes_on = w->btn_toggle_likes->text();
  w->btn_toggle_download->click();
  // Each refused write says which permission failed, and it says so synchronously within the
  // click.
  EXPECT_TRUE(w->status_msg->text().startsWith(QStringLiteral("Không lưu được quyền tải ảnh")))
      << w->status_msg->text().toStdString();
  w->btn_toggle_likes->click();
  EXPECT_TRUE(w->status_msg->text().startsWith(QStringLiteral("Không lưu được quyền tym ảnh")))
      << w->status_msg->text().toStdString();
  // The text carries SQLite's message from the trigger.
  EXPECT_TRUE(w->status_msg->text().contains(QStringLiteral("full")));
  // Two event loop passes give a queued backend call the chance to run, if one had been queued.
  QCoreApplication::processEvents();
  QCoreApplication::processEvents();
  EXPECT_TRUE(settings_requests().empty());
  // The buttons keep their previous labels, matching the unchanged catalog.
  EXPECT_EQ(w->btn_toggle_download->text(), download_on);
  EXPECT_EQ(w->btn_toggle_likes->text(), likes_on);

  // What the next opening shows is what the button showed.
  catalog_sql("DROP TRIGGER refuse");
  w->open_album_detail(r);
  EXPECT_EQ(w->btn_toggle_download->text(), download_on);
  EXPECT_EQ(w->btn_toggle_likes->text(), likes_on);
}

TEST_F(DetailViewTest, AStalledServerNeverHoldsTheWindowAndTheSwitchesShowTheyAreBusy) {
  make_window();
  const AlbumRecord r = add_album(QStringLiteral("slow server"), 1);
  const AlbumRecord other = add_album(QStringLiteral("another"), 1);
  publish(r);
  // Each settings update is answered only after 1500 ms.
  emu.add_fault(emulator::Fault::slow(std::chrono::milliseconds(1500)).on("/api/update-album-settings"));
  w->open_album_detail(r);
  w->btn_toggle_likes->click();
  // The click has returned: the new state shows, both switches wait.
  EXPECT_EQ(w->btn_toggle_likes->text(), QStringLiteral(" Tym ảnh : TẮT"));
  QTRY_VERIFY(!w->btn_toggle_likes->isEnabled());
  EXPECT_FALSE(w->btn_toggle_download->isEnabled());
  // The window goes on: another album opens with its switches free.
  bool ticked = false;
  // A 10 ms single shot fires while the update is pending, proving the event loop is not blocked.
  QTimer::singleShot(10, [&] { ticked = true; });
  QTRY_VERIFY_WITH_TIMEOUT(ticked, test::PATIENCE_MS);
  // Busy state belongs to the album: another album opens with its switches enabled.
  w->open_album_detail(other);
  EXPECT_TRUE(w->btn_toggle_likes->isEnabled());
  w->open_album_detail(r);
  // Back on the pending album the switches are disabled again, until its answer arrives.
  EXPECT_FALSE(w->btn_toggle_likes->isEnabled());
  QTRY_VERIFY_WITH_TIMEOUT(w->btn_toggle_likes->isEnabled(), test::PATIENCE_MS);
  // One request only, since the switches took no second change while busy.
  EXPECT_EQ(settings_requests().size(), 1u);
  EXPECT_EQ(emu.album(r.public_id->toStdString()).value()["allow_likes"], false);
}

TEST_F(DetailViewTest, AnAlbumNotYetPublishedIsSaidSoPlainly) {
  make_window();
  const AlbumRecord r = add_album(QStringLiteral("not on the web"), 1);
  w->open_album_detail(r);
  w->btn_toggle_download->click();
  // Without publish(), the status text is exactly NOT_PUBLISHED_TEXT.
  QTRY_COMPARE_WITH_TIMEOUT(w->status_msg->text(), DetailView::NOT_PUBLISHED_TEXT, test::PATIENCE_MS);
  DBManager db(dir.path());
  // .first is download; the local 0 is kept though nothing reached the web.
  EXPECT_EQ(db.get_settings(r.id).first, 0) << "the switch is kept for the publication";
}

// A reload while the dashboard's page is hidden must leave its cards visible
// once the user is back on it.
TEST_F(DetailViewTest, TheDashboardShowsItsCardsAfterAReloadWhileItWasHidden) {
  struct Case {
    const char *label;
    bool start_hidden;
    std::function<void(const AlbumRecord &)> reload_while_hidden;
  };
  const Case cases[] = {
      {"final folder chosen on the detail page", false,
       [this](const AlbumRecord &r) {
         w->open_album_detail(r);
         // A final folder per album id, holding a photo, which the hooked chooser returns.
         chosen_folder = dir.filePath(QStringLiteral("final_%1").arg(r.id));
         test::write_file(chosen_folder + QStringLiteral("/done.jpg"));
         w->select_final_folder();
         w->back_to_dashboard();
       }},
      {"window resized while the detail page shows", false,
       [this](const AlbumRecord &r) {
         w->open_album_detail(r);
         // The spy is in place before the resize, so a reload it causes is not missed.
         QSignalSpy reloads(w->album_grid(), &AlbumGrid::reloaded);
         // A new size of 1100x800, with the current size as the old one.
         QResizeEvent ev(QSize(1100, 800), w->size());
         QCoreApplication::sendEvent(w.get(), &ev);
         ASSERT_TRUE(reloads.wait(test::PATIENCE_MS));
         w->back_to_dashboard();
       }},
      {"window started hidden in the tray", true, [this](const AlbumRecord &) { w->showNormal(); }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    // Each case builds a fresh window, so the startup setting written below takes effect.
    w.reset();
    {
      DBManager db(dir.path());
      // Decides whether the next window starts hidden.
      db.set_app_setting(QStringLiteral("run_background_on_startup"),
                         c.start_hidden ? QStringLiteral("1") : QStringLiteral("0"));
    }
    // The album is added before the window exists, so the window's first load includes it.
    const AlbumRecord r = add_album(QString::fromLatin1(c.label), 1);
    w = std::make_unique<MainWindow>(dir.path());
    if (!c.start_hidden) w->showNormal();
    // Waits for the first grid reload, so the case starts from a loaded dashboard.
    QSignalSpy first(w->album_grid(), &AlbumGrid::reloaded);
    ASSERT_TRUE(first.wait(test::PATIENCE_MS));
    // Stops _resize_timer, so any reload it would trigger does not fire during the case's action.
    w->_resize_timer->stop();
    c.reload_while_hidden(r);
    EXPECT_EQ(w->stack->currentIndex(), 0);
    // albums_ counts every album made in this test, and the catalog persists across windows, so
    // the third case expects 3 visible cards.
    EXPECT_EQ(visible_cards(), albums_);
  }
}

TEST_F(DetailViewTest, ChoosingTheFinalFolderSetsTheStatusByItsPhotos) {
  struct Case {
    const char *label;
    QStringList files;
    int paid;
    const char *title;
    const char *text;
  };
  const Case cases[] = {
      {"with_photo",
       {QStringLiteral("a.webp"), QStringLiteral("b.JPG")},
       1,
       "Hoàn thiện",
       "Thư mục FINAL có ảnh. Album đã chuyển sang Đã hoàn thiện."},
      {"no_photo",
       {QStringLiteral("a.webp"), QStringLiteral("b.tiff")},
       0,
       "Đã lưu FINAL",
       "Thư mục FINAL chưa có ảnh. Album vẫn ở Đang hậu kỳ."},
  };
  make_window();
  // Before any album is opened nothing is asked.
  w->btn_deliver->click();
  EXPECT_TRUE(chooser_captions.isEmpty());

  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    // Clearing per case makes shown[0] this case's message.
    shown.clear();
    const AlbumRecord r = add_album(QString::fromLatin1(c.label), 1);
    w->open_album_detail(r);
    const QString final_dir = dir.filePath(QStringLiteral("final_%1").arg(QString::fromLatin1(c.label)));
    for (const QString &f : c.files) test::write_file(final_dir + QLatin1Char('/') + f);

    chosen_folder.clear();  // cancel
    w->btn_deliver->click();
    // The chooser was asked, but the empty answer changed nothing: no message, same label.
    EXPECT_EQ(chooser_captions.last(), QStringLiteral("Chọn thư mục FINAL"));
    EXPECT_TRUE(shown.empty());
    EXPECT_EQ(w->btn_deliver->text(), QStringLiteral(" Thêm Final"));

    chosen_folder = final_dir;
    w->btn_deliver->click();
    // Exactly one message, whose title and text depend on whether the folder held a photo.
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].title, QString::fromUtf8(c.title));
    EXPECT_EQ(shown[0].text, QString::fromUtf8(c.text));
    EXPECT_EQ(w->btn_deliver->text(), QStringLiteral(" Đổi Final"));
    EXPECT_EQ(w->current_final_path(), final_dir);
    DBManager db(dir.path());
    // The stored record has the chosen folder, with paid set by the photo check.
    for (const AlbumRecord &stored : db.get_all()) {
      if (stored.id != r.id) continue;
      EXPECT_EQ(stored.final_path, final_dir);
      EXPECT_EQ(stored.paid, c.paid);
    }
  }
}

TEST_F(DetailViewTest, AFinalFolderThatCannotBeListedChangesNothing) {
  make_window();
  const AlbumRecord r = add_album(QStringLiteral("x"), 1);
  w->open_album_detail(r);
  // The chooser returns a file path, which cannot be listed as a folder.
  chosen_folder = test::write_file(dir.filePath(QStringLiteral("not-a-folder.jpg")));
  w->btn_deliver->click();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].title, QStringLiteral("Không đọc được thư mục FINAL"));
  // Neither the window nor the catalog takes the unreadable path.
  EXPECT_TRUE(w->current_final_path().isEmpty());
  DBManager db(dir.path());
  for (const AlbumRecord &stored : db.get_all()) {
    if (stored.id == r.id) {
      EXPECT_FALSE(stored.final_path.has_value() && !stored.final_path->isEmpty());
    }
  }
}

TEST_F(DetailViewTest, TheFolderTileOpensItsFolderAndPhotosDoNothing) {
  make_window();
  QStringList opened;
  // Replaces make_window's no-op opener with one that records paths.
  view->set_path_opener([&](const QString &path) { opened << path; });
  const QString final_dir = dir.filePath(QStringLiteral("final"));
  QDir().mkpath(final_dir);
  w->open_album_detail(add_album(QStringLiteral("tile"), 2, final_dir));
  // Item 1 is a photo tile; clicking it opens nothing.
  w->on_image_item_clicked(list()->item(1));
  EXPECT_TRUE(opened.isEmpty());
  w->on_image_item_clicked(list()->item(0));
  EXPECT_EQ(opened, QStringList{final_dir});
  // Once the folder is gone, clicking its tile opens nothing more.
  QDir(final_dir).removeRecursively();
  w->on_image_item_clicked(list()->item(0));
  EXPECT_EQ(opened.size(), 1);
}

TEST_F(DetailViewTest, AClickOnAnAlbumCardOpensIt) {
  make_window();
  const AlbumRecord r = add_album(QStringLiteral("Thảo"), 2);
  // Forces the grid to build cards, including the album just added.
  w->force_reload_albums();
  AlbumCard *card = nullptr;
  // Finds the card by album id among the container's children.
  for (AlbumCard *c : w->container->findChildren<AlbumCard *>()) {
    if (c->aid() == r.id) card = c;
  }
  ASSERT_NE(card, nullptr);
  QTest::mouseClick(card, Qt::LeftButton);
  EXPECT_EQ(w->stack->currentIndex(), 1);
  EXPECT_EQ(w->det_title->text(), QStringLiteral("THẢO  —  2 ảnh"));
  w->back_to_dashboard();
  // Going back empties the list, but the current album fields remain set.
  EXPECT_EQ(list()->count(), 0);
  EXPECT_EQ(w->current_detail_aid(), r.id) << "the fields stay after going back";
  wait_chain_ended();
}

}  // namespace
