#include "ui/dashboard/pixmap_caches.h"

#include "core/photos/thumbnail.h"

#include <QColor>
#include <QFileInfo>
#include <QImage>

#include <cstdio>

namespace kestrin::ui {

PixmapCache<CoverKey> COVER_CACHE(COVER_CACHE_DEFAULT_BYTES);
PixmapCache<QString> IMAGE_CACHE(IMAGE_CACHE_DEFAULT_BYTES);

void clear_pixmap_caches() {
  COVER_CACHE.clear();
  IMAGE_CACHE.clear();
}

QPixmap placeholder_pixmap(int width, int height) {
  QPixmap pixmap(width, height);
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

QPixmap get_cover_pixmap(const QString &path, int width, int height) {
  const CoverKey key{path, width, height};
  if (const auto it = COVER_CACHE.constFind(key); it != COVER_CACHE.constEnd()) return *it;
  // Not cached: a restored file shows at the next load.
  if (path.isEmpty() || !QFileInfo::exists(path)) return placeholder_pixmap(width, height);

  QString error;
  const QImage image = fitted_rgb(path, width, height, &error);
  if (image.isNull()) {
    const QByteArray line = QStringLiteral("Lỗi bìa album: %1\n").arg(error).toUtf8();
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stdout);
    std::fflush(stdout);
    return placeholder_pixmap(width, height);
  }
  const QPixmap pixmap = QPixmap::fromImage(image);
  COVER_CACHE.insert(key, pixmap);
  return pixmap;
}

QPixmap create_square_pixmap(const QString &path, int size) {
  if (path.isEmpty() || !QFileInfo::exists(path)) return placeholder_pixmap(size, size);
  const QImage image = fitted_rgb(path, size, size);
  if (image.isNull()) return placeholder_pixmap(size, size);
  // Kept as packed RGB: the detail view holds thousands of these for the
  // whole run, and 3 bytes a pixel is a quarter less than the screen format.
  return QPixmap::fromImage(image, Qt::NoFormatConversion);
}

}  // namespace kestrin::ui
