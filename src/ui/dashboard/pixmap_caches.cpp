#include "ui/dashboard/pixmap_caches.h"

#include "core/photos/file_stamp.h"
#include "core/photos/thumbnail.h"

#include <QColor>
#include <QFileInfo>
#include <QImage>

#include <cmath>
#include <cstdio>
#include <exception>

namespace kestrin::ui {

PixmapCache<PictureKey> COVER_CACHE(COVER_CACHE_DEFAULT_BYTES);
PixmapCache<PictureKey> IMAGE_CACHE(IMAGE_CACHE_DEFAULT_BYTES);

PictureKey picture_key(const QString &path, int width, int height, qreal ratio) {
  PictureKey key{path, width, height, ratio};
  if (path.isEmpty()) return key;
  if (const auto stamp = file_stamp(path)) {
    key.file_size = stamp->size;
    key.modified_ms = stamp->modified_ms;
  }
  return key;
}

QSize device_size(QSize logical, qreal ratio) {
  // A hair under the whole pixel counts as whole: 1.1 × 230 is 253.00000000000003.
  const auto device = [ratio](int v) { return static_cast<int>(std::ceil(v * ratio - 1e-6)); };
  return {device(logical.width()), device(logical.height())};
}

void clear_pixmap_caches() {
  COVER_CACHE.clear();
  IMAGE_CACHE.clear();
}

QPixmap placeholder_pixmap(int width, int height, qreal ratio) {
  QPixmap pixmap(device_size(QSize(width, height), ratio));
  pixmap.setDevicePixelRatio(ratio);
  pixmap.fill(QColor(0x18, 0x18, 0x1B));
  return pixmap;
}

namespace {

// The renderer's image as packed 8-bit RGB of exactly width×height, or a null
// image. The renderer already delivers that; the conversion only guards the
// contract (alpha is dropped, never composited).
QImage fitted_rgb(const QString &path, int width, int height, QString *error = nullptr) {
  QImage image = render_fitted_thumbnail(path, width, height, error);
  if (image.isNull() || image.width() != width || image.height() != height) return QImage();
  if (image.format() != QImage::Format_RGB888) image = image.convertToFormat(QImage::Format_RGB888);
  return image;
}

}  // namespace

QPixmap get_cover_pixmap(const QString &path, int width, int height, qreal ratio) {
  const PictureKey key = picture_key(path, width, height, ratio);
  if (const auto it = COVER_CACHE.constFind(key); it != COVER_CACHE.constEnd()) return *it;
  // Not cached: a restored file shows at the next load.
  if (path.isEmpty() || !QFileInfo::exists(path)) return placeholder_pixmap(width, height, ratio);

  QString error;
  const QSize pixels = device_size(QSize(width, height), ratio);
  const QImage image = fitted_rgb(path, pixels.width(), pixels.height(), &error);
  if (image.isNull()) {
    const QByteArray line = QStringLiteral("Lỗi bìa album: %1\n").arg(error).toUtf8();
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stdout);
    std::fflush(stdout);
    return placeholder_pixmap(width, height, ratio);
  }
  QPixmap pixmap = QPixmap::fromImage(image);
  pixmap.setDevicePixelRatio(ratio);
  COVER_CACHE.insert(key, pixmap);
  return pixmap;
}

bool cover_cached(const QString &path, int width, int height, qreal ratio) {
  return COVER_CACHE.contains(picture_key(path, width, height, ratio));
}

QPixmap create_square_pixmap(const QString &path, int size, qreal ratio) {
  if (path.isEmpty() || !QFileInfo::exists(path)) return placeholder_pixmap(size, size, ratio);
  const QSize pixels = device_size(QSize(size, size), ratio);
  const QImage image = fitted_rgb(path, pixels.width(), pixels.height());
  if (image.isNull()) return placeholder_pixmap(size, size, ratio);
  // Kept as packed RGB: the detail view holds thousands of these for the
  // whole run, and 3 bytes a pixel is a quarter less than the screen format.
  QPixmap pixmap = QPixmap::fromImage(image, Qt::NoFormatConversion);
  pixmap.setDevicePixelRatio(ratio);
  return pixmap;
}

QPixmap square_thumbnail(const QString &path, int size, qreal ratio) {
  const PictureKey key = picture_key(path, size, size, ratio);
  if (const auto it = IMAGE_CACHE.constFind(key); it != IMAGE_CACHE.constEnd()) return *it;
  QPixmap thumb;
  try {
    thumb = create_square_pixmap(path, size, ratio);
  } catch (const std::exception &) {
    // Whatever stops one photo must not stop the detail view's chain.
    thumb = placeholder_pixmap(size, size, ratio);
  }
  IMAGE_CACHE.insert(key, thumb);
  return thumb;
}

}  // namespace kestrin::ui
