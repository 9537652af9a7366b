/*
 * Exercises the cover and square-thumbnail functions and the two byte-bounded caches behind them.
 * COVER_CACHE is filled by get_cover_pixmap, and IMAGE_CACHE by square_thumbnail or by direct
 * inserts. Each test starts and ends with both caches emptied and the bounds set back to their
 * defaults, so entries and lowered bounds never carry over. Photos are stored as JPEGs with a red
 * left half and a blue right half. Colour samples therefore tell the real picture from the
 * card-coloured placeholder and show whether EXIF rotation was applied.
 */
#include "ui/dashboard/pixmap_caches.h"
#include "fixtures/photos/photo_fixtures.h"
#include "support/temp_home.h"
#include "ui/dashboard/album_card.h"

#include <QDateTime>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QTemporaryDir>
#include <QTemporaryFile>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include <gtest/gtest.h>

using namespace kestrin;
using namespace kestrin::ui;

namespace {

// The placeholder's fill colour; is_placeholder looks for it in two opposite corners.
const QColor CARD(0x18, 0x18, 0x1B);

class PixmapCachesTest : public ::testing::Test {
 protected:
  PixmapCachesTest() { clear_pixmap_caches(); }
  ~PixmapCachesTest() override {
    clear_pixmap_caches();
    // Several tests lower the bounds, so the defaults are put back for the next test.
    COVER_CACHE.set_max_bytes(COVER_CACHE_DEFAULT_BYTES);
    IMAGE_CACHE.set_max_bytes(IMAGE_CACHE_DEFAULT_BYTES);
  }

  // An upright picture whose left half is red and right half blue, stored
  // with the given EXIF orientation.
  QString photo(const QString &name, int width, int height, int orientation = 1) {
    const QString path = dir.filePath(name);
    // stored_photo takes the upright picture's pixel function and the orientation to store. The
    // lambda splits the halves at width / 2.
    test::save_jpeg(test::stored_photo(width, height, orientation,
                                       [width](int x, int) {
                                         return x < width / 2 ? test::Rgb{220, 30, 30} : test::Rgb{30, 30, 220};
                                       }),
                    path);
    return path;
  }
  QTemporaryDir dir;
};

// The size must match, and the top-left and bottom-right pixels must be the card colour. A real
// photo here is red or blue at those corners.
bool is_placeholder(const QPixmap &pixmap, QSize size) {
  const QImage image = pixmap.toImage();
  return pixmap.size() == size && image.pixelColor(0, 0) == CARD &&
         image.pixelColor(size.width() - 1, size.height() - 1) == CARD;
}

TEST_F(PixmapCachesTest, MissingOrBrokenPhotosGiveAnUncachedPlaceholder) {
  // Three failing paths: an empty path, a missing file, and a file whose bytes are text.
  const QString broken = test::write_file(dir.filePath(QStringLiteral("broken.jpg")), "không phải ảnh");
  for (const QString &path : {QString(), dir.filePath(QStringLiteral("missing.jpg")), broken}) {
    SCOPED_TRACE(path.toStdString());
    EXPECT_TRUE(is_placeholder(get_cover_pixmap(path, 230, 150), QSize(230, 150)));
    EXPECT_TRUE(is_placeholder(create_square_pixmap(path, 200), QSize(200, 200)));
    // Placeholders are not cached, so the cover cache stays empty after each of them.
    EXPECT_TRUE(COVER_CACHE.isEmpty());
  }
}

// What a call writes to standard output.
template <typename Call>
QString captured_stdout(Call call) {
  // Redirects file descriptor 1 into a temporary file for the length of the call, then restores
  // it. stdout is flushed before and after, so buffered text lands on the right side of each
  // switch.
  QTemporaryFile capture;
  EXPECT_TRUE(capture.open());
  std::fflush(stdout);
  // dup keeps the original descriptor so that dup2 can put it back afterwards.
  const int saved = ::dup(STDOUT_FILENO);
  ::dup2(capture.handle(), STDOUT_FILENO);
  call();
  std::fflush(stdout);
  ::dup2(saved, STDOUT_FILENO);
  ::close(saved);
  // Rewinds to read everything the call wrote through the shared descriptor.
  capture.seek(0);
  return QString::fromUtf8(capture.readAll());
}

TEST_F(PixmapCachesTest, AFailedCoverWritesTheDecodersReason) {
  const QString text = test::write_file(dir.filePath(QStringLiteral("notes.jpg")), "không phải ảnh");
  // A FIFO named like a photo. The expected reason shows it is refused as not a regular file,
  // which a POSIX read on it would otherwise wait for a writer to supply.
  const QString fifo = dir.filePath(QStringLiteral("IMG_1.jpg"));
  ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
  const struct {
    QString path;
    QString reason;
  } cases[] = {{text, QStringLiteral("not in a known format")}, {fifo, QStringLiteral("not a regular file")}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.path.toStdString());
    const QString out =
        captured_stdout([&] { EXPECT_TRUE(is_placeholder(get_cover_pixmap(c.path, 230, 150), QSize(230, 150))); });
    // The line gives the prefix, then the path, then the decoder's reason.
    EXPECT_TRUE(out.startsWith(QStringLiteral("Lỗi bìa album: ") + c.path + QStringLiteral(": "))) << out.toStdString();
    EXPECT_TRUE(out.contains(c.reason)) << out.toStdString();
    EXPECT_TRUE(is_placeholder(create_square_pixmap(c.path, 200), QSize(200, 200)));
  }
}

TEST_F(PixmapCachesTest, CoversAreCachedByPathAndSize) {
  const QString path = photo(QStringLiteral("a.jpg"), 64, 48);
  const QPixmap first = get_cover_pixmap(path, 230, 150);
  EXPECT_EQ(first.size(), QSize(230, 150));
  EXPECT_TRUE(cover_cached(path, 230, 150));
  // An equal cacheKey means the same pixmap came back, not a fresh decode.
  EXPECT_EQ(get_cover_pixmap(path, 230, 150).cacheKey(), first.cacheKey()) << "served from the cache";
  EXPECT_EQ(get_cover_pixmap(path, 100, 100).size(), QSize(100, 100));
  EXPECT_EQ(COVER_CACHE.size(), 2) << "another size is another entry";

  EXPECT_EQ(create_square_pixmap(path, 200).size(), QSize(200, 200));
  EXPECT_EQ(COVER_CACHE.size(), 2);
  // create_square_pixmap neither reads nor fills either cache.
  EXPECT_TRUE(IMAGE_CACHE.isEmpty()) << "the detail view fills IMAGE_CACHE itself";

  // A null pixmap inserted by hand gives clear_pixmap_caches something to empty in the second
  // cache.
  IMAGE_CACHE.insert(picture_key(path, 200, 200, 1.0), QPixmap());
  clear_pixmap_caches();
  EXPECT_TRUE(COVER_CACHE.isEmpty());
  EXPECT_TRUE(IMAGE_CACHE.isEmpty());
}

TEST_F(PixmapCachesTest, TheLeastRecentlyUsedLeaveWhenABoundIsReached) {
  QStringList paths;
  for (int i = 0; i < 4; ++i) paths << photo(QStringLiteral("c%1.jpg").arg(i), 64, 48);
  // One cover's bytes, at least 3 per pixel of 230x150, sets a bound that exactly three covers
  // fill.
  const std::int64_t cover = pixmap_bytes(get_cover_pixmap(paths[0], 230, 150));
  EXPECT_GE(cover, 230 * 150 * 3);
  COVER_CACHE.set_max_bytes(3 * cover);
  for (int i = 1; i < 3; ++i) get_cover_pixmap(paths[i], 230, 150);
  EXPECT_EQ(COVER_CACHE.bytes(), 3 * cover);
  get_cover_pixmap(paths[0], 230, 150);  // a use: c1 is now the oldest
  // The fourth cover goes past the bound, so c1, now the least recently used, is dropped.
  get_cover_pixmap(paths[3], 230, 150);
  EXPECT_EQ(COVER_CACHE.size(), 3);
  EXPECT_FALSE(cover_cached(paths[1], 230, 150));
  for (const int kept : {0, 2, 3}) EXPECT_TRUE(cover_cached(paths[kept], 230, 150)) << kept;
  EXPECT_EQ(get_cover_pixmap(paths[1], 230, 150).size(), QSize(230, 150)) << "an evicted cover is made again";

  // IMAGE_CACHE keeps what the detail view stores, placeholders included, by
  // their bytes; one entry larger than the whole bound is not kept.
  const QPixmap square = create_square_pixmap(paths[0], 200);
  const QPixmap placeholder = create_square_pixmap(dir.filePath(QStringLiteral("missing.jpg")), 200);
  // The bound is exactly one square plus one placeholder. Reading "a" through value counts as a
  // use, so "b" becomes the oldest and leaves when "c" is inserted.
  IMAGE_CACHE.set_max_bytes(pixmap_bytes(square) + pixmap_bytes(placeholder));
  const auto key = [](const char *name) { return PictureKey{QString::fromLatin1(name), 200, 200}; };
  IMAGE_CACHE.insert(key("a"), square);
  IMAGE_CACHE.insert(key("b"), placeholder);
  EXPECT_EQ(IMAGE_CACHE.size(), 2);
  EXPECT_EQ(IMAGE_CACHE.value(key("a")).cacheKey(), square.cacheKey());
  IMAGE_CACHE.insert(key("c"), square);
  EXPECT_FALSE(IMAGE_CACHE.contains(key("b")));
  // A 2000x2000 placeholder alone is larger than the bound. It is checked both by its absence and
  // by the bytes staying within the bound.
  IMAGE_CACHE.insert(key("huge"), placeholder_pixmap(2000, 2000));
  EXPECT_FALSE(IMAGE_CACHE.contains(key("huge")));
  EXPECT_LE(IMAGE_CACHE.bytes(), IMAGE_CACHE.max_bytes());

  // Lowering a bound evicts at once; emptying still takes both.
  COVER_CACHE.set_max_bytes(cover);
  // Lowering the bound to one cover's bytes leaves one of the three covers.
  EXPECT_EQ(COVER_CACHE.size(), 1);
  clear_pixmap_caches();
  EXPECT_EQ(COVER_CACHE.bytes() + IMAGE_CACHE.bytes(), 0);
  EXPECT_TRUE(COVER_CACHE.isEmpty() && IMAGE_CACHE.isEmpty());
}

// Cover and square for one ratio: exact device pixels, carrying the ratio,
// so Qt draws them 1:1 at their logical size.
TEST_F(PixmapCachesTest, PicturesAreRenderedInDevicePixelsForTheRatio) {
  const QString path = photo(QStringLiteral("r.jpg"), 800, 600);
  const QString missing = dir.filePath(QStringLiteral("missing.jpg"));
  const struct {
    qreal ratio;
    QSize cover, square;
  } cases[] = {{1.0, {230, 150}, {190, 190}},
               {1.25, {288, 188}, {238, 238}},
               {1.5, {345, 225}, {285, 285}},
               {2.0, {460, 300}, {380, 380}}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.ratio);
    for (const QPixmap &cover :
         {get_cover_pixmap(path, 230, 150, c.ratio), get_cover_pixmap(missing, 230, 150, c.ratio)}) {
      EXPECT_EQ(cover.size(), c.cover);
      EXPECT_EQ(cover.devicePixelRatio(), c.ratio);
    }
    EXPECT_TRUE(cover_cached(path, 230, 150, c.ratio));
    for (const QPixmap &square : {square_thumbnail(path, 190, c.ratio), square_thumbnail(missing, 190, c.ratio)}) {
      EXPECT_EQ(square.size(), c.square);
      EXPECT_EQ(square.devicePixelRatio(), c.ratio);
    }
    // Square thumbnails are keyed by path, both sides and the ratio, so each ratio has its own
    // entry.
    EXPECT_TRUE(IMAGE_CACHE.contains(picture_key(path, 190, 190, c.ratio)));
    // The picture itself, not the placeholder: red left, blue right.
    const QImage image = get_cover_pixmap(path, 230, 150, c.ratio).toImage();
    EXPECT_GT(image.pixelColor(c.cover.width() / 5, c.cover.height() / 2).red(), 150);
    EXPECT_GT(image.pixelColor(c.cover.width() * 4 / 5, c.cover.height() / 2).blue(), 150);
  }
  // Four ratios give four real covers; the four cover placeholders are dropped.
  EXPECT_EQ(COVER_CACHE.size(), 4) << "one cover per ratio; placeholders are not kept";
  // Four ratios times a square and a placeholder give 8.
  EXPECT_EQ(IMAGE_CACHE.size(), 8) << "the detail view keeps its placeholders";
}

// A photo exported again over the same name is drawn anew the next time it
// is asked for, whether its size, its time or both changed; an untouched one
// still comes from the cache.
TEST_F(PixmapCachesTest, APhotoExportedAgainIsDrawnAnew) {
  // BMP keeps the file size when only the colour changes.
  const auto write_bmp = [](const QString &path, QColor colour, int width) {
    QImage image(width, 60, QImage::Format_RGB888);
    image.fill(colour);
    // An ASSERT inside a void lambda returns from the lambda only, not from the test.
    ASSERT_TRUE(image.save(path, "BMP"));
  };
  const auto set_time = [](const QString &path, const QDateTime &when) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.setFileTime(when, QFileDevice::FileModificationTime));
  };
  // One hour back, so a stamp 60 s later is still in the past and differs from the first.
  const QDateTime exported = QDateTime::currentDateTimeUtc().addSecs(-3600);
  const struct {
    const char *name;
    int new_width;      // 80 keeps the file size
    qint64 later_by_s;  // 0 keeps the time
  } cases[] = {{"new_bytes_and_time", 120, 60}, {"same_size_new_time", 80, 60}, {"new_size_same_time", 120, 0}};
  const QString untouched = dir.filePath(QStringLiteral("untouched.bmp"));
  write_bmp(untouched, Qt::green, 80);
  const QPixmap untouched_cover = get_cover_pixmap(untouched, 230, 150);
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const QString path = dir.filePath(QString::fromLatin1(c.name) + QStringLiteral(".bmp"));
    write_bmp(path, Qt::red, 80);
    set_time(path, exported);
    // The red version is drawn and cached before the rewrite.
    EXPECT_GT(get_cover_pixmap(path, 230, 150).toImage().pixelColor(115, 75).red(), 200);
    EXPECT_GT(square_thumbnail(path, 190).toImage().pixelColor(95, 95).red(), 200);

    write_bmp(path, Qt::blue, c.new_width);
    // In the new-size-same-time case the stamp goes back to the first one, so only the byte count
    // shows that the file changed.
    set_time(path, exported.addSecs(c.later_by_s));
    EXPECT_GT(get_cover_pixmap(path, 230, 150).toImage().pixelColor(115, 75).blue(), 200);
    EXPECT_GT(square_thumbnail(path, 190).toImage().pixelColor(95, 95).blue(), 200);
  }
  // The untouched file's entry survived the other files' rewrites and is served again.
  EXPECT_EQ(get_cover_pixmap(untouched, 230, 150).cacheKey(), untouched_cover.cacheKey());
}

TEST_F(PixmapCachesTest, TurnedPhotosShowUprightOnTheirCard) {
  // Orientation 6 stores the picture turned. Red shows on the left and blue on the right only when
  // the EXIF tag is applied.
  for (const int orientation : {1, 6}) {
    SCOPED_TRACE(orientation);
    AlbumRecord record;
    record.thumb = photo(QStringLiteral("o%1.jpg").arg(orientation), 400, 300, orientation);
    // Only thumb is set on the record; the card builds its 230x150 cover from it.
    const AlbumCard card(record, {}, {});
    const QImage cover = card.cover().toImage();
    ASSERT_EQ(cover.size(), QSize(230, 150));
    EXPECT_GT(cover.pixelColor(40, 75).red(), 150) << "red on the left";
    EXPECT_GT(cover.pixelColor(190, 75).blue(), 150) << "blue on the right";
    const QImage square = create_square_pixmap(record.thumb.value(), 200).toImage();
    EXPECT_GT(square.pixelColor(30, 100).red(), 150);
    EXPECT_GT(square.pixelColor(170, 100).blue(), 150);
  }
}

}  // namespace
