#include "core/photos/thumbnail.h"

#include "core/paths/regular_file.h"
#include "core/photos/colour_profile.h"

#include <QByteArray>
#include <QColor>
#include <QColorSpace>
#include <QFile>
#include <QImageReader>

#include <vips/vips8>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <mutex>
#include <numbers>
#include <optional>
#include <stdexcept>
#include <vector>

#if defined(Q_OS_WIN)
#include <io.h>
#else
#include <unistd.h>
#endif

namespace kestrin {

namespace {

// The renders run on the GUI thread; two workers use the machine without
// crowding out the upload threads.
constexpr int VIPS_WORKERS = 2;

// The most a decoder that holds the whole picture may allocate for it.
constexpr long long MAX_WHOLE_DECODE_BYTES = 96LL << 20;

// The vips error buffer is shared by every thread and also collects the
// decoder's warnings on success: empty it whenever a call ends, so a later
// failure does not carry this one's text.
struct ErrorBufferReset final {
  ErrorBufferReset() = default;
  ~ErrorBufferReset() { vips_error_clear(); }
  Q_DISABLE_COPY_MOVE(ErrorBufferReset)
};

// A failure with its reason, turned into the caller's error text.
struct RenderError {
  QString reason;
};

// The field's value without the bracketed description vips appends to the
// raw EXIF text ("2019:07:14 18:30:05 (2019:07:14 18:30:05, ASCII, ...)").
std::optional<QString> exif_field_text(const vips::VImage &image, const char *field) {
  if (image.get_typeof(field) == 0) return std::nullopt;
  const QString value = QString::fromUtf8(image.get_string(field));
  const qsizetype description = value.indexOf(QStringLiteral(" ("));
  return description < 0 ? value : value.left(description);
}

// --- Lanczos3 over a fractional box -------------------------------------------------

double lanczos3(double x) {
  if (x <= -3.0 || x >= 3.0) return 0.0;
  if (x == 0.0) return 1.0;
  const double px = std::numbers::pi * x;
  return 3.0 * std::sin(px) * std::sin(px / 3.0) / (px * px);
}

// The weights that make `out_size` samples from the span [in0, in1) of an
// axis of `in_size` pixels: each output pixel's centre is mapped into the
// span, the kernel widened by the reduction factor, cut at the picture's
// edges and normalised. Pixels outside the span but inside the picture take
// part, as in a resample of the whole picture.
struct AxisWeights {
  int taps = 0;
  std::vector<int> first;      // first input pixel of each output pixel
  std::vector<int> count;      // how many input pixels it reads
  std::vector<double> weight;  // out_size × taps
  int lo = 0, hi = 0;          // the input pixels read at all: [lo, hi)
};

AxisWeights axis_weights(int in_size, double in0, double in1, int out_size) {
  AxisWeights a;
  const double scale = (in1 - in0) / out_size;
  const double filter_scale = std::max(scale, 1.0);
  const double support = 3.0 * filter_scale;
  a.taps = static_cast<int>(std::ceil(support)) * 2 + 1;
  a.first.resize(static_cast<size_t>(out_size));
  a.count.resize(static_cast<size_t>(out_size));
  a.weight.assign(static_cast<size_t>(out_size) * static_cast<size_t>(a.taps), 0.0);
  a.lo = in_size;
  a.hi = 0;
  for (int i = 0; i < out_size; ++i) {
    const double centre = in0 + (i + 0.5) * scale;
    const int lo = std::max(static_cast<int>(std::floor(centre - support + 0.5)), 0);
    const int hi = std::min(static_cast<int>(std::floor(centre + support + 0.5)), in_size);
    const int n = std::clamp(hi - lo, 0, a.taps);
    double *w = &a.weight[static_cast<size_t>(i) * static_cast<size_t>(a.taps)];
    double sum = 0;
    for (int k = 0; k < n; ++k) sum += w[k] = lanczos3((lo + k - centre + 0.5) / filter_scale);
    if (sum != 0)
      for (int k = 0; k < n; ++k) w[k] /= sum;
    a.first[static_cast<size_t>(i)] = lo;
    a.count[static_cast<size_t>(i)] = n;
    if (n > 0) {
      a.lo = std::min(a.lo, lo);
      a.hi = std::max(a.hi, lo + n);
    }
  }
  if (a.hi <= a.lo) throw RenderError{QStringLiteral("the crop box lies outside the picture")};
  return a;
}

std::uint8_t to_byte(double v) {
  return static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L));
}

// Resamples packed RGB `pixels` (the region [x.lo, x.hi) × [y.lo, y.hi) of
// the picture) to x's × y's output size: rows first, then columns, with the
// intermediate rounded to 8 bits.
std::vector<std::uint8_t> resample(const std::uint8_t *pixels, const AxisWeights &x, const AxisWeights &y) {
  const size_t out_w = x.first.size(), out_h = y.first.size();
  const size_t in_w = static_cast<size_t>(x.hi - x.lo), rows = static_cast<size_t>(y.hi - y.lo);
  std::vector<std::uint8_t> across(rows * out_w * 3);
  for (size_t r = 0; r < rows; ++r) {
    const std::uint8_t *in = pixels + r * in_w * 3;
    std::uint8_t *out = &across[r * out_w * 3];
    for (size_t i = 0; i < out_w; ++i) {
      const double *w = &x.weight[i * static_cast<size_t>(x.taps)];
      const std::uint8_t *p = in + static_cast<size_t>(x.first[i] - x.lo) * 3;
      double s0 = 0, s1 = 0, s2 = 0;
      for (int k = 0; k < x.count[i]; ++k, p += 3) {
        s0 += w[k] * p[0];
        s1 += w[k] * p[1];
        s2 += w[k] * p[2];
      }
      out[i * 3] = to_byte(s0);
      out[i * 3 + 1] = to_byte(s1);
      out[i * 3 + 2] = to_byte(s2);
    }
  }
  std::vector<std::uint8_t> result(out_w * out_h * 3);
  for (size_t j = 0; j < out_h; ++j) {
    const double *w = &y.weight[j * static_cast<size_t>(y.taps)];
    const size_t first = static_cast<size_t>(y.first[j] - y.lo);
    for (size_t c = 0; c < out_w * 3; ++c) {
      double s = 0;
      for (int k = 0; k < y.count[j]; ++k) s += w[k] * across[(first + static_cast<size_t>(k)) * out_w * 3 + c];
      result[j * out_w * 3 + c] = to_byte(s);
    }
  }
  return result;
}

// --- Decoding ----------------------------------------------------------------------

// What one decode produced: the picture as stored (not yet turned upright),
// how many decoded pixels one stored pixel became along each axis, the
// EXIF orientation still to apply, and the ICC profile its RGB numbers mean
// (empty for sRGB).
struct Decoded {
  vips::VImage image;
  double picture_w = 0, picture_h = 0;  // the stored size, before any shrink
  double factor = 1.0;
  int orientation = 1;
  QByteArray profile;
};

// The profile an RGB picture's numbers are in: its embedded one when that is
// a usable RGB profile; for a camera JPEG without one, Adobe RGB when its
// EXIF says so (colour space "uncalibrated" with the interoperability index
// "R03", the camera rule for Adobe RGB); otherwise none, read as sRGB. A
// damaged or foreign profile is read as sRGB too. Grey, CMYK and the other
// layouts carry none: the library's colourspace step converts them.
QByteArray rgb_profile_of(const vips::VImage &image) {
  const VipsInterpretation layout = image.interpretation();
  if (layout != VIPS_INTERPRETATION_sRGB && layout != VIPS_INTERPRETATION_RGB16) return {};
  if (image.bands() < 3) return {};
  if (image.get_typeof(VIPS_META_ICC_NAME) != 0) {
    size_t length = 0;
    const void *data = image.get_blob(VIPS_META_ICC_NAME, &length);
    QByteArray embedded(static_cast<const char *>(data), static_cast<qsizetype>(length));
    return is_usable_rgb_profile(embedded) ? embedded : QByteArray();
  }
  if (exif_field_text(image, "exif-ifd2-ColorSpace") == QStringLiteral("65535") &&
      exif_field_text(image, "exif-ifd4-InteroperabilityIndex") == QStringLiteral("R03"))
    return adobe_rgb_profile();
  return {};
}

// The centred region of the largest size with the target's aspect ratio, in
// a picture of width×height: x, y, w, h (fractional).
std::array<double, 4> crop_box(double width, double height, int target_w, int target_h) {
  const double ratio = static_cast<double>(target_w) / target_h;
  double w = width, h = height;
  if (width / height > ratio)
    w = ratio * height;
  else if (width / height < ratio)
    h = width / ratio;
  return {(width - w) / 2, (height - h) / 2, w, h};
}

// The largest shrink among `choices` (descending) that keeps the box at
// least target_w×target_h; 1 when none does.
int shrink_keeping(const std::array<double, 4> &box, int target_w, int target_h, std::initializer_list<int> choices) {
  for (int s : choices)
    if (box[2] / s >= target_w && box[3] / s >= target_h) return s;
  return 1;
}

QString too_large(long long width, long long height) {
  return QStringLiteral("%1x%2 pixels to decode is more than this application decodes").arg(width).arg(height);
}

// BMP: the image library has no BMP loader of its own here (only an
// untrusted catch-all one), so Qt's reader decodes it. The whole picture is
// held in Qt's 32-bit rows, hence a cap of its own; the image library reads
// those rows in place.
Decoded decode_bmp(int fd, QImage &pixels) {
  QFile file;
  if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::DontCloseHandle))
    throw RenderError{QStringLiteral("cannot read the file")};
  QImageReader reader(&file, "bmp");
  const QSize size = reader.size();
  if (!size.isValid()) throw RenderError{QStringLiteral("not a readable BMP: %1").arg(reader.errorString())};
  if (static_cast<long long>(size.width()) * size.height() > MAX_BMP_PIXELS)
    throw RenderError{too_large(size.width(), size.height())};
  pixels = reader.read();
  if (pixels.isNull()) throw RenderError{QStringLiteral("not a readable BMP: %1").arg(reader.errorString())};
  // 0xAARRGGBB words; alpha, when there is one, is dropped below, not composited.
  if (pixels.format() != QImage::Format_RGB32 && pixels.format() != QImage::Format_ARGB32)
    pixels.convertTo(QImage::Format_ARGB32);
  const vips::VImage words = vips::VImage::new_from_memory(pixels.bits(), static_cast<size_t>(pixels.sizeInBytes()),
                                                           pixels.width(), pixels.height(), 4, VIPS_FORMAT_UCHAR);
  const int order = Q_BYTE_ORDER == Q_LITTLE_ENDIAN ? 0 : 1;  // where blue sits in the word
  const int red = order == 0 ? 2 : 1, green = order == 0 ? 1 : 2, blue = order == 0 ? 0 : 3;
  Decoded d;
  d.image = vips::VImage::bandjoin({words.extract_band(red), words.extract_band(green), words.extract_band(blue)})
                .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
  d.picture_w = pixels.width();
  d.picture_h = pixels.height();
  return d;
}

// JPEG, PNG, WebP and TIFF through the image library (only those loaders
// are allowed, see init_image_library). A JPEG shrinks on load as far as the
// crop box stays at least twice the target size (the block averaging of a
// shrunk decode blurs hard edges that a last reduction of 2 or more hides);
// the cap counts the pixels that will really be decoded.
Decoded decode_with_library(int fd, int target_w, int target_h) {
  vips::VSource source = vips::VSource::new_from_descriptor(fd);
  const auto sequential = [] { return vips::VImage::option()->set("access", VIPS_ACCESS_SEQUENTIAL); };
  const vips::VImage header = vips::VImage::new_from_source(source, "", sequential());
  Decoded d;
  if (header.get_typeof(VIPS_META_ORIENTATION) != 0)
    d.orientation = std::clamp(header.get_int(VIPS_META_ORIENTATION), 1, 8);
  const bool turned = d.orientation >= 5;
  const int stored_w = turned ? target_h : target_w, stored_h = turned ? target_w : target_h;
  const auto box = crop_box(header.width(), header.height(), stored_w, stored_h);
  const char *loader = header.get_typeof("vips-loader") != 0 ? header.get_string("vips-loader") : "";
  const bool jpeg = std::strncmp(loader, "jpegload", 8) == 0;
  const int shrink = jpeg ? shrink_keeping(box, stored_w * 2, stored_h * 2, {8, 4, 2}) : 1;
  const long long decoded_w = (header.width() + shrink - 1) / shrink;
  const long long decoded_h = (header.height() + shrink - 1) / shrink;
  if (decoded_w * decoded_h > MAX_DECODE_PIXELS) throw RenderError{too_large(decoded_w, decoded_h)};
  // WebP and interlaced PNG are decoded whole into memory before the first
  // row comes out: bound the bytes held as well.
  const bool held_whole = std::strncmp(loader, "webpload", 8) == 0 ||
                          (header.get_typeof("interlaced") != 0 && header.get_int("interlaced") != 0);
  const long long held =
      decoded_w * decoded_h * header.bands() * static_cast<long long>(vips_format_sizeof(header.format()));
  if (held_whole && held > MAX_WHOLE_DECODE_BYTES)
    throw RenderError{QStringLiteral("%1x%2 pixels would be held whole in memory (%3 MB)")
                          .arg(decoded_w)
                          .arg(decoded_h)
                          .arg(held >> 20)};

  auto options = sequential()->set("fail_on", VIPS_FAIL_ON_TRUNCATED);
  if (shrink > 1) options->set("shrink", shrink);
  d.image = vips::VImage::new_from_source(source, "", options);
  d.profile = rgb_profile_of(d.image);
  d.picture_w = header.width();
  d.picture_h = header.height();
  d.factor = 1.0 / shrink;
  return d;
}

// Packed 8-bit RGB of any layout: the alpha band dropped before anything is
// mixed (the colour stored under a transparent pixel stays), grey, CMYK and
// 16-bit pictures made 8-bit sRGB.
vips::VImage to_rgb8(vips::VImage image) {
  if (image.has_alpha()) image = image.extract_band(0, vips::VImage::option()->set("n", image.bands() - 1));
  if (image.interpretation() != VIPS_INTERPRETATION_sRGB || image.format() != VIPS_FORMAT_UCHAR || image.bands() != 3)
    image = image.colourspace(VIPS_INTERPRETATION_sRGB);
  if (image.format() != VIPS_FORMAT_UCHAR) image = image.cast(VIPS_FORMAT_UCHAR);
  if (image.bands() > 3) image = image.extract_band(0, vips::VImage::option()->set("n", 3));
  if (image.bands() != 3) throw RenderError{QStringLiteral("unsupported colour layout")};
  return image;
}

// Packs a 3-band 8-bit image into a QImage of its own (deep copy).
QImage to_qimage(const std::uint8_t *pixels, int width, int height) {
  QImage image(width, height, QImage::Format_RGB888);
  const size_t row_bytes = static_cast<size_t>(width) * 3;
  for (int y = 0; y < height; ++y)
    std::memcpy(image.scanLine(y), pixels + row_bytes * static_cast<size_t>(y), row_bytes);
  return image;
}

// Packed RGB `pixels` in `profile` converted to sRGB by the image library's
// own transform (lcms2, relative colorimetric). Nothing when the library
// cannot use the profile after all: the pixels are then read as sRGB, with
// no error, as for a photo without a profile.
std::optional<std::vector<std::uint8_t>> to_srgb(std::vector<std::uint8_t> &pixels, int width, int height,
                                                 const QByteArray &profile) {
  try {
    vips::VImage image =
        vips::VImage::new_from_memory(pixels.data(), pixels.size(), width, height, 3, VIPS_FORMAT_UCHAR)
            .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
    vips_image_set_blob_copy(image.get_image(), VIPS_META_ICC_NAME, profile.constData(),
                             static_cast<size_t>(profile.size()));
    const vips::VImage converted = image.icc_transform(
        "srgb", vips::VImage::option()->set("embedded", true)->set("intent", VIPS_INTENT_RELATIVE)->set("depth", 8));
    if (converted.bands() != 3 || converted.format() != VIPS_FORMAT_UCHAR) return std::nullopt;
    size_t size = 0;
    auto *data = static_cast<std::uint8_t *>(converted.write_to_memory(&size));
    std::vector<std::uint8_t> out(data, data + size);
    g_free(data);
    if (out.size() != pixels.size()) return std::nullopt;
    return out;
  } catch (const vips::VError &) {
    return std::nullopt;
  }
}

// The fit: crop box from the oriented size, mapped into the stored picture
// (a centred box stays centred under every turn and mirror; a quarter turn
// swaps its sides), Lanczos3 of exactly that box, then the small result is
// turned upright.
QImage fit(Decoded d, int stored_w, int stored_h) {
  vips::VImage image = to_rgb8(d.image);
  auto box = crop_box(d.picture_w, d.picture_h, stored_w, stored_h);
  // Much larger than the target (a big PNG, TIFF, WebP or BMP): average
  // whole blocks first, as a JPEG does while loading, keeping at least twice
  // the target, so the region held in memory stays small.
  const int block = shrink_keeping(box, stored_w * 2, stored_h * 2, {16, 8, 4, 2});
  if (d.factor == 1.0 && block > 1) {
    image = image.shrink(block, block);
    d.factor = 1.0 / block;
  }
  for (double &v : box) v *= d.factor;
  const AxisWeights x = axis_weights(image.width(), box[0], box[0] + box[2], stored_w);
  const AxisWeights y = axis_weights(image.height(), box[1], box[1] + box[3], stored_h);

  size_t size = 0;
  auto *region =
      static_cast<std::uint8_t *>(image.extract_area(x.lo, y.lo, x.hi - x.lo, y.hi - y.lo).write_to_memory(&size));
  std::vector<std::uint8_t> out;
  try {
    if (size != static_cast<size_t>(x.hi - x.lo) * static_cast<size_t>(y.hi - y.lo) * 3)
      throw RenderError{QStringLiteral("the decoder returned an image of unexpected size")};
    out = resample(region, x, y);
  } catch (...) {
    g_free(region);
    throw;
  }
  g_free(region);

  // Colour: the small result only, so a wide-gamut photo costs what an sRGB
  // one does.
  if (!d.profile.isEmpty()) {
    if (auto converted = to_srgb(out, stored_w, stored_h, d.profile)) out = std::move(*converted);
  }
  if (d.orientation == 1) return to_qimage(out.data(), stored_w, stored_h);
  vips::VImage small = vips::VImage::new_from_memory(out.data(), out.size(), stored_w, stored_h, 3, VIPS_FORMAT_UCHAR);
  small.set(VIPS_META_ORIENTATION, d.orientation);
  small = small.autorot();
  auto *upright = static_cast<std::uint8_t *>(small.write_to_memory(&size));
  QImage result = to_qimage(upright, small.width(), small.height());
  g_free(upright);
  return result;
}

bool starts_with_bmp_magic(int fd) {
  char magic[2] = {};
#if defined(Q_OS_WIN)
  const bool read = ::_read(fd, magic, 2) == 2;
  ::_lseek(fd, 0, SEEK_SET);
#else
  const bool read = ::pread(fd, magic, 2, 0) == 2;
#endif
  return read && magic[0] == 'B' && magic[1] == 'M';
}

}  // namespace

QImage render_fitted_thumbnail(const QString &path, int width, int height, QString *error) {
  const auto fail = [error](const QString &text) {
    if (error) *error = text;
    return QImage();
  };
  if (width <= 0 || height <= 0) return fail(QStringLiteral("invalid thumbnail size %1x%2").arg(width).arg(height));
  if (path.isEmpty()) return fail(QStringLiteral("no photo path"));

  QString reason;
  const RegularFile file = RegularFile::open(path, &reason);
  if (!file.is_open()) return fail(reason);
  const ErrorBufferReset reset;
  try {
    QImage bmp_pixels;  // outlives every use of the picture read from it
    Decoded d = starts_with_bmp_magic(file.fd()) ? decode_bmp(file.fd(), bmp_pixels)
                                                 : decode_with_library(file.fd(), width, height);
    const bool turned = d.orientation >= 5;
    const int stored_w = turned ? height : width, stored_h = turned ? width : height;
    QImage result = fit(std::move(d), stored_w, stored_h);
    if (result.width() != width || result.height() != height)
      return fail(QStringLiteral("%1: the decoder returned an image of unexpected size").arg(path));
    result.setColorSpace(QColorSpace::SRgb);
    return result;
  } catch (const RenderError &e) {
    return fail(QStringLiteral("%1: %2").arg(path, e.reason));
  } catch (const vips::VError &e) {
    return fail(QStringLiteral("%1: %2").arg(path, QString::fromUtf8(e.what()).simplified()));
  }
}

QImage placeholder_image(int width, int height) {
  QImage image(width, height, QImage::Format_RGB888);
  image.fill(QColor::fromRgb(PLACEHOLDER_COLOR));
  return image;
}

std::optional<QString> read_exif_date_text(const QString &path) {
  if (path.isEmpty()) return std::nullopt;
  const RegularFile file = RegularFile::open(path);
  if (!file.is_open()) return std::nullopt;
  const ErrorBufferReset reset;
  try {
    const vips::VImage header =
        vips::VImage::new_from_source(vips::VSource::new_from_descriptor(file.fd()), "",
                                      vips::VImage::option()->set("access", VIPS_ACCESS_SEQUENTIAL));
    if (auto date = exif_field_text(header, "exif-ifd0-DateTime")) return date;
    return exif_field_text(header, "exif-ifd2-DateTimeOriginal");
  } catch (const vips::VError &) {
    return std::nullopt;
  }
}

void init_image_library(const char *argv0) {
  static std::once_flag once;
  std::call_once(once, [argv0] {
    if (VIPS_INIT(argv0 ? argv0 : "kestrin") != 0) {
      const std::string text = vips_error_buffer();
      vips_error_clear();
      throw std::runtime_error("cannot start the image library: " + text);
    }
    vips_concurrency_set(VIPS_WORKERS);
    // No operation cache: it would hand back the old render of a photo that
    // changed on disk and keep files open between renders.
    vips_cache_set_max(0);
    // Loaders are chosen by content, whatever the ending: only the photo
    // formats of the folders may be decoded (BMP goes through Qt), never a
    // document, vector or scientific format saved under a photo's name.
    vips_operation_block_set("VipsForeignLoad", TRUE);
    for (const char *allowed :
         {"VipsForeignLoadJpeg", "VipsForeignLoadPng", "VipsForeignLoadWebp", "VipsForeignLoadTiff"})
      vips_operation_block_set(allowed, FALSE);
  });
}

void release_image_thread() {
  vips_thread_shutdown();
}

}  // namespace kestrin
