/*
 * Builds a real MainWindow over a temporary catalog folder and checks what it reads at start and
 * how its sidebar entries switch pages, titles and status filters. It also checks that grid
 * reloads are scheduled on the event loop rather than run in place. Tests reach the window's
 * widgets and state directly and wait for AlbumGrid::reloaded with QSignalSpy, since each reload
 * arrives later. One test holds the SQLite write lock from a second connection to show that the
 * window still lists albums when a recount cannot be stored.
 */
#include "ui/shell/main_window.h"
#include "core/catalog/db_manager.h"
#include "support/patience.h"
#include "ui/dashboard/album_card.h"
#include "ui/dashboard/album_grid.h"

#include <QDir>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QResizeEvent>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <ostream>

using namespace kestrin;
using namespace kestrin::ui;

namespace {

// Each test gets its own temporary folder for the catalog. The window lives in the test body's
// unique_ptr, so it is destroyed before the fixture removes dir.
class MainWindowTest : public ::testing::Test {
 protected:
  std::unique_ptr<MainWindow> make_window() { return std::make_unique<MainWindow>(dir.path()); }
  QTemporaryDir dir;
};

// Reads each entry's "active" property into a string of 1s and 0s in button order; the third entry
// active gives "00100".
QString active_states(const MainWindow &w) {
  QString out;
  for (const QPushButton *b : w.btns) out += b->property("active").toString() == QLatin1String("true") ? u'1' : u'0';
  return out;
}

// With nothing stored, grouping by time is on, the two other switches are off, and the window
// shows itself at start.
TEST_F(MainWindowTest, SettingsDefaultWhenTheCatalogHasNone) {
  auto w = make_window();
  EXPECT_TRUE(w->state.group_album_by_time);
  EXPECT_FALSE(w->state.auto_sync_drive);
  EXPECT_FALSE(w->state.run_background_on_startup);
  EXPECT_EQ(w->state.drive_original_folder_name, QStringLiteral("Ảnh Gốc"));
  EXPECT_EQ(w->state.drive_edited_folder_name, QStringLiteral("Ảnh Đã Sửa"));
  EXPECT_EQ(w->state.watermark_text, QStringLiteral("CHƯA THANH TOÁN"));
  EXPECT_TRUE(w->state.collapsed_groups.isEmpty());
  EXPECT_TRUE(w->isVisible());
  EXPECT_EQ(w->windowTitle(), QStringLiteral("Kestrin - Phiên bản 1.02"));
}

TEST_F(MainWindowTest, StoredSettingsAreReadOnceWithTheSwitchRule) {
  {
    DBManager db(dir.path());
    db.set_app_setting(QStringLiteral("group_album_by_time"), QStringLiteral("true"));  // only "1" is on
    db.set_app_setting(QStringLiteral("auto_sync_drive"), QStringLiteral("1"));
    db.set_app_setting(QStringLiteral("run_background_on_startup"), QStringLiteral("1"));
    db.set_app_setting(QStringLiteral("watermark_text"), QStringLiteral("ĐÃ THANH TOÁN"));
    db.set_app_setting(QStringLiteral("collapsed_groups"), QStringLiteral("Tháng 1/2025||Tháng 3/2025"));
  }
  // With a tray to come back from (offscreen has none).
  auto w = std::make_unique<MainWindow>(dir.path(), TrayHooks{[] { return true; }, {}, {}, {}});
  EXPECT_FALSE(w->state.group_album_by_time);
  EXPECT_TRUE(w->state.auto_sync_drive);
  EXPECT_TRUE(w->state.run_background_on_startup);
  EXPECT_EQ(w->state.watermark_text, QStringLiteral("ĐÃ THANH TOÁN"));
  // Splitting the stored text on "|" turns the doubled separator into an empty name between the
  // two months, so the set holds three entries.
  EXPECT_EQ(w->state.collapsed_groups,
            (QSet<QString>{QStringLiteral("Tháng 1/2025"), QString(), QStringLiteral("Tháng 3/2025")}));
  // Background running: the window starts hidden.
  EXPECT_FALSE(w->isVisible());
}

TEST_F(MainWindowTest, FrameMatchesTheLayout) {
  auto w = make_window();
  EXPECT_EQ(w->sidebar->width(), 240);
  ASSERT_EQ(w->btns.size(), 5);
  const QStringList labels{QStringLiteral("  Tất cả album"), QStringLiteral("  Đang hậu kỳ"),
                           QStringLiteral("  Đã hoàn thiện"), QStringLiteral("  Xem Tiến Độ"),
                           QStringLiteral("  Cài đặt")};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(w->btns[i]->text(), labels[i]);
    EXPECT_EQ(w->btns[i]->objectName(), QStringLiteral("MenuBtn"));
    EXPECT_FALSE(w->btns[i]->icon().isNull()) << "switch_tab(0) gives every entry its icon";
  }
  // Four pages stand behind five entries. Per the tab cases, entries 0 to 2 all show page 0, and
  // entries 3 and 4 show pages 2 and 3. Page 1 is the album detail page.
  EXPECT_EQ(w->stack->count(), 4);
  EXPECT_EQ(w->search->placeholderText(), QStringLiteral("Tìm kiếm khách hàng..."));
  EXPECT_EQ(w->search->width(), 280);
  EXPECT_EQ(w->btn_back->size(), QSize(40, 40));
  EXPECT_EQ(w->image_list->gridSize(), QSize(200, 200));
  EXPECT_EQ(w->btn_updrive->objectName(), QStringLiteral("PrimaryBtn"));
  EXPECT_TRUE(w->status_msg->text().isEmpty());
}

// One sidebar click: idx is the entry, page the stack index expected, title and filter the
// expected page title and status filter, and reloads whether a grid reload must follow.
struct TabCase {
  const char *name;
  int idx;
  int page;
  const char *title;
  std::optional<int> filter;
  bool reloads;
};
// Names the case in test listings instead of dumping its bytes.
void PrintTo(const TabCase &c, std::ostream *os) { *os << c.name; }


// Runs the fixture once per TabCase, each time with a new window.
class SwitchTab : public MainWindowTest, public ::testing::WithParamInterface<TabCase> {};

TEST_P(SwitchTab, ShowsThePageTitleAndFilter) {
  const TabCase &c = GetParam();
  auto w = make_window();
  QSignalSpy first(w->album_grid(), &AlbumGrid::reloaded);
  ASSERT_TRUE(first.wait(test::PATIENCE_MS));  // the construction's switch_tab(0)
  w->switch_tab(2);                            // a known state away from the case's page
  ASSERT_TRUE(first.wait(test::PATIENCE_MS));
  // Let every reload the start scheduled (the tab switches' and the first
  // show's resize debounce, in whatever order a loaded machine runs them)
  // arrive, so none lands in the window checked below.
  while (first.wait(400)) {
  }
  // The first show's resize debounce may still be pending. Stopping it keeps its late reload from
  // being counted as the click's.
  w->_resize_timer->stop();
  QSignalSpy reloads(w->album_grid(), &AlbumGrid::reloaded);
  w->switch_tab(c.idx);
  EXPECT_EQ(w->_current_tab, c.idx);
  EXPECT_EQ(w->stack->currentIndex(), c.page);
  EXPECT_EQ(w->page_title->text(), QString::fromUtf8(c.title));
  EXPECT_EQ(w->state.current_status_filter, c.filter);
  // Builds the expected active pattern; idx 3 gives "00010".
  QString expected(5, u'0');
  expected[c.idx] = u'1';
  EXPECT_EQ(active_states(*w), expected);
  // The reload runs later from the event loop, never inside the click.
  EXPECT_EQ(reloads.count(), 0);
  // The 100 ms wait only shows that no reload came soon. The cases that expect none are entry 2,
  // whose filter switch_tab(2) already set, and entries 3 and 4, which are not album lists.
  if (c.reloads) {
    EXPECT_TRUE(reloads.wait(test::PATIENCE_MS));
  } else {
    EXPECT_FALSE(reloads.wait(100));
  }
}

// Entries 3 and 4 keep the title and filter that switch_tab(2) set before each case.
INSTANTIATE_TEST_SUITE_P(
    Cases, SwitchTab,
    ::testing::Values(TabCase{"All", 0, 0, "Tất cả album", std::nullopt, true},
                      TabCase{"InProgress", 1, 0, "Danh sách album đang hậu kỳ", 0, true},
                      TabCase{"FinishedAgainDoesNothing", 2, 0, "Các album đã hoàn thiện", 1, false},
                      TabCase{"UploadKeepsFilterAndTitle", 3, 2, "Các album đã hoàn thiện", 1, false},
                      TabCase{"SettingsKeepsFilterAndTitle", 4, 3, "Các album đã hoàn thiện", 1, false}),
    [](const auto &tc) { return std::string(tc.param.name); });

// Clicking the entry that is already active leaves the detail page showing. back_to_dashboard then
// returns to page 0, empties the image list and keeps entry 0 as the tab.
TEST_F(MainWindowTest, ActiveEntryAgainKeepsTheDetailPageOpen) {
  auto w = make_window();
  w->stack->setCurrentIndex(1);  // the detail page, opened from entry 0
  w->switch_tab(0);
  EXPECT_EQ(w->stack->currentIndex(), 1);
  w->image_list->addItem(QStringLiteral("a.jpg"));
  w->back_to_dashboard();
  EXPECT_EQ(w->stack->currentIndex(), 0);
  EXPECT_EQ(w->image_list->count(), 0);
  EXPECT_EQ(w->_current_tab, 0);
}

TEST_F(MainWindowTest, EachStatusMessageClearsWhateverShowsAtItsTime) {
  auto w = make_window();
  // The first message is due to clear after 200 ms.
  w->show_status_message(QStringLiteral("Đã sao chép link"), 200);
  EXPECT_EQ(w->status_msg->text(), QStringLiteral("Đã sao chép link"));
  // The second message would stay for a minute; the first one's clearing
  // empties it long before (one restartable timer would keep it).
  w->show_status_message(QStringLiteral("Thứ hai"), 60000);
  EXPECT_EQ(w->status_msg->text(), QStringLiteral("Thứ hai"));
  QTRY_COMPARE_WITH_TIMEOUT(w->status_msg->text(), QString(), test::PATIENCE_MS);
}

// Another program holds the catalog's write lock at start: the recount
// cannot store its counts, and the grid still shows every album.
TEST_F(MainWindowTest, ALockedCatalogStillShowsTheAlbumsAndSaysTheCountsWereNotSaved) {
  std::int64_t id = 0;
  {
    DBManager db(dir.path());
    const QString folder = dir.filePath(QStringLiteral("album"));
    QDir().mkpath(folder);
    QImage photo(20, 20, QImage::Format_RGB888);
    photo.fill(Qt::darkCyan);
    photo.save(folder + QStringLiteral("/1.jpg"));
    // Stored with a count of 7 while the folder holds a single photo, so the start's recount has a
    // different number to write.
    id = db.create_album(QStringLiteral("Lan"), folder, QString(), 7, QStringLiteral("01/02/2025"),
                         QStringLiteral("0123456789abcdef01234567"));
  }
  sqlite3 *other = nullptr;
  ASSERT_EQ(sqlite3_open(QFile::encodeName(dir.filePath(QStringLiteral("studio_pro.db"))).constData(), &other),
            SQLITE_OK);
  // BEGIN IMMEDIATE takes SQLite's reserved write lock at once and holds it until COMMIT. The
  // window's writes during start fail, while its reads still succeed.
  ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);

  auto w = make_window();
  QSignalSpy reloads(w->album_grid(), &AlbumGrid::reloaded);
  ASSERT_TRUE(reloads.wait(test::PATIENCE_MS));
  int cards = 0;
  // Counts only visible cards, since the container may also hold hidden ones.
  for (const AlbumCard *card : w->container->findChildren<AlbumCard *>()) cards += card->isVisible() ? 1 : 0;
  EXPECT_EQ(cards, 1);
  EXPECT_TRUE(w->status_msg->text().startsWith(QStringLiteral("Không lưu được số ảnh của album")))
      << w->status_msg->text().toStdString();
  // The stored 7 is still read, not the folder's 1.
  EXPECT_EQ(w->db->get_all()[0].count, 7) << "nothing written while locked";

  // Written at the next load once the lock is gone.
  ASSERT_EQ(sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(other);
  // A forced reload runs the recount again. With the lock released, the count of 1 is now stored.
  w->force_reload_albums();
  ASSERT_EQ(w->db->get_all().size(), 1u);
  EXPECT_EQ(w->db->get_all()[0].id, id);
  EXPECT_EQ(w->db->get_all()[0].count, 1);
}

TEST_F(MainWindowTest, ABurstOfResizesReloadsOnceAndOnlyOnAlbumPages) {
  auto w = make_window();
  {
    QSignalSpy first(w->album_grid(), &AlbumGrid::reloaded);
    ASSERT_TRUE(first.wait(test::PATIENCE_MS));
  }
  QSignalSpy reloads(w->album_grid(), &AlbumGrid::reloaded);
  // Ten resize events in a row each restart the debounce, so none of them reloads by itself.
  for (int i = 0; i < 10; ++i) {
    QResizeEvent ev(QSize(1000 + i, 700), QSize(999 + i, 700));
    QCoreApplication::sendEvent(w.get(), &ev);
  }
  EXPECT_TRUE(w->_resize_timer->isActive());
  EXPECT_EQ(reloads.count(), 0);
  QTRY_COMPARE_WITH_TIMEOUT(reloads.count(), 1, test::PATIENCE_MS);
  EXPECT_FALSE(w->_resize_timer->isActive());
  // processEvents lets any second reload that might be queued arrive before the count is checked
  // again.
  QCoreApplication::processEvents();
  EXPECT_EQ(reloads.count(), 1);

  // From the detail page the hidden dashboard is reloaded too.
  w->stack->setCurrentIndex(1);
  // Sent while the detail page (index 1) shows.
  QResizeEvent ev(QSize(900, 700), QSize(1000, 700));
  QCoreApplication::sendEvent(w.get(), &ev);
  QTRY_COMPARE_WITH_TIMEOUT(reloads.count(), 2, test::PATIENCE_MS);

  // On the upload page the debounce runs out without a reload.
  w->switch_tab(3);
  reloads.clear();
  // The same event again, now from the upload page.
  QCoreApplication::sendEvent(w.get(), &ev);
  ASSERT_TRUE(w->_resize_timer->isActive());
  QTRY_VERIFY_WITH_TIMEOUT(!w->_resize_timer->isActive(), test::PATIENCE_MS);
  QCoreApplication::processEvents();
  EXPECT_EQ(reloads.count(), 0);
}

}  // namespace
