/*
 * Tests AlbumGrid, which fills a QGridLayout inside a scroll area from the catalog, either flat or
 * grouped by time, filtered by status and search text, with an add tile, foldable group headers
 * and album cards. The fixture builds the scroll area, grid and search field by hand over a
 * catalog in a temporary folder and adds albums straight through DBManager. Tests reload the grid
 * with force_reload_albums or on_search and read the result back as row and column positions, card
 * texts and badges, saved settings, and which card widgets exist as the view scrolls.
 */
#include "ui/dashboard/album_grid.h"
#include "core/catalog/db_manager.h"
#include "support/patience.h"
#include "support/temp_home.h"
#include "ui/dashboard/add_album_tile.h"
#include "ui/dashboard/album_card.h"
#include "ui/dashboard/pixmap_caches.h"
#include "ui/shell/modal.h"
#include "ui/shell/theme.h"

#include <QApplication>
#include <QDir>
#include <QGridLayout>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>
#include <sqlite3.h>

using namespace kestrin;
using namespace kestrin::ui;

namespace {

// The dashboard's scroll area, grid and search field as the main window
// builds them, over a real catalog in a temporary folder.
class AlbumGridTest : public ::testing::Test {
 protected:
  // The margins of 10 and spacing of 18 set here are the numbers the position checks below rely
  // on, e.g. a card's x is 10 + column * 268.
  AlbumGridTest() : db(dir.path()) {
    root.resize(1000, 700);
    search = new QLineEdit(&root);
    scroll = new QScrollArea(&root);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // With no frame and the vertical scroll bar always off, the viewport is as wide as the scroll
    // area, so set_viewport_width sets the width the grid splits into columns.
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *container = new QWidget(scroll);
    grid = new QGridLayout(container);
    grid->setSpacing(18);
    grid->setContentsMargins(10, 10, 10, 10);
    grid->setAlignment(Qt::AlignTop);
    scroll->setWidget(container);
    set_viewport_width(900);  // three columns
    // The root is shown before the grid is made, so the checks on geometry and visibleRegion below
    // work on a window that is actually shown.
    root.show();
    album_grid = std::make_unique<AlbumGrid>(db, state, scroll, grid, search);
  }
  // Some tests install Modal hooks; clearing them here keeps them from outliving the test.
  ~AlbumGridTest() override { Modal::clear_hooks(); }

  // The height stays 600 in every case, and only the width changes.
  void set_viewport_width(int width) { scroll->setGeometry(0, 40, width, 600); }

  // An album whose folder holds `photos` JPEGs; a final folder with a photo
  // makes it finished at the next recount.
  std::int64_t add_album(const QString &name, const QString &created_at, int photos = 1, bool finished = false) {
    // Each album gets its own folder, numbered by the albums_ counter, so albums/1 belongs to the
    // first album added, which later tests reach by path.
    const QString folder = dir.filePath(QStringLiteral("albums/%1").arg(++albums_));
    QDir().mkpath(folder);
    QImage photo(40, 30, QImage::Format_RGB888);
    photo.fill(Qt::darkCyan);
    // The photos are named 0.jpg, 1.jpg and so on, and 0.jpg is recorded as the cover, so removing
    // that file leaves the cover missing.
    for (int i = 0; i < photos; ++i) photo.save(folder + QStringLiteral("/%1.jpg").arg(i));
    // The public id is the counter zero-padded to 24 digits: the third album gets 21 zeros
    // followed by 003.
    const auto id = db.create_album(name, folder, folder + QStringLiteral("/0.jpg"), photos, created_at,
                                    QStringLiteral("%1").arg(albums_, 24, 10, QLatin1Char('0')));
    // A finished album gets a sibling folder ending in _final that holds one file, recorded with a
    // count of 1.
    if (finished) {
      const QString final_folder = folder + QStringLiteral("_final");
      test::write_file(final_folder + QStringLiteral("/done.png"));
      db.set_final_folder(id, final_folder, 1);
    }
    return id;
  }

  // The grid as text, row-major: "+" for the tile, a card's name, a header's text.
  QStringList cells() const {
    // Cells are visited row by row, left to right, so the list follows reading order.
    QStringList out;
    for (int row = 0; row < grid->rowCount(); ++row) {
      for (int column = 0; column < grid->columnCount(); ++column) {
        const QLayoutItem *item = grid->itemAtPosition(row, column);
        if (item == nullptr || item->widget() == nullptr) continue;
        QWidget *w = item->widget();
        int r = 0, c = 0, rs = 0, cs = 0;
        grid->getItemPosition(grid->indexOf(w), &r, &c, &rs, &cs);
        if (r != row || c != column) continue;  // a spanning header, seen at its first cell
        // Each entry ends with @row,column: the add tile in the first cell reads +@0,0.
        const QString where = QStringLiteral("@%1,%2").arg(row).arg(column);
        if (qobject_cast<AddAlbumTile *>(w)) out << QStringLiteral("+") + where;
        if (auto *card = qobject_cast<AlbumCard *>(w)) out << card->title_text() + where;
        // Any QPushButton found in the grid is read as a group header.
        if (auto *header = qobject_cast<QPushButton *>(w)) out << header->text() + where;
      }
    }
    return out;
  }

  template <typename T>
  QList<T *> widgets() const {
    QList<T *> out;
    for (int i = 0; i < grid->count(); ++i) {
      if (auto *w = qobject_cast<T *>(grid->itemAt(i)->widget())) out << w;
    }
    return out;
  }

  QTemporaryDir dir;
  DBManager db;
  WindowState state;
  QWidget root;
  QLineEdit *search = nullptr;
  QScrollArea *scroll = nullptr;
  QGridLayout *grid = nullptr;
  std::unique_ptr<AlbumGrid> album_grid;
  int albums_ = 0;
};

TEST_F(AlbumGridTest, AllAlbumsPutsTheAddTileFirstUnlessSearching) {
  album_grid->force_reload_albums();
  EXPECT_EQ(cells(), QStringList{QStringLiteral("+@0,0")}) << "empty catalog";

  // Created in this order, the albums are listed newest first: Anh, Bình, An.
  add_album(QStringLiteral("An"), QStringLiteral("01/03/2000"));
  add_album(QStringLiteral("Bình"), QStringLiteral("02/03/2000"));
  add_album(QStringLiteral("Anh"), QStringLiteral("03/03/2000"));
  album_grid->force_reload_albums();
  // The tile takes cell 0,0, so with three columns the third album wraps onto row 1.
  EXPECT_EQ(cells(), (QStringList{QStringLiteral("+@0,0"), QStringLiteral("Anh@0,1"), QStringLiteral("Bình@0,2"),
                                  QStringLiteral("An@1,0")}));

  // The surrounding spaces are ignored, both names containing An match while Bình does not, and no
  // tile is shown while searching.
  album_grid->on_search(QStringLiteral("  An "));
  EXPECT_EQ(cells(), (QStringList{QStringLiteral("Anh@0,0"), QStringLiteral("An@0,1")}));
}

TEST_F(AlbumGridTest, GroupsOnlyOnTheFilteredTabsAndNeverShowsTheTileThere) {
  add_album(QStringLiteral("March"), QStringLiteral("05/03/2000"));
  add_album(QStringLiteral("Feb"), QStringLiteral("01/02/2000"));
  // Done has a final photo, so it counts as finished and leaves the status 0 tab.
  add_album(QStringLiteral("Done"), QStringLiteral("01/02/2000"), 1, true);
  // Grouping is on, yet the view with no status filter stays flat.
  state.group_album_by_time = true;

  album_grid->force_reload_albums();
  EXPECT_EQ(cells(), (QStringList{QStringLiteral("+@0,0"), QStringLiteral("Done@0,1"), QStringLiteral("Feb@0,2"),
                                  QStringLiteral("March@1,0")}))
      << "Tất cả album stays flat";

  // Status 0 shows the two unfinished albums, each under its group header; a header fills a row of
  // its own, and its cards start on the next row.
  state.current_status_filter = 0;
  album_grid->force_reload_albums();
  EXPECT_EQ(cells(), (QStringList{QStringLiteral("Tháng 2/2000 • 1 Album@0,0"), QStringLiteral("Feb@1,0"),
                                  QStringLiteral("Tháng 3/2000 • 1 Album@2,0"), QStringLiteral("March@3,0")}));
  int row = 0, column = 0, rows = 0, columns = 0;
  grid->getItemPosition(grid->indexOf(widgets<QPushButton>().first()), &row, &column, &rows, &columns);
  EXPECT_EQ(columns, 3) << "a header spans every column";

  // Turning grouping off rebuilds the grid at once and is saved as 0 in the catalog's settings.
  album_grid->on_album_grouping_changed(false);
  EXPECT_EQ(cells(), (QStringList{QStringLiteral("Feb@0,0"), QStringLiteral("March@0,1")}));
  EXPECT_EQ(db.get_app_setting(QStringLiteral("group_album_by_time")), QStringLiteral("0"));

  // Status 1 shows only the finished album, still without the tile.
  state.current_status_filter = 1;
  album_grid->force_reload_albums();
  EXPECT_EQ(cells(), QStringList{QStringLiteral("Done@0,0")});
}

TEST_F(AlbumGridTest, AFoldedGroupShowsItsHeaderAndUnfoldsOnClick) {
  add_album(QStringLiteral("A"), QStringLiteral("01/03/2000"));
  add_album(QStringLiteral("B"), QStringLiteral("02/03/2000"));
  state.current_status_filter = 0;
  // The group key is the header text without the count after the bullet.
  state.collapsed_groups = {QStringLiteral("Tháng 3/2000")};
  album_grid->force_reload_albums();
  // While folded, the group shows only its header, which still counts both albums.
  EXPECT_EQ(cells(), QStringList{QStringLiteral("Tháng 3/2000 • 2 Album@0,0")});
  QPushButton *header = widgets<QPushButton>().first();
  // The header is checkable and unchecked while its group is folded.
  EXPECT_TRUE(header->isCheckable());
  EXPECT_FALSE(header->isChecked());
  EXPECT_EQ(header->iconSize(), QSize(18, 18));

  // A click unfolds the group: both cards appear, newest first, and the saved set of folded groups
  // becomes empty.
  QTest::mouseClick(header, Qt::LeftButton);
  EXPECT_EQ(cells(), (QStringList{QStringLiteral("Tháng 3/2000 • 2 Album@0,0"), QStringLiteral("B@1,0"),
                                  QStringLiteral("A@1,1")}));
  EXPECT_TRUE(widgets<QPushButton>().first()->isChecked());
  EXPECT_EQ(db.get_app_setting(QStringLiteral("collapsed_groups")), QString());

  // A second click folds the group again, leaving only the header, and saves its key.
  QTest::mouseClick(widgets<QPushButton>().first(), Qt::LeftButton);
  EXPECT_EQ(cells().size(), 1);
  // What the next start reads back.
  EXPECT_EQ(split_collapsed_groups(db.get_app_setting(QStringLiteral("collapsed_groups")).value_or(QString())),
            QSet<QString>{QStringLiteral("Tháng 3/2000")});
}

TEST_F(AlbumGridTest, SearchRebuildsOnlyWhenSomethingChanged) {
  add_album(QStringLiteral("An"), QStringLiteral("01/03/2000"));
  // reloaded fires once per rebuild, so its count shows whether on_search did any work.
  QSignalSpy rebuilt(album_grid.get(), &AlbumGrid::reloaded);
  album_grid->on_search(QStringLiteral("An"));
  album_grid->on_search(QStringLiteral("An "));
  EXPECT_EQ(rebuilt.count(), 1) << "a trailing space changes nothing";

  // A wider viewport changes the number of columns, so the same search has to rebuild.
  set_viewport_width(1200);
  album_grid->on_search(QStringLiteral("An"));
  EXPECT_EQ(rebuilt.count(), 2) << "the column count changed";

  // A new file in the first album's folder: on_search recounts it, and the count going from one
  // photo to two forces a rebuild with the same text and width.
  test::write_file(dir.filePath(QStringLiteral("albums/1/new.png")));
  album_grid->on_search(QStringLiteral("An"));
  EXPECT_EQ(rebuilt.count(), 3) << "the recount changed the record";
  EXPECT_EQ(widgets<AlbumCard>().first()->sub_text(), QStringLiteral("2 ảnh  •  01/03/2000"));

  album_grid->force_reload_albums();
  EXPECT_EQ(rebuilt.count(), 4) << "forced";
}

TEST_F(AlbumGridTest, AFinalPhotoMovesTheAlbumToFinishedAtTheNextLoad) {
  // Two photos and an empty final folder recorded with a count of 0: the album is not finished, so
  // the finished tab starts empty.
  const auto id = add_album(QStringLiteral("An"), QStringLiteral("01/03/2000"), 2);
  const QString final_folder = dir.filePath(QStringLiteral("final"));
  QDir().mkpath(final_folder);
  db.set_final_folder(id, final_folder, 0);
  state.group_album_by_time = false;
  state.current_status_filter = 1;
  album_grid->force_reload_albums();
  EXPECT_TRUE(cells().isEmpty());

  // A single photo in the final folder, even with an upper-case ending, is enough for the next
  // load to recount and move the album.
  test::write_file(final_folder + QStringLiteral("/edited.JPG"));
  album_grid->force_reload_albums();
  ASSERT_EQ(widgets<AlbumCard>().size(), 1);
  EXPECT_EQ(widgets<AlbumCard>().first()->status_badge_text(), QStringLiteral(" Đã hoàn thiện "));
  EXPECT_EQ(widgets<AlbumCard>().first()->drive_badge_text(), QStringLiteral(" ☁ Chưa up Drive "));
}

TEST_F(AlbumGridTest, UserTextIsShownAsPlainText) {
  // Markup in both the name and the date must come out as exactly the same characters.
  add_album(QStringLiteral("<b>An</b> & <i>Bình</i>"), QStringLiteral("01/<b>03</b>/2000"));
  album_grid->force_reload_albums();
  AlbumCard *card = widgets<AlbumCard>().first();
  EXPECT_EQ(card->title_text(), QStringLiteral("<b>An</b> & <i>Bình</i>"));
  // The card is drawn through the shared face's labels, filled in at paint.
  card->grab();
  const CardFace &face = card_face();
  for (const QLabel *label : {face.title_label, face.sub_label, face.status_badge, face.drive_badge}) {
    EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->text().toStdString();
  }
  EXPECT_EQ(face.title_label->text(), QStringLiteral("<b>An</b> & <i>Bình</i>"));
  EXPECT_EQ(face.sub_label->text(), QStringLiteral("1 ảnh  •  01/<b>03</b>/2000"));
}

TEST_F(AlbumGridTest, CardsOpenOnALeftPressAndTheTileOnAnyPress) {
  const auto id = add_album(QStringLiteral("An"), QStringLiteral("01/03/2000"));
  std::vector<std::int64_t> opened;
  // Only the open action is set; the other two actions are left empty.
  album_grid->set_card_actions({[&](const AlbumRecord &r) { opened.push_back(r.id); }, {}, {}});
  int folder_prompts = 0;
  // Only the folder hook is set, and it returns an empty path, so each tile press ends at the
  // chooser.
  Modal::set_hooks({{}, {}, [&](const QString &caption, const QString &) {
                      EXPECT_EQ(caption, QStringLiteral("Chọn thư mục chứa ảnh"));
                      ++folder_prompts;
                      return QString();
                    }});
  album_grid->force_reload_albums();
  AlbumCard *card = widgets<AlbumCard>().first();
  // Right and middle presses must not open the card.
  QTest::mousePress(card, Qt::RightButton);
  QTest::mousePress(card, Qt::MiddleButton);
  EXPECT_TRUE(opened.empty());
  QTest::mousePress(card, Qt::LeftButton);
  EXPECT_EQ(opened, std::vector<std::int64_t>{id});

  // The tile reacts to all three buttons, and each press asks for a folder once.
  for (const auto button : {Qt::LeftButton, Qt::RightButton, Qt::MiddleButton}) {
    QTest::mousePress(widgets<AddAlbumTile>().first(), button);
  }
  EXPECT_EQ(folder_prompts, 3);
}

TEST_F(AlbumGridTest, ARebuildDeletesTheOldCardsOnlyBackInTheEventLoop) {
  add_album(QStringLiteral("An"), QStringLiteral("01/03/2000"));
  album_grid->force_reload_albums();
  // The QPointer becomes null once the card is deleted, which is how its lifetime is observed.
  QPointer<AlbumCard> old = widgets<AlbumCard>().first();
  album_grid->force_reload_albums();
  ASSERT_FALSE(old.isNull()) << "still alive inside the handler that rebuilt";
  EXPECT_FALSE(widgets<AlbumCard>().contains(old.data()));
  // Delivering the posted deferred deletions, as the event loop would, frees the old card.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(old.isNull());
}

TEST_F(AlbumGridTest, HoverSwitchesTheCardLook) {
  add_album(QStringLiteral("An"), QStringLiteral("01/03/2000"));
  album_grid->force_reload_albums();
  AlbumCard *card = widgets<AlbumCard>().first();
  // apply_style(true) gives the hovered look; only the presence of its colours in the style sheet
  // is checked.
  card->apply_style(true);
  EXPECT_TRUE(card->styleSheet().contains(QStringLiteral("#1F1F23")));
  EXPECT_TRUE(card->styleSheet().contains(QStringLiteral("#3F3F46")));
  card->apply_style(false);
  EXPECT_TRUE(card->styleSheet().contains(QStringLiteral("#18181B")));
  EXPECT_TRUE(card->styleSheet().contains(QStringLiteral("#27272A")));
}

TEST_F(AlbumGridTest, AMissingCoverShowsThePlaceholder) {
  const auto id = add_album(QStringLiteral("An"), QStringLiteral("01/03/2000"));
  Q_UNUSED(id);
  // Removing 0.jpg leaves the stored cover path pointing at a file that no longer exists.
  QFile::remove(dir.filePath(QStringLiteral("albums/1/0.jpg")));
  album_grid->force_reload_albums();
  const QPixmap cover = widgets<AlbumCard>().first()->cover();
  // The placeholder is 230 by 150; its centre pixel at 115,75 is a flat fill, and its top-left
  // corner is transparent.
  ASSERT_EQ(cover.size(), QSize(230, 150));
  const QImage image = cover.toImage();
  EXPECT_EQ(image.pixelColor(115, 75), QColor(0x18, 0x18, 0x1B));
  EXPECT_EQ(image.pixelColor(0, 0).alpha(), 0) << "the corners are cut round";
}

TEST_F(AlbumGridTest, CardsExistOnlyNearTheViewportAndFollowTheScroll) {
  // Otherwise, covers decoded by earlier tests would inflate COVER_CACHE's size.
  clear_pixmap_caches();
  std::vector<std::int64_t> ids;  // newest first, as the grid lists them
  for (int i = 0; i < 30; ++i) {
    // Each new id is inserted at the front, so ids[0] is the newest album, A29, matching the
    // grid's order.
    ids.insert(ids.begin(), add_album(QStringLiteral("A%1").arg(i), QStringLiteral("01/03/2000")));
  }
  std::vector<std::int64_t> opened;
  album_grid->set_card_actions({[&](const AlbumRecord &r) { opened.push_back(r.id); }, {}, {}});
  album_grid->force_reload_albums();
  // card_count is 30 even though far fewer card widgets are made, as the checks below show.
  EXPECT_EQ(album_grid->card_count(), 30u);

  // Every card stands in its album's cell, laid out before anything is
  // painted; the container is as tall as all eleven rows.
  const auto check_places = [&] {
    for (AlbumCard *card : album_grid->cards()) {
      int row = 0, column = 0, rows = 0, columns = 0;
      grid->getItemPosition(grid->indexOf(card), &row, &column, &rows, &columns);
      // The row pitch is 298, a 280-pixel row plus the 18 spacing, and the column pitch is 268, so
      // a card at row 2, column 1 stands at 278, 606.
      EXPECT_EQ(card->pos(), QPoint(10 + column * 268, 10 + row * 298)) << card->title_text().toStdString();
      // For example, row 0, column 1 gives index 0, the newest album.
      const int index = row * 3 + column - 1;  // the tile takes the first cell
      EXPECT_EQ(card->aid(), ids[std::size_t(index)]) << card->title_text().toStdString();
    }
  };
  check_places();
  // 31 cells (the tile and 30 cards) fill 11 rows of three: 11 rows of 280, 10 gaps of 18 and two
  // margins of 10 make 3280.
  EXPECT_EQ(scroll->widget()->height(), 10 + 11 * 280 + 10 * 18 + 10);

  const auto on_screen = [&] {
    QList<AlbumCard *> out;
    for (AlbumCard *card : album_grid->cards()) {
      // A card counts as on screen when any part of it is visible.
      if (!card->visibleRegion().isEmpty()) out << card;
    }
    return out;
  };
  // A card scrolled in shows its own album, never the content it had before.
  const auto settled = [&] {
    for (AlbumCard *card : album_grid->cards()) {
      // The view is not settled while a cover is pending, or while a card has content it should
      // not have, or lacks content it should have.
      if (card->cover_pending() || card->has_content() != on_screen().contains(card)) return false;
    }
    return true;
  };
  // Covers may still be pending, so the check is polled until it settles, for up to PATIENCE.
  QTRY_VERIFY_WITH_TIMEOUT(settled(), test::PATIENCE_MS);
  ASSERT_EQ(on_screen().size(), 5) << "two rows of three, the tile first";
  EXPECT_EQ(album_grid->cards().size(), 8) << "and the row below";
  EXPECT_EQ(COVER_CACHE.size(), 5) << "only the covers on screen are decoded";
  // Every card widget made so far is kept here, to show later that scrolling reuses them.
  const QList<AlbumCard *> made = scroll->widget()->findChildren<AlbumCard *>();

  // At the end of the scroll, the 31st cell sits alone in row 10, so the view holds row 9's three
  // cards and that one.
  scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
  check_places();
  QTRY_VERIFY_WITH_TIMEOUT(settled(), test::PATIENCE_MS);
  ASSERT_EQ(on_screen().size(), 4) << "the last full row and the last card";
  EXPECT_EQ(album_grid->cards().size(), 7) << "and the row above";
  // The four newly shown covers join the five already cached; none of the earlier five is dropped.
  EXPECT_EQ(COVER_CACHE.size(), 5 + 4);
  for (AlbumCard *card : scroll->widget()->findChildren<AlbumCard *>()) {
    EXPECT_TRUE(made.contains(card)) << "cards are handed on, not made anew";
    if (!album_grid->cards().contains(card)) {
      // A card that is kept but not in use is hidden rather than deleted.
      EXPECT_TRUE(card->isHidden());
    }
  }

  // The first album's card is scrolled back into view, and a press opens
  // the album it shows now.
  AlbumCard *first = album_grid->card_at(0);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->title_text(), QStringLiteral("A29"));
  EXPECT_FALSE(first->visibleRegion().isEmpty());
  check_places();
  QTest::mousePress(first, Qt::LeftButton);
  EXPECT_EQ(opened, std::vector<std::int64_t>{ids.front()});
  // Index 30 is past the last album, so there is no card for it.
  EXPECT_EQ(album_grid->card_at(30), nullptr);
}

// Below the height where a Qt layout squeezes its rows, the grid places the
// tile, the headers and the cards exactly where its layout would.
TEST_F(AlbumGridTest, CellsStandWhereTheLayoutWouldPutThem) {
  add_album(QStringLiteral("Feb"), QStringLiteral("01/02/2000"));
  for (int i = 0; i < 4; ++i) add_album(QStringLiteral("Mar%1").arg(i), QStringLiteral("05/03/2000"));
  add_album(QStringLiteral("Apr"), QStringLiteral("05/04/2000"));
  add_album(QStringLiteral("NoDate"), QString());
  // Seven albums across three dates plus one with no date, with the group keyed Tháng 4/2000
  // folded in the grouped cases.
  const struct {
    const char *label;
    std::optional<int> filter;
    int viewport;
  } cases[] = {{"flat, tile first", std::nullopt, 900},
               {"grouped, one folded, every column used", 0, 900},
               {"grouped, a column without a card", 0, 1400},
               {"one column", 0, 400}};
  state.collapsed_groups = {QStringLiteral("Tháng 4/2000")};
  root.setStyleSheet(STYLE);  // the window's sheet, as in the program
  for (const auto &c : cases) {
    SCOPED_TRACE(c.label);
    // With the layout disabled, the grid's own placement is the only thing that positions the
    // items, and each item's rect is recorded before the layout gets a turn.
    grid->setEnabled(false);
    set_viewport_width(c.viewport);
    state.current_status_filter = c.filter;
    album_grid->force_reload_albums();
    std::vector<std::pair<QLayoutItem *, QRect>> placed;
    for (int i = 0; i < grid->count(); ++i) placed.emplace_back(grid->itemAt(i), grid->itemAt(i)->geometry());
    ASSERT_GT(placed.size(), 4u);

    // Re-enabling and activating the layout makes Qt place the same items, and every rect must
    // come out unchanged.
    grid->setEnabled(true);
    grid->invalidate();
    grid->activate();
    for (const auto &[item, rect] : placed) {
      int row = 0, column = 0, rows = 0, columns = 0;
      grid->getItemPosition(grid->indexOf(item), &row, &column, &rows, &columns);
      EXPECT_EQ(item->geometry(), rect) << "cell " << row << "," << column;
    }
  }
}

// Taller than a Qt layout can be (524,287 px): rows must not be squeezed.
TEST_F(AlbumGridTest, TheLastOfTwoThousandAlbumsInOneColumnStandsInItsOwnRow) {
  constexpr int ALBUMS = 2000;
  // The rows are written straight into the catalog's database file with one recursive insert, for
  // i from 0 to 1999, giving names A0 to A1999 with empty paths.
  sqlite3 *sql = nullptr;
  ASSERT_EQ(sqlite3_open(QFile::encodeName(dir.filePath(QStringLiteral("studio_pro.db"))).constData(), &sql),
            SQLITE_OK);
  const QByteArray insert = QStringLiteral(
                                "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < %1) "
                                "INSERT INTO albums (name, path, final_path, thumb, count, paid, created_at, public_id) "
                                "SELECT 'A' || i, '', '', '', 0, 0, '01/03/2000', 'id' || i FROM n")
                                .arg(ALBUMS - 1)
                                .toUtf8();
  ASSERT_EQ(sqlite3_exec(sql, insert.constData(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(sql);
  sqlite3_close(sql);
  set_viewport_width(400);
  album_grid->force_reload_albums();
  ASSERT_EQ(album_grid->card_count(), std::size_t(ALBUMS));
  // In one column, the tile and 2000 cards take 2001 rows: 10 + 2001 * 280 + 2000 * 18 + 10 =
  // 596,300 pixels.
  EXPECT_EQ(scroll->widget()->height(), 10 + (ALBUMS + 1) * 280 + ALBUMS * 18 + 10) << "the tile, then a card a row";

  AlbumCard *last = album_grid->card_at(ALBUMS - 1);
  ASSERT_NE(last, nullptr);
  // Last in newest-first order is the first row inserted, A0, in row 2000 at y = 10 + 2000 * 298 =
  // 596,010.
  EXPECT_EQ(last->title_text(), QStringLiteral("A0"));
  EXPECT_EQ(last->pos(), QPoint(10, 10 + ALBUMS * 298));
  EXPECT_FALSE(last->visibleRegion().isEmpty());
  EXPECT_LE(album_grid->cards().size(), 5) << "the rows on screen and one more each side";
}

TEST_F(AlbumGridTest, LongNamesAreCutAtTheirEndWithAnEllipsis) {
  const QString long_name = QStringLiteral("Nguyễn Thị Phương Thảo và Trần Minh Khoa, tiệc cưới ở Đà Lạt");
  QString megabyte;
  while (megabyte.size() < (1 << 20)) megabyte += QStringLiteral("Ảnh cưới ");
  for (const QString &name : {QStringLiteral("Thảo"), long_name, megabyte}) add_album(name, QStringLiteral("01/03/2000"));
  album_grid->force_reload_albums();
  for (AlbumCard *card : widgets<AlbumCard>()) {
    const QString name = card->title_text();
    SCOPED_TRACE(name.left(20).toStdString());
    card->grab();
    const QLabel *title = card_face().title_label;
    const QString shown = title->text();
    if (name == QStringLiteral("Thảo")) {
      EXPECT_EQ(shown, name);
      continue;
    }
    // A cut name ends in U+2026, and the text before it is the start of the full name.
    EXPECT_TRUE(shown.endsWith(QChar(0x2026)));
    EXPECT_TRUE(name.startsWith(shown.chopped(1)));
    EXPECT_GT(shown.size(), 10);
    // The kept text, ellipsis included, fits within the label's width.
    EXPECT_LE(title->fontMetrics().horizontalAdvance(shown), title->width());
    // The label fits its line, so the centring cuts nothing off either end.
    EXPECT_GE(title->x(), 8);
    EXPECT_LE(title->x() + title->width(), card->contentsRect().width() - 8);
  }
}

TEST_F(AlbumGridTest, ANewAlbumComesFirstInAllAlbums) {
  add_album(QStringLiteral("Old"), QStringLiteral("01/03/2000"));
  album_grid->force_reload_albums();
  const QString folder = dir.filePath(QStringLiteral("new"));
  QDir().mkpath(folder);
  QImage(10, 10, QImage::Format_RGB888).save(folder + QStringLiteral("/a.png"));
  // The dialog hook types New into the dialog's first line edit and accepts, and the chooser
  // returns the folder that holds one PNG.
  Modal::set_hooks({[](QDialog &dialog) {
                      dialog.findChild<QLineEdit *>()->setText(QStringLiteral("New"));
                      return int(QDialog::Accepted);
                    },
                    {},
                    [&](const QString &, const QString &) { return folder; }});
  // A left press on the tile runs the whole add path and reloads the grid.
  QTest::mousePress(widgets<AddAlbumTile>().first(), Qt::LeftButton);
  ASSERT_EQ(widgets<AlbumCard>().size(), 2);
  // The new album takes the first cell after the tile.
  EXPECT_EQ(cells().mid(0, 2), (QStringList{QStringLiteral("+@0,0"), QStringLiteral("New@0,1")}));
  const AlbumCard *card = widgets<AlbumCard>().first();
  EXPECT_EQ(card->status_badge_text(), QStringLiteral(" Đang hậu kỳ "));
  EXPECT_EQ(card->drive_badge_text(), QStringLiteral(" ☁ Chưa up Drive "));
}

}  // namespace
