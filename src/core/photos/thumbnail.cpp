#include "core/photos/thumbnail.h"

#include <QByteArray>
#include <QColor>
#include <QFile>

#include <vips/vips8>

#include <cstring>
#include <mutex>
#include <stdexcept>

namespace kestrin {

namespace {

// The renders run on the GUI thread; two workers use the machine without
// crowding out the upload threads.
constexpr int VIPS_WORKERS = 2;

// The vips error buffer is shared by every thread and also collects the
// decoder's warnings on success: empty it whenever a call ends, so a later
// failure does not carry this one's text.
struct ErrorBufferReset final {
  ErrorBufferReset() = default;
  ~ErrorBufferReset() { vips_error_clear(); }
  Q_DISABLE_COPY_MOVE(ErrorBufferReset)
};

// Opens the file for its header only; the pixels stay undecoded.
vips::VImage open_header(const QByteArray &file) {
  return vips::VImage::new_from_file(file.constData(),
                                     vips::VImage::option()->set("access", VIPS_ACCESS_SEQUENTIAL));
}

// The field's value without the bracketed description vips appends to the
// raw EXIF text ("2019:07:14 18:30:05 (2019:07:14 18:30:05, ASCII, ...)").
std::optional<QString> exif_field_text(const vips::VImage &image, const char *field) {
  if (image.get_typeof(field) == 0) return std::nullopt;
  const QString value = QString::fromUtf8(image.get_string(field));
  const qsizetype description = value.indexOf(QStringLiteral(" ("));
  return description < 0 ? value : value.left(description);
}

// The fit options shared by both paths: exactly width×height, enlarging
// too, the centre kept; EXIF orientation is applied by default. A truncated
// or damaged file is an error rather than grey rows.
vips::VOption *fit_options(int height) {
  return vips::VImage::option()
      ->set("height", height)
      ->set("size", VIPS_SIZE_BOTH)
      ->set("crop", VIPS_INTERESTING_CENTRE);
}

// Thumbnailing the file (not a loaded image) lets JPEG shrink on load; the
// last steps are Lanczos3.
vips::VImage fit_from_file(const QByteArray &file, int width, int height) {
  return vips::VImage::thumbnail(file.constData(), width,
                                 fit_options(height)->set("fail_on", VIPS_FAIL_ON_TRUNCATED));
}

// The resampler would weight colour by alpha, so a fully transparent pixel
// would come out black: the alpha band goes before the fit, keeping the
// colour stored under it. (No shrink-on-load is lost: JPEG has no alpha.)
vips::VImage fit_dropping_alpha(const QByteArray &file, int width, int height) {
  vips::VImage image = vips::VImage::new_from_file(
      file.constData(), vips::VImage::option()
                            ->set("access", VIPS_ACCESS_SEQUENTIAL)
                            ->set("fail_on", VIPS_FAIL_ON_TRUNCATED));
  image = image.extract_band(0, vips::VImage::option()->set("n", image.bands() - 1));
  return image.thumbnail_image(width, fit_options(height));
}

// Packs the 3-band 8-bit image into a QImage of its own (deep copy).
QImage to_qimage(const vips::VImage &rgb) {
  size_t size = 0;
  auto *pixels = static_cast<unsigned char *>(rgb.write_to_memory(&size));
  const int width = rgb.width();
  const int height = rgb.height();
  const size_t row_bytes = static_cast<size_t>(width) * 3;
  QImage image;
  if (size == row_bytes * static_cast<size_t>(height)) {
    image = QImage(width, height, QImage::Format_RGB888);
    for (int y = 0; y < height; ++y)
      std::memcpy(image.scanLine(y), pixels + row_bytes * static_cast<size_t>(y), row_bytes);
  }
  g_free(pixels);
  return image;
}

}  // namespace

QImage render_fitted_thumbnail(const QString &path, int width, int height, QString *error) {
  const auto fail = [error](const QString &text) {
    if (error) *error = text;
    return QImage();
  };
  if (width <= 0 || height <= 0)
    return fail(QStringLiteral("invalid thumbnail size %1x%2").arg(width).arg(height));
  if (path.isEmpty()) return fail(QStringLiteral("no photo path"));

  const QByteArray file = QFile::encodeName(path);
  const ErrorBufferReset reset;
  try {
    // A small file may declare a huge image: refuse it before any pixel is decoded.
    const vips::VImage header = open_header(file);
    const long long declared = static_cast<long long>(header.width()) * header.height();
    if (declared > MAX_DECODE_PIXELS)
      return fail(QStringLiteral("%1x%2 pixels is more than this application decodes")
                      .arg(header.width())
                      .arg(header.height()));

    vips::VImage image = header.has_alpha() ? fit_dropping_alpha(file, width, height)
                                            : fit_from_file(file, width, height);

    // Grey and 16-bit photos become 8-bit sRGB.
    if (image.bands() < 3 || image.format() != VIPS_FORMAT_UCHAR)
      image = image.colourspace(VIPS_INTERPRETATION_sRGB);
    if (image.format() != VIPS_FORMAT_UCHAR) image = image.cast(VIPS_FORMAT_UCHAR);
    if (image.bands() > 3) image = image.extract_band(0, vips::VImage::option()->set("n", 3));

    // The crop can come out a pixel short after rounding the shrink.
    if (image.width() != width || image.height() != height)
      image = image.resize(static_cast<double>(width) / image.width(),
                           vips::VImage::option()
                               ->set("vscale", static_cast<double>(height) / image.height())
                               ->set("kernel", VIPS_KERNEL_LANCZOS3));

    QImage result = to_qimage(image);
    if (result.isNull() || result.width() != width || result.height() != height)
      return fail(QStringLiteral("the decoder returned an image of unexpected size"));
    return result;
  } catch (const vips::VError &e) {
    return fail(QString::fromUtf8(e.what()).simplified());
  }
}

QImage placeholder_image(int width, int height) {
  QImage image(width, height, QImage::Format_RGB888);
  image.fill(QColor::fromRgb(PLACEHOLDER_COLOR));
  return image;
}

std::optional<QString> read_exif_date_text(const QString &path) {
  if (path.isEmpty()) return std::nullopt;
  const ErrorBufferReset reset;
  try {
    const vips::VImage header = open_header(QFile::encodeName(path));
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
  });
}

void release_image_thread() { vips_thread_shutdown(); }

}  // namespace kestrin
