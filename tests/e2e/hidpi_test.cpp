// Covers and detail thumbnails in device pixels, in real X11 windows. Run by
// hidpi_test.sh on an X server of its own with two screens, the second at
// device-pixel ratio 2 (QT_SCREEN_SCALE_FACTORS="1;2"); a window moves
// between them as it does between a laptop's screen and a 4K monitor.
#include "core/catalog/db_manager.h"
#include "core/catalog/public_id.h"
#include "fixtures/photos/photo_fixtures.h"
#include "support/patience.h"
#include "ui/dashboard/album_card.h"
#include "ui/dashboard/album_grid.h"
#include "ui/dashboard/pixmap_caches.h"
#include "ui/detail/detail_view.h"
#include "ui/shell/main_window.h"

#include <QCoreApplication>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QListWidget>
#include <QScreen>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

using namespace kestrin;
using namespace kestrin::ui;

namespace {

const QSize COVER(AlbumCard::COVER_WIDTH, AlbumCard::COVER_HEIGHT);

// Fine detail a soft, scaled-up cover would lose: the photo-like scene with
// one-pixel stripes laid over it.
test::Rgb detailed(int x, int y) {
  test::Rgb c = test::photo_like(x, y);
  if ((x / 2) % 2 == 0) c.g = static_cast<std::uint8_t>(c.g / 2);
  return c;
}

class HiDpiTest : public ::testing::Test {
 protected:
  HiDpiTest() {
    clear_pixmap_caches();
    DBManager db(dir.path());
    for (int i = 0; i < 6; ++i) {
      const QString folder = dir.filePath(QStringLiteral("albums/%1").arg(i));
      QDir().mkpath(folder);
      for (int p = 0; p < 4; ++p) {
        test::save_jpeg(test::stored_photo(1200, 800, 1, detailed),
                        folder + QStringLiteral("/%1.jpg").arg(p, 3, 10, QLatin1Char('0')));
      }
      db.create_album(QStringLiteral("Khách %1").arg(i), folder, folder + QStringLiteral("/000.jpg"), 4,
                      QStringLiteral("01/02/2025"), generate_album_public_id());
    }
  }

  static QScreen *screen_at(qreal ratio) {
    for (QScreen *s : QGuiApplication::screens())
      if (s->devicePixelRatio() == ratio) return s;
    return nullptr;
  }

  void SetUp() override {
    if (QGuiApplication::platformName() != QLatin1String("xcb") || !screen_at(1.0) || !screen_at(2.0))
      GTEST_SKIP() << "needs two X screens at ratios 1 and 2 (tests/e2e/hidpi_test.sh)";
    w = std::make_unique<MainWindow>(dir.path());
  }

  // Where a window goes from one screen to another. Across X screens Qt
  // makes the window anew there, so it is hidden for the move; the window
  // then takes the screen's ratio, as one dragged onto a monitor does.
  void move_to(QScreen *screen) {
    w->hide();
    w->setScreen(screen);
    w->showNormal();
    w->setGeometry(QRect(screen->geometry().topLeft() + QPoint(10, 10), QSize(1500, 950)));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get(), test::PATIENCE_MS));
    QTRY_COMPARE_WITH_TIMEOUT(w->devicePixelRatioF(), screen->devicePixelRatio(), test::PATIENCE_MS);
  }

  // The cards the grid shows in the window now.
  QList<AlbumCard *> shown_cards() const {
    QList<AlbumCard *> out;
    for (AlbumCard *card : w->album_grid()->cards())
      if (card->isVisible() && !card->visibleRegion().isEmpty()) out << card;
    return out;
  }

  // Every card on screen is painted with its own cover made for `ratio`.
  bool covers_drawn_at(qreal ratio) const {
    const QList<AlbumCard *> cards = shown_cards();
    if (cards.isEmpty()) return false;
    for (const AlbumCard *card : cards) {
      if (!card->has_content() || card->cover_pending()) return false;
      if (!cover_cached(card->record().thumb.value_or(QString()), COVER.width(), COVER.height(), ratio)) return false;
      const QPixmap &cover = card->shown_cover();
      if (cover.devicePixelRatio() != ratio || cover.size() != device_size(COVER, ratio)) return false;
    }
    return true;
  }

  // The photos of the detail page in view, each with its thumbnail for `ratio`.
  bool thumbnails_at(qreal ratio, int *shown = nullptr) const {
    QListWidget *list = w->image_list;
    const int side = w->detail_view()->shown_size();
    int n = 0;
    for (int i = 0; i < list->count(); ++i) {
      QListWidgetItem *item = list->item(i);
      if (!list->visualItemRect(item).intersects(list->viewport()->rect())) continue;
      const QString path = item->data(Qt::UserRole).toMap().value(DetailView::KEY_PATH).toString();
      if (item->icon().isNull() || !IMAGE_CACHE.contains(picture_key(path, side, side, ratio))) return false;
      if (!item->icon().availableSizes().contains(device_size(QSize(side, side), ratio))) return false;
      ++n;
    }
    if (shown) *shown = n;
    return n > 0 && w->detail_view()->thumbnail_ratio() == ratio;
  }

  // The window as the screen shows it, in device pixels; kept for a person
  // to look at when the script names a folder.
  QImage screenshot(const QString &name) const {
    // What was set since the last paint (the last thumbnail) is painted first.
    QCoreApplication::processEvents();
    w->repaint();
    const QImage shot = w->screen()->grabWindow(w->winId()).toImage();
    const QString folder = qEnvironmentVariable("KESTRIN_HIDPI_SHOTS");
    if (!folder.isEmpty()) {
      QDir().mkpath(folder);
      shot.save(QDir(folder).filePath(name));
    }
    return shot;
  }

  QTemporaryDir dir;
  std::unique_ptr<MainWindow> w;
};

// The smallest mean difference per channel between a block of `shot` at
// `at` and the same block of `cover` at `from`, over shifts of up to 2 px.
double best_match(const QImage &shot, QPoint at, const QImage &cover, QRect from) {
  double best = 1e9;
  for (int dy = -2; dy <= 2; ++dy)
    for (int dx = -2; dx <= 2; ++dx) {
      double sum = 0;
      for (int y = 0; y < from.height(); ++y)
        for (int x = 0; x < from.width(); ++x) {
          const QRgb a = shot.pixel(at.x() + dx + x, at.y() + dy + y);
          const QRgb b = cover.pixel(from.x() + x, from.y() + y);
          sum += std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) + std::abs(qBlue(a) - qBlue(b));
        }
      best = std::min(best, sum / (3.0 * from.width() * from.height()));
    }
  return best;
}

TEST_F(HiDpiTest, TheGridAtRatioTwoShowsCoversInDevicePixels) {
  move_to(screen_at(2.0));
  QTRY_VERIFY_WITH_TIMEOUT(covers_drawn_at(2.0), test::PATIENCE_MS);
  const AlbumCard *card = shown_cards().first();
  EXPECT_EQ(card->shown_cover().size(), QSize(460, 300));
  EXPECT_EQ(card->shown_cover().deviceIndependentSize(), QSizeF(230, 150));

  // What reaches the screen is the cover's own pixels, one for one: a cover
  // scaled up from 230×150 would not match its fine detail.
  const QImage shot = screenshot(QStringLiteral("grid-200.png"));
  ASSERT_EQ(shot.size(), w->size() * 2);
  const QPoint cover_at = (card->mapTo(w.get(), card->contentsRect().topLeft()) + QPoint(8, 8)) * 2;
  const QImage cover = card->shown_cover().toImage();
  EXPECT_LT(best_match(shot, cover_at + QPoint(130, 80), cover, QRect(130, 80, 200, 140)), 3.0);
}

TEST_F(HiDpiTest, MovingTheWindowBetweenScreensRendersForEachRatio) {
  QScreen *plain = screen_at(1.0), *dense = screen_at(2.0);
  move_to(plain);
  QTRY_VERIFY_WITH_TIMEOUT(covers_drawn_at(1.0), test::PATIENCE_MS);
  EXPECT_EQ(shown_cards().first()->shown_cover().size(), QSize(230, 150));

  move_to(dense);
  QTRY_VERIFY_WITH_TIMEOUT(covers_drawn_at(2.0), test::PATIENCE_MS);
  EXPECT_EQ(shown_cards().first()->shown_cover().size(), QSize(460, 300));
  screenshot(QStringLiteral("moved-grid-200.png"));

  // Back: the covers of ratio 1 are still cached, nothing is decoded again.
  const qsizetype cached = COVER_CACHE.size();
  move_to(plain);
  QTRY_VERIFY_WITH_TIMEOUT(covers_drawn_at(1.0), test::PATIENCE_MS);
  EXPECT_EQ(COVER_CACHE.size(), cached);

  // The detail page follows the same moves.
  w->open_album_detail(shown_cards().first()->record());
  int shown = 0;
  QTRY_VERIFY_WITH_TIMEOUT(thumbnails_at(1.0, &shown), test::PATIENCE_MS);
  EXPECT_EQ(shown, 4);
  move_to(dense);
  QTRY_VERIFY_WITH_TIMEOUT(thumbnails_at(2.0), test::PATIENCE_MS);
  screenshot(QStringLiteral("moved-detail-200.png"));
  move_to(plain);
  QTRY_VERIFY_WITH_TIMEOUT(thumbnails_at(1.0), test::PATIENCE_MS);
}

}  // namespace
