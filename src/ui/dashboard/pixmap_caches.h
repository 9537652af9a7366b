#pragma once

#include <QHash>
#include <QPixmap>
#include <QString>

namespace kestrin::ui {

// Key of a rendered cover: the same photo at another size is another entry.
struct CoverKey {
  QString path;
  int width = 0;
  int height = 0;
  bool operator==(const CoverKey &) const = default;
};
inline size_t qHash(const CoverKey &key, size_t seed = 0) { return qHashMulti(seed, key.path, key.width, key.height); }

// Process-wide caches, GUI thread only. They start empty, have no bound and
// are emptied together (clear_pixmap_caches) only when an album's folder is
// rescanned or replaced, so rebuilds of the grid never decode a cover twice.
// COVER_CACHE holds successful covers only; IMAGE_CACHE is filled by the
// detail view with whatever create_square_pixmap returned.
extern QHash<CoverKey, QPixmap> COVER_CACHE;
extern QHash<QString, QPixmap> IMAGE_CACHE;

void clear_pixmap_caches();

// A pixmap of the requested size filled with the card colour #18181B.
QPixmap placeholder_pixmap(int width, int height);

// The photo as a width×height cover (orientation applied, centred crop),
// from COVER_CACHE when present. A missing file or a photo that cannot be
// rendered gives the placeholder, which is never cached; a render failure
// also writes one line to standard output.
QPixmap get_cover_pixmap(const QString &path, int width, int height);

// The photo as a size×size square thumbnail, or the placeholder. Not cached
// here: the detail view keeps the results in IMAGE_CACHE.
QPixmap create_square_pixmap(const QString &path, int size);

}  // namespace kestrin::ui
