/*
 * Checks the thumbnail renderer, the placeholder image and the EXIF date reader against pictures
 * that libvips and the fixture helpers draw, write to temporary folders and read back. Most groups
 * render with render_fitted_thumbnail and then judge the result by sampling pixels with a
 * tolerance, by computing geometry by hand, or by a PSNR against a reference fit: a full-size
 * decode, or a Pillow fit made by the system's Python. The hostile-file, cap and format groups
 * check that refusals return a null image with a non-empty reason. Several tests also check that
 * libvips's error buffer is empty afterwards, so a failed or warned call leaves no error text
 * behind for the next call.
 */
#include "core/photos/thumbnail.h"
#include "fixtures/photos/photo_fixtures.h"
#include "support/temp_home.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QtEndian>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace kestrin {
namespace {

using test::Rgb;

// Each pair of colours differs by at least 170 in some channel, so the 40-level tolerance used
// below can never mistake one quadrant for another.
constexpr Rgb RED{220, 30, 30}, GREEN{30, 200, 30}, BLUE{30, 30, 220}, YELLOW{230, 220, 30};

// An upright picture whose four quadrants carry the four colours above.
Rgb quadrants(int x, int y, int width, int height) {
  // The split uses integer halves: for 80×60, columns 0–39 and rows 0–29 form the red quadrant.
  const bool right = x >= width / 2, bottom = y >= height / 2;
  return bottom ? (right ? YELLOW : BLUE) : (right ? GREEN : RED);
}

::testing::AssertionResult near(const QImage &image, int x, int y, Rgb want, int tolerance) {
  // Each channel is compared on its own, so a sample passes only when red, green and blue are all
  // within the tolerance.
  const QRgb got = image.pixel(x, y);
  if (std::abs(qRed(got) - want.r) <= tolerance && std::abs(qGreen(got) - want.g) <= tolerance &&
      std::abs(qBlue(got) - want.b) <= tolerance)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "pixel (" << x << "," << y << ") is " << qRed(got) << "," << qGreen(got)
                                       << "," << qBlue(got) << ", expected " << int(want.r) << "," << int(want.g) << ","
                                       << int(want.b);
}

// Each quadrant's colour shows in its own corner of the rendering.
void expect_quadrants_in_corners(const QImage &image) {
  const int w = image.width(), h = image.height();
  // The samples sit a fifth of the way in from each edge, away from the middle lines where
  // resampling blends quadrants; for 40×30 they fall at x 8 and 31, y 6 and 23.
  const int left = w / 5, right = w - 1 - w / 5, top = h / 5, bottom = h - 1 - h / 5;
  EXPECT_TRUE(near(image, left, top, RED, 40));
  EXPECT_TRUE(near(image, right, top, GREEN, 40));
  EXPECT_TRUE(near(image, left, bottom, BLUE, 40));
  EXPECT_TRUE(near(image, right, bottom, YELLOW, 40));
}

class PhotoDir : public ::testing::Test {
 protected:
  QString file(const QString &name) const { return dir_.filePath(name); }
  // The picture is drawn in upright coordinates and stored under the given EXIF orientation;
  // quality 95 keeps the colours within the tolerance.
  QString quadrant_jpeg(const QString &name, int width, int height, int orientation = 1) const {
    const QString path = file(name);
    test::save_jpeg(
        test::stored_photo(width, height, orientation, [=](int x, int y) { return quadrants(x, y, width, height); }),
        path, 95);
    return path;
  }
  QTemporaryDir dir_;
};

// --- Orientation: every EXIF orientation shows upright -----------------------

class OrientationTest : public PhotoDir, public ::testing::WithParamInterface<int> {};

TEST_P(OrientationTest, CornersLandUpright) {
  // 80×60 upright; tags 5-8 store it as 60×80. The 40×30 target has the
  // upright aspect ratio, so a fit on the stored size would crop a quadrant away.
  const QString path = quadrant_jpeg(QStringLiteral("o.jpg"), 80, 60, GetParam());
  QString error;
  // 40×30 is exactly half of the upright 80×60, so a correct fit crops nothing and every quadrant
  // keeps a corner.
  const QImage image = render_fitted_thumbnail(path, 40, 30, &error);
  ASSERT_FALSE(image.isNull()) << error.toStdString();
  ASSERT_EQ(image.size(), QSize(40, 30));
  expect_quadrants_in_corners(image);
}

// Range(1, 9) is half-open, giving orientations 1 to 8, each named after its tag.
INSTANTIATE_TEST_SUITE_P(AllEight, OrientationTest, ::testing::Range(1, 9),
                         [](const auto &case_info) { return "orientation_" + std::to_string(case_info.param); });

// --- Centre crop of a 4000×3000 photo ------------------------------------------

// Red rises from left to right and green from top to bottom over the upright
// picture, so the edges of a rendering tell which columns and rows were kept.
Rgb gradient_4000x3000(int x, int y) {
  // Red runs 0–255 over x 0–3999 and green 0–255 over y 0–2999, with blue fixed, so an edge
  // pixel's value gives back its source column or row.
  return {static_cast<std::uint8_t>(x * 255 / 3999), static_cast<std::uint8_t>(y * 255 / 2999), 128};
}

struct CropCase {
  const char *name;
  int orientation, width, height;
};
// Lets gtest print the case's name instead of its raw bytes.
void PrintTo(const CropCase &c, std::ostream *os) {
  *os << c.name;
}

class CentreCropTest : public ::testing::TestWithParam<CropCase> {
 protected:
  // The two large JPEGs are made once for the whole suite; the directory is created on the heap
  // here and deleted in TearDownTestSuite.
  static void SetUpTestSuite() {
    dir_ = new QTemporaryDir;
    for (int orientation : {1, 6})
      test::save_jpeg(test::stored_photo(4000, 3000, orientation, gradient_4000x3000), path(orientation));
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  static QString path(int orientation) { return dir_->filePath(QStringLiteral("big_%1.jpg").arg(orientation)); }
  static QTemporaryDir *dir_;
};
QTemporaryDir *CentreCropTest::dir_ = nullptr;

TEST_P(CentreCropTest, KeepsTheCentredRegionOfTheTargetAspect) {
  const CropCase &c = GetParam();
  const QImage image = render_fitted_thumbnail(path(c.orientation), c.width, c.height);
  ASSERT_EQ(image.size(), QSize(c.width, c.height));

  // Where the first and last output pixel centres fall in the upright photo.
  const double scale = std::max(c.width / 4000.0, c.height / 3000.0);
  const double crop_x = (4000 - c.width / scale) / 2, crop_y = (3000 - c.height / scale) / 2;
  // Output pixel i has its centre at crop + (i + 0.5)/scale in the source, less 0.5 to turn it
  // into a pixel index. For 230×150: crop_y = (3000 − 2608.7)/2 ≈ 195.7, first_y ≈ 203.9, so the
  // top-row green is ≈ 17. For 200×200: crop_x = 500, first_x = 507, red ≈ 32.
  const double first_x = crop_x + 0.5 / scale - 0.5, first_y = crop_y + 0.5 / scale - 0.5;
  const auto red = [](double x) { return x * 255 / 3999; };
  const auto green = [](double y) { return y * 255 / 2999; };
  const int mid_x = c.width / 2, mid_y = c.height / 2;
  EXPECT_NEAR(qRed(image.pixel(0, mid_y)), red(first_x), 5);
  // The crop is centred, so the last pixel centre mirrors the first one from the far edge.
  EXPECT_NEAR(qRed(image.pixel(c.width - 1, mid_y)), red(3999 - first_x), 5);
  EXPECT_NEAR(qGreen(image.pixel(mid_x, 0)), green(first_y), 5);
  EXPECT_NEAR(qGreen(image.pixel(mid_x, c.height - 1)), green(2999 - first_y), 5);
}

// Orientation 6 stores the photo turned, but the expected values stay those of the upright
// 4000×3000, so a fit on the stored size would fail.
INSTANTIATE_TEST_SUITE_P(Photo4000x3000, CentreCropTest,
                         ::testing::Values(CropCase{"cover_loses_top_and_bottom", 1, 230, 150},
                                           CropCase{"square_loses_left_and_right", 1, 200, 200},
                                           CropCase{"turned_cover_uses_turned_size", 6, 230, 150},
                                           CropCase{"turned_square_uses_turned_size", 6, 200, 200}),
                         [](const auto &case_info) { return std::string(case_info.param.name); });

// --- Exact output size, shrinking and enlarging --------------------------------

struct SizeCase {
  const char *name;
  int photo_w, photo_h, width, height;
};
void PrintTo(const SizeCase &c, std::ostream *os) {
  *os << c.name;
}

class ExactSizeTest : public PhotoDir, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(ExactSizeTest, IsExactlyTheTargetSize) {
  const SizeCase &c = GetParam();
  const QString path = quadrant_jpeg(QStringLiteral("s.jpg"), c.photo_w, c.photo_h);
  const QImage image = render_fitted_thumbnail(path, c.width, c.height);
  ASSERT_EQ(image.size(), QSize(c.width, c.height));
  // The output is three-band RGB, which the pixel checks and the PSNR helper below rely on.
  EXPECT_EQ(image.format(), QImage::Format_RGB888);
  expect_quadrants_in_corners(image);
}

// The odd case: scale = 231/1601 ≈ 0.1443 gives a crop of ≈ 1032.7 rows, a fraction that rounding
// could turn into 148 or 150 output rows. The panorama keeps 400 of its 3000 columns; the tall
// photo keeps ≈ 391 of its 2400 rows.
INSTANTIATE_TEST_SUITE_P(Sizes, ExactSizeTest,
                         ::testing::Values(SizeCase{"small_photo_enlarged_to_cover", 40, 30, 230, 150},
                                           SizeCase{"small_photo_enlarged_to_square", 24, 60, 200, 200},
                                           SizeCase{"odd_sizes_that_round_badly", 1601, 1199, 231, 149},
                                           SizeCase{"panorama_to_square", 3000, 400, 200, 200},
                                           SizeCase{"tall_photo_to_cover", 600, 2400, 230, 150}),
                         [](const auto &case_info) { return std::string(case_info.param.name); });

// --- Alpha and band layouts come out as plain RGB -------------------------------

struct LayoutCase {
  const char *name;
  int bands;  // 1 grey, 2 grey+alpha, 3 RGB, 4 RGBA
  bool sixteen_bit;
  int alpha;  // for 2 and 4 bands, 0-255
  Rgb want;
};
void PrintTo(const LayoutCase &c, std::ostream *os) {
  *os << c.name;
}

class LayoutTest : public PhotoDir, public ::testing::WithParamInterface<LayoutCase> {};

// Each layout is written as a flat 64×64 PNG and must come out as the colour alone: even at alpha
// 0 the expected colour is unchanged, so alpha is dropped rather than blended over a background.
TEST_P(LayoutTest, ComesOutAsThreeBandRgbWithAlphaDropped) {
  const LayoutCase &c = GetParam();
  const int side = 64;
  const std::uint8_t colour[3] = {200, 60, 20};
  // 257 maps 8-bit values to 16-bit exactly (255·257 = 65535), so the expected 8-bit colour
  // survives the round trip.
  const int scale = c.sixteen_bit ? 257 : 1;
  std::vector<double> pixel;
  if (c.bands <= 2)
    pixel.push_back(90.0 * scale);
  else
    for (std::uint8_t v : colour) pixel.push_back(double(v) * scale);
  if (c.bands == 2 || c.bands == 4) pixel.push_back(double(c.alpha) * scale);

  // new_from_image makes a constant image of the black image's size, with one band per entry of
  // pixel.
  vips::VImage image = vips::VImage::black(side, side)
                           .cast(c.sixteen_bit ? VIPS_FORMAT_USHORT : VIPS_FORMAT_UCHAR)
                           .new_from_image(pixel);
  // The interpretation decides whether the PNG is written as grey or colour, at 8 or 16 bits.
  const VipsInterpretation interpretation =
      c.bands <= 2 ? (c.sixteen_bit ? VIPS_INTERPRETATION_GREY16 : VIPS_INTERPRETATION_B_W)
                   : (c.sixteen_bit ? VIPS_INTERPRETATION_RGB16 : VIPS_INTERPRETATION_sRGB);
  image = image.copy(vips::VImage::option()->set("interpretation", interpretation));
  const QString path = file(QStringLiteral("layout.png"));
  image.pngsave(QFile::encodeName(path).constData());

  QString error;
  const QImage rendered = render_fitted_thumbnail(path, 30, 20, &error);
  ASSERT_FALSE(rendered.isNull()) << error.toStdString();
  ASSERT_EQ(rendered.format(), QImage::Format_RGB888);
  // Two corners and the centre are sampled, with a tolerance of only 2 because the picture is
  // flat.
  for (const QPoint p : {QPoint(0, 0), QPoint(15, 10), QPoint(29, 19)})
    EXPECT_TRUE(near(rendered, p.x(), p.y(), c.want, 2));
}

INSTANTIATE_TEST_SUITE_P(Layouts, LayoutTest,
                         ::testing::Values(LayoutCase{"rgba_half_transparent", 4, false, 128, {200, 60, 20}},
                                           LayoutCase{"rgba_fully_transparent", 4, false, 0, {200, 60, 20}},
                                           LayoutCase{"grey", 1, false, 255, {90, 90, 90}},
                                           LayoutCase{"grey_alpha_transparent", 2, false, 0, {90, 90, 90}},
                                           LayoutCase{"rgb_16_bit", 3, true, 255, {200, 60, 20}},
                                           LayoutCase{"rgba_16_bit", 4, true, 100, {200, 60, 20}}),
                         [](const auto &case_info) { return std::string(case_info.param.name); });

// --- Files that cannot be rendered ----------------------------------------------

quint32 crc32(const QByteArray &bytes) {
  // The bitwise CRC-32 that PNG chunks carry: reflected polynomial, all-ones start, final
  // complement.
  quint32 crc = 0xFFFFFFFFu;
  for (char ch : bytes) {
    crc ^= static_cast<std::uint8_t>(ch);
    // 0u − (crc & 1) is all ones when the low bit is set and zero otherwise, so the polynomial is
    // XORed only on a set bit.
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

QByteArray png_chunk(const char *type, const QByteArray &data) {
  // The length counts only the data, while the CRC covers the type and the data, as the PNG format
  // requires.
  QByteArray length(4, '\0'), crc(4, '\0');
  qToBigEndian<quint32>(static_cast<quint32>(data.size()), length.data());
  const QByteArray body = QByteArray(type) + data;
  qToBigEndian<quint32>(crc32(body), crc.data());
  return length + body + crc;
}

// A well-formed PNG header declaring width×height RGB pixels, followed by a
// scrap of image data: a few hundred bytes that would decode to gigabytes.
QByteArray png_declaring(quint32 width, quint32 height, bool interlaced = false) {
  // The IHDR layout is width, height, bit depth, colour type, compression, filter and interlace;
  // compression and filter stay 0.
  QByteArray ihdr(13, '\0');
  ihdr[12] = interlaced ? 1 : 0;
  qToBigEndian(width, ihdr.data());
  qToBigEndian(height, ihdr.data() + 4);
  ihdr[8] = 8;  // bit depth
  ihdr[9] = 2;  // RGB
  return QByteArray("\x89PNG\r\n\x1a\n", 8) + png_chunk("IHDR", ihdr) +
         png_chunk("IDAT", QByteArray::fromHex("789c636000000002000185")) + png_chunk("IEND", {});
}

QByteArray valid_jpeg() {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("v.jpg"));
  // A 1600×1200 photo-like picture at quality 90, so the file has real scan data to truncate or
  // damage.
  test::save_jpeg(test::stored_photo(1600, 1200, 1, test::photo_like), path, 90);
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Scribbles over `length` bytes from `from` on.
QByteArray scribbled(QByteArray bytes, qsizetype from, qsizetype length) {
  // Byte i becomes (i·37) & 0xFF, so the damage is the same on every run; the loop stops at the
  // end of the data.
  for (qsizetype i = from; i < from + length && i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 37) & 0xFF);
  return bytes;
}

TEST(HostileFileTest, GivesNullImageWithReasonAndClearsTheErrorBuffer) {
  QTemporaryDir dir;
  const QByteArray jpeg = valid_jpeg();
  // Makes sure the file is large enough that cutting it in half removes a large part of the
  // compressed data.
  ASSERT_GT(jpeg.size(), 20000);
  // The bombs declare 30000² = 9·10⁸ and 10⁶·1000 = 10⁹ RGB pixels, about 2.7 and 3 GB once
  // decoded, from a few hundred bytes.
  const std::map<std::string, QByteArray> files = {
      {"empty.jpg", QByteArray()},
      {"text.png", QByteArray("Đây không phải là ảnh.\n")},
      {"truncated.jpg", jpeg.left(jpeg.size() / 2)},
      {"garbled_headers.jpg", scribbled(jpeg, 20, 600)},
      {"bomb.png", png_declaring(30000, 30000)},
      {"wide_bomb.png", png_declaring(1000000, 1000)},
  };
  for (const auto &[name, bytes] : files) test::write_file(dir.filePath(QString::fromStdString(name)), bytes);
  QDir(dir.path()).mkdir(QStringLiteral("folder.jpg"));

  // A name that is never created, a folder named like a photo, and the six files: eight renders in
  // all.
  std::vector<std::string> names = {"missing.jpg", "folder.jpg"};
  for (const auto &entry : files) names.push_back(entry.first);
  for (const std::string &name : names) {
    SCOPED_TRACE(name);
    QString error;
    const QImage image = render_fitted_thumbnail(dir.filePath(QString::fromStdString(name)), 230, 150, &error);
    EXPECT_TRUE(image.isNull());
    EXPECT_FALSE(error.isEmpty());
    // Every refusal must also clear libvips's error text, or it would remain in the buffer for the
    // next call.
    EXPECT_STREQ(vips_error_buffer(), "");
  }
  // An empty path and a zero width are refused too, even with no error string to fill.
  EXPECT_TRUE(render_fitted_thumbnail(QString(), 230, 150).isNull());
  EXPECT_TRUE(render_fitted_thumbnail(dir.filePath(QStringLiteral("missing.jpg")), 0, 150).isNull());
}

// Damage inside the compressed data, past the headers, is only a warning to
// the decoder (cameras and editors leave such slips): the photo still shows,
// as any viewer shows it, and the warning does not linger for the next call.
TEST(HostileFileTest, RecoverableDamageStillRenders) {
  QTemporaryDir dir;
  const QByteArray jpeg = valid_jpeg();
  const QString path =
      test::write_file(dir.filePath(QStringLiteral("damaged_data.jpg")), scribbled(jpeg, jpeg.size() / 3, 4000));
  QString error;
  EXPECT_EQ(render_fitted_thumbnail(path, 230, 150, &error).size(), QSize(230, 150)) << error.toStdString();
  EXPECT_STREQ(vips_error_buffer(), "");
}

TEST(HostileFileTest, PlaceholderIsTheCardColourAtTheRequestedSize) {
  const QImage image = placeholder_image(230, 150);
  ASSERT_EQ(image.size(), QSize(230, 150));
  // Two opposite corners hold the same fixed value, so the fill covers the whole requested size.
  EXPECT_EQ(image.pixel(0, 0), 0xFF18181Bu);
  EXPECT_EQ(image.pixel(229, 149), 0xFF18181Bu);
}

// --- Faithful to a full-size decode ------------------------------------------------

double psnr(const QImage &image, const vips::VImage &reference) {
  // The reference is copied into one tight buffer of three 8-bit bands, indexed as y·width·3 + i.
  // The image is read row by row through constScanLine, because QImage rows may be padded. Both
  // must have the same size.
  size_t size = 0;
  auto *ref = static_cast<std::uint8_t *>(reference.write_to_memory(&size));
  double squared = 0;
  for (int y = 0; y < image.height(); ++y) {
    const std::uint8_t *row = image.constScanLine(y);
    for (int i = 0; i < image.width() * 3; ++i) {
      const double d = double(row[i]) - ref[static_cast<size_t>(y) * image.width() * 3 + i];
      squared += d * d;
    }
  }
  // The buffer comes from libvips, so it is freed with g_free.
  g_free(ref);
  const double mse = squared / (double(image.width()) * image.height() * 3);
  // The clamp keeps identical images finite (about 138 dB). The 35 dB threshold used below allows
  // a mean squared error of about 20.6, roughly 4.5 levels of RMS error per channel.
  return 10 * std::log10(255.0 * 255.0 / std::max(mse, 1e-9));
}

TEST(FidelityTest, ShrinkOnLoadStaysCloseToAFullDecodeFit) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("photo.jpg"));
  test::save_jpeg(test::stored_photo(1600, 1200, 1, test::photo_like), path, 90);
  for (const QSize target : {QSize(230, 150), QSize(200, 200), QSize(40, 30)}) {
    SCOPED_TRACE(target.width());
    const QImage fast = render_fitted_thumbnail(path, target.width(), target.height());
    ASSERT_EQ(fast.size(), target);
    // The reference is a fit from the full-size decode, so the check limits how far the faster
    // path may drift from it.
    EXPECT_GE(psnr(fast, test::full_decode_fit(path, target.width(), target.height())), 35.0);
  }
}

// --- Exact against a crop-then-Lanczos reference -----------------------------------

// Hard edges, as in a studio logo or a photographed invitation: flat shapes,
// thin lines and rows of glyph-like strokes on paper. Nothing is symmetric,
// so a wrong turn, mirror or shift of the crop shows.
Rgb hard_edges(int x, int y, int width, int height) {
  const double u = double(x) / width, v = double(y) / height;
  // dy is scaled by height/width so the disc is round in pixels rather than in the unit square.
  const double dx = u - 0.3, dy = (v - 0.45) * height / width;
  // A band of short strokes: columns alternate 2 on and 3 off in 3-pixel steps, and every fourth
  // 4-pixel row is a gap.
  if (v > 0.05 && v < 0.13 && u > 0.08 && u < 0.9 && (x / 3) % 5 < 2 && (y / 4) % 4 != 3) return {20, 20, 20};
  if (dx * dx + dy * dy < 0.03) return {200, 30, 40};
  if (u > 0.55 && u < 0.85 && v > 0.2 && v < 0.5) return {20, 40, 120};
  if (v > 0.65 && (x + 2 * y) % 29 < 3) return {10, 10, 10};
  // Grey grid lines every 97 columns and 89 rows, drawn wherever no shape above covers them.
  if (x % 97 == 0 || y % 89 == 0) return {90, 90, 90};
  return {245, 240, 228};
}

// A picture one pixel wide or high whose two halves differ: the crop of a
// cover takes less than a pixel at its centre, so a crop shifted by any
// rounding comes out in the wrong colour.
Rgb two_halves(int x, int y, int width, int height) {
  // A one-pixel-wide picture splits by row and any other picture splits by column, always at the
  // integer half.
  const bool second = width == 1 ? y >= height / 2 : x >= width / 2;
  return second ? Rgb{30, 60, 210} : Rgb{230, 200, 40};
}

struct ReferenceCase {
  std::string name;
  std::string format;  // "jpg" or "png"
  int width, height, orientation;
  Rgb (*picture)(int, int, int, int);
  int target_w, target_h;
};
void PrintTo(const ReferenceCase &c, std::ostream *os) {
  *os << c.name;
}

// 8 orientations × 2 targets plus 8 special cases: 24 in all.
std::vector<ReferenceCase> reference_cases() {
  std::vector<ReferenceCase> cases;
  for (int orientation = 1; orientation <= 8; ++orientation) {
    for (const QSize target : {QSize(230, 150), QSize(200, 200)}) {
      cases.push_back({"jpeg_orientation_" + std::to_string(orientation) + "_" + std::to_string(target.width()) + "x" +
                           std::to_string(target.height()),
                       "jpg", 1800, 1200, orientation, hard_edges, target.width(), target.height()});
    }
  }
  cases.push_back({"large_jpeg_shrunk_on_load", "jpg", 3600, 2400, 6, hard_edges, 230, 150});
  cases.push_back({"png_cover", "png", 1800, 1200, 1, hard_edges, 230, 150});
  cases.push_back({"png_square", "png", 1800, 1200, 1, hard_edges, 200, 200});
  cases.push_back({"large_png_square", "png", 3600, 2400, 1, hard_edges, 200, 200});
  cases.push_back({"small_png_enlarged", "png", 60, 40, 1, hard_edges, 230, 150});
  // 1×30000 to 230×150: scale = 230, so the crop is 150/230 ≈ 0.65 source rows, centred on row
  // 15000 where the halves meet. The 30000×1 line to 200×200 keeps exactly one source column,
  // 14999.5 to 15000.5.
  cases.push_back({"needle_png_1x30000", "png", 1, 30000, 1, two_halves, 230, 150});
  cases.push_back({"needle_jpeg_1x65000", "jpg", 1, 65000, 1, two_halves, 230, 150});
  cases.push_back({"line_png_30000x1", "png", 30000, 1, 1, two_halves, 200, 200});
  return cases;
}

// The case's photo, and Pillow's fit of it (turned upright by its EXIF tag,
// then ImageOps.fit with Lanczos: the exact centred crop, resampled from the
// full-size decode), made by the system's Python. Each case makes only its
// own files: the test runner starts one process per case.
class ReferenceTest : public ::testing::TestWithParam<ReferenceCase> {
 protected:
  // Files are named after the case, so cases sharing a directory never overwrite each other.
  QString path(const std::string &suffix) const {
    return dir_.filePath(QString::fromStdString(GetParam().name + "." + suffix));
  }
  // Writes the photo and its reference; the Python error text when that fails.
  QString make_files() const {
    const ReferenceCase &c = GetParam();
    const vips::VImage stored = test::stored_photo(c.width, c.height, c.orientation,
                                                   [&c](int x, int y) { return c.picture(x, y, c.width, c.height); });
    if (c.format == "jpg")
      test::save_jpeg(stored, path(c.format), 95);
    else
      stored.pngsave(QFile::encodeName(path(c.format)).constData());
    QProcess python;
    // Runs the script inline with -c; its arguments are the source path, the target width and
    // height, and the reference's output path.
    python.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral("-c"), QString::fromLatin1(R"(
import sys
from PIL import Image, ImageOps
src, w, h, dst = sys.argv[1:]
im = ImageOps.exif_transpose(Image.open(src)).convert('RGB')
ImageOps.fit(im, (int(w), int(h)), Image.Resampling.LANCZOS).save(dst)
)"),
                  path(c.format), QString::number(c.target_w), QString::number(c.target_h), path("ref.png")});
    // Success needs a finish within 120 000 ms (two minutes), a normal exit and exit code 0.
    const bool ok =
        python.waitForFinished(120000) && python.exitStatus() == QProcess::NormalExit && python.exitCode() == 0;
    // An empty string means both files exist; otherwise the text carries Python's error output.
    return ok ? QString() : QStringLiteral("python3-pil: ") + QString::fromLocal8Bit(python.readAllStandardError());
  }
  QTemporaryDir dir_;
};

TEST_P(ReferenceTest, MatchesTheExactCropThenLanczos) {
  const ReferenceCase &c = GetParam();
  const QString failure = make_files();
  ASSERT_TRUE(failure.isEmpty()) << failure.toStdString();
  QString error;
  const QImage image = render_fitted_thumbnail(path(c.format), c.target_w, c.target_h, &error);
  ASSERT_EQ(image.size(), QSize(c.target_w, c.target_h)) << error.toStdString();
  // The size is checked before the PSNR, which assumes the two images match pixel for pixel.
  const vips::VImage reference = vips::VImage::new_from_file(QFile::encodeName(path("ref.png")).constData());
  ASSERT_EQ(reference.width(), c.target_w);
  ASSERT_EQ(reference.height(), c.target_h);
  EXPECT_GE(psnr(image, reference), 35.0);
}

INSTANTIATE_TEST_SUITE_P(HardEdges, ReferenceTest, ::testing::ValuesIn(reference_cases()),
                         [](const auto &case_info) { return case_info.param.name; });

// --- What is decoded: the cap and the allowed formats ----------------------------------

TEST(DecodeCapTest, CountsThePixelsDecodedNotThoseDeclared) {
  QTemporaryDir dir;
  // 208 megapixels declared, 1/8 of each side decoded.
  const QString big_jpeg = dir.filePath(QStringLiteral("16000x13000.jpg"));
  (vips::VImage::black(16000, 13000, vips::VImage::option()->set("bands", 3)) + std::vector<double>{40, 90, 160})
      .cast(VIPS_FORMAT_UCHAR)
      .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB))
      .jpegsave(QFile::encodeName(big_jpeg).constData());
  QString error;
  const QImage image = render_fitted_thumbnail(big_jpeg, 230, 150, &error);
  ASSERT_EQ(image.size(), QSize(230, 150)) << error.toStdString();
  // The centre pixel must keep the solid colour to within 4 levels.
  EXPECT_TRUE(near(image, 115, 75, Rgb{40, 90, 160}, 4));

  // A PNG cannot shrink on load: just over the cap is refused undecoded.
  const QString png = test::write_file(dir.filePath(QStringLiteral("over_cap.png")),
                                       png_declaring(8000, static_cast<quint32>(MAX_DECODE_PIXELS / 8000 + 1)));
  EXPECT_TRUE(render_fitted_thumbnail(png, 230, 150, &error).isNull());
  EXPECT_TRUE(error.contains(QStringLiteral("more than this application decodes"))) << error.toStdString();

  // Within the cap, but an interlaced PNG is decoded whole before the first row.
  const QString interlaced =
      test::write_file(dir.filePath(QStringLiteral("interlaced.png")), png_declaring(7000, 5000, true));
  // 7000×5000 is 35 megapixels, refused because interlacing forces a whole-image decode.
  EXPECT_TRUE(render_fitted_thumbnail(interlaced, 230, 150, &error).isNull());
  EXPECT_TRUE(error.contains(QStringLiteral("held whole in memory"))) << error.toStdString();
}

struct Content {
  const char *name;
  bool photo;  // one of the photo formats, so it renders whatever its ending
};
void PrintTo(const Content &c, std::ostream *os) {
  *os << c.name;
}

class ContentTest : public PhotoDir, public ::testing::WithParamInterface<Content> {
 protected:
  // The quadrant picture (80×60) in the given format, as bytes.
  QByteArray content(const std::string &format) {
    // The 80×60 quadrant picture is saved in the requested format and read back as bytes, so the
    // tests can store it under any file ending.
    const vips::VImage picture = test::stored_photo(80, 60, 1, [](int x, int y) { return quadrants(x, y, 80, 60); });
    const QString out = file(QString::fromStdString("source." + format));
    const QByteArray native = QFile::encodeName(out);
    if (format == "jpg")
      test::save_jpeg(picture, out, 95);
    else if (format == "png")
      picture.pngsave(native.constData());
    else if (format == "webp")
      picture.webpsave(native.constData(), vips::VImage::option()->set("lossless", true));
    else if (format == "tif")
      picture.tiffsave(native.constData());
    else if (format == "ppm")
      picture.ppmsave(native.constData());
    else if (format == "fits")
      picture.cast(VIPS_FORMAT_FLOAT).fitssave(native.constData());
    else if (format == "v")
      picture.vipssave(native.constData());
    else if (format == "gif")
      picture.gifsave(native.constData());
    else if (format == "mat")
      picture.extract_band(0).matrixsave(native.constData());
    else if (format == "bmp") {
      size_t size = 0;
      void *pixels = picture.write_to_memory(&size);
      // The row stride is 240 = 80 × 3 bytes, matching the tight buffer. The QImage wraps the
      // buffer without copying, so it is saved before g_free.
      const QImage image(static_cast<const uchar *>(pixels), 80, 60, 240, QImage::Format_RGB888);
      EXPECT_TRUE(image.save(out, "BMP"));
      g_free(pixels);
    } else if (format == "svg") {
      // SVG and PDF are returned as inline text and never written to out.
      return QByteArray(
          "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"80\" height=\"60\">"
          "<rect width=\"80\" height=\"60\" fill=\"#dc1e1e\"/></svg>\n");
    } else if (format == "pdf") {
      return QByteArray(
          "%PDF-1.4\n1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj\n"
          "2 0 obj<</Type/Pages/Kids[3 0 R]/Count 1>>endobj\n"
          "3 0 obj<</Type/Page/Parent 2 0 R/MediaBox[0 0 80 60]>>endobj\n"
          "trailer<</Root 1 0 R>>\n%%EOF\n");
    }
    QFile f(out);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }
};

TEST_P(ContentTest, OnlyPhotoFormatsRenderWhateverTheEnding) {
  const Content &c = GetParam();
  const QByteArray bytes = content(c.name);
  ASSERT_FALSE(bytes.isEmpty());
  // The same bytes are stored under four endings, so acceptance depends on the content alone,
  // never on the name.
  for (const char *ending : {".jpg", ".png", ".bmp", ".tif"}) {
    SCOPED_TRACE(ending);
    const QString path = test::write_file(file(QStringLiteral("IMG_1") + QLatin1String(ending)), bytes);
    QString error;
    const QImage image = render_fitted_thumbnail(path, 40, 30, &error);
    if (c.photo) {
      ASSERT_EQ(image.size(), QSize(40, 30)) << error.toStdString();
      expect_quadrants_in_corners(image);
    } else {
      EXPECT_TRUE(image.isNull());
      EXPECT_FALSE(error.isEmpty());
    }
    // None of these contents gives a date, whatever its format or ending.
    EXPECT_EQ(read_exif_date_text(path), std::nullopt);
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, ContentTest,
                         ::testing::Values(Content{"jpg", true}, Content{"png", true}, Content{"webp", true},
                                           Content{"tif", true}, Content{"bmp", true}, Content{"svg", false},
                                           Content{"pdf", false}, Content{"ppm", false}, Content{"fits", false},
                                           Content{"v", false}, Content{"gif", false}, Content{"mat", false}),
                         [](const auto &case_info) { return std::string(case_info.param.name); });

// --- EXIF date -------------------------------------------------------------------------

struct DateCase {
  const char *name;
  const char *date_time;      // main image directory, or null
  const char *date_original;  // Exif sub-directory, or null
  std::optional<QString> want;
};
void PrintTo(const DateCase &c, std::ostream *os) {
  *os << c.name;
}

class ExifDateTest : public PhotoDir, public ::testing::WithParamInterface<DateCase> {};

TEST_P(ExifDateTest, MainDirectoryDateTimeWinsOverDateTimeOriginal) {
  const DateCase &c = GetParam();
  vips::VImage image = test::stored_photo(16, 12, 1, test::photo_like);
  // Another tag, so "no date" is not simply "no EXIF at all".
  image.set("exif-ifd0-Make", "Kestrin Test");
  // Each date is set only when the case gives one, under libvips's names for the main directory
  // and the Exif sub-directory.
  if (c.date_time) image.set("exif-ifd0-DateTime", c.date_time);
  if (c.date_original) image.set("exif-ifd2-DateTimeOriginal", c.date_original);
  const QString path = file(QStringLiteral("dated.jpg"));
  test::save_jpeg(image, path);
  // The result is the tag's raw text; nothing is parsed, so an all-zero date comes back unchanged.
  EXPECT_EQ(read_exif_date_text(path), c.want);
}

INSTANTIATE_TEST_SUITE_P(
    Precedence, ExifDateTest,
    ::testing::Values(DateCase{"both_take_date_time", "2021:03:04 05:06:07", "2000:01:31 10:00:00",
                               QStringLiteral("2021:03:04 05:06:07")},
                      DateCase{"only_original", nullptr, "2000:01:31 10:00:00", QStringLiteral("2000:01:31 10:00:00")},
                      DateCase{"only_date_time", "2019:07:14 18:30:05", nullptr, QStringLiteral("2019:07:14 18:30:05")},
                      DateCase{"malformed_text_kept_raw", "0000:00:00 00:00:00", nullptr,
                               QStringLiteral("0000:00:00 00:00:00")},
                      DateCase{"neither", nullptr, nullptr, std::nullopt}),
    [](const auto &case_info) { return std::string(case_info.param.name); });

TEST(ExifDateFileTest, NothingForFilesWithoutExifOrNotImages) {
  QTemporaryDir dir;
  const QString png = dir.filePath(QStringLiteral("plain.png"));
  test::stored_photo(16, 12, 1, test::photo_like).pngsave(QFile::encodeName(png).constData());
  const QString text = test::write_file(dir.filePath(QStringLiteral("text.jpg")), "không phải ảnh");
  // The paths cover a PNG without EXIF, text with a .jpg ending, a missing file and an empty path.
  for (const QString &path : {png, text, dir.filePath(QStringLiteral("missing.jpg")), QString()}) {
    SCOPED_TRACE(path.toStdString());
    EXPECT_EQ(read_exif_date_text(path), std::nullopt);
    // Failing to read a date must not leave libvips error text behind either.
    EXPECT_STREQ(vips_error_buffer(), "");
  }
}

}  // namespace
}  // namespace kestrin
