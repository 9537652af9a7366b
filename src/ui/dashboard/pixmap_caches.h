#pragma once

#include <QHash>
#include <QPixmap>
#include <QSize>
#include <QString>

#include <cstdint>
#include <iterator>
#include <list>
#include <utility>

namespace kestrin::ui {

// Key of a rendered picture: the photo, its size on screen (logical
// pixels) and the screen's device-pixel ratio it was rendered for, and the
// file's stamp when it was rendered, so the same photo at another size or
// ratio is another entry, and a photo exported again over the same name is
// drawn anew. A file that could not be read has the stamp -1, -1.
struct PictureKey {
  QString path;
  int width = 0;
  int height = 0;
  qreal ratio = 1.0;
  std::int64_t file_size = -1;
  std::int64_t modified_ms = -1;
  bool operator==(const PictureKey &) const = default;
};
inline size_t qHash(const PictureKey &key, size_t seed = 0) {
  return qHashMulti(seed, key.path, key.width, key.height, key.ratio, key.file_size, key.modified_ms);
}

// The key of the photo at `path` as it is on disk now (one stat).
PictureKey picture_key(const QString &path, int width, int height, qreal ratio);

// Device pixels for `logical` pixels at `ratio`: rounded up, so the picture
// covers its whole place (345×225 for 230×150 at 1.5).
QSize device_size(QSize logical, qreal ratio);

// What a pixmap holds in memory: width × height × depth / 8 bytes.
inline std::int64_t pixmap_bytes(const QPixmap &pixmap) {
  return std::int64_t(pixmap.width()) * pixmap.height() * pixmap.depth() / 8;
}

// A map of pixmaps bounded by the bytes it holds: when an insertion goes over
// the bound, the least recently used entries leave first. A look-up counts as
// a use. Reads like the QHash it replaces, iterating over the pixmaps.
template <typename Key>
class PixmapCache {
  using Entries = std::list<std::pair<Key, QPixmap>>;

 public:
  class const_iterator {
   public:
    using iterator_category = std::bidirectional_iterator_tag;
    using value_type = QPixmap;
    using difference_type = std::ptrdiff_t;
    using pointer = const QPixmap *;
    using reference = const QPixmap &;

    const_iterator() = default;
    explicit const_iterator(typename Entries::const_iterator it) : it_(it) {}
    const QPixmap &operator*() const { return it_->second; }
    const QPixmap *operator->() const { return &it_->second; }
    const Key &key() const { return it_->first; }
    const_iterator &operator++() {
      ++it_;
      return *this;
    }
    const_iterator operator++(int) { return const_iterator(it_++); }
    const_iterator &operator--() {
      --it_;
      return *this;
    }
    bool operator==(const const_iterator &) const = default;

   private:
    typename Entries::const_iterator it_;
  };

  explicit PixmapCache(std::int64_t max_bytes) : max_bytes_(max_bytes) {}

  // Changes the bound (tests use small ones); evicts at once when over it.
  void set_max_bytes(std::int64_t max_bytes) {
    max_bytes_ = max_bytes;
    evict();
  }
  std::int64_t max_bytes() const { return max_bytes_; }
  std::int64_t bytes() const { return bytes_; }

  // Finds the entry and makes it the most recently used.
  const_iterator constFind(const Key &key) const {
    const auto it = index_.constFind(key);
    if (it == index_.constEnd()) return constEnd();
    entries_.splice(entries_.begin(), entries_, *it);
    return const_iterator(entries_.cbegin());
  }
  QPixmap value(const Key &key) const {
    const auto it = constFind(key);
    return it == constEnd() ? QPixmap() : *it;
  }
  bool contains(const Key &key) const { return index_.contains(key); }

  void insert(const Key &key, const QPixmap &pixmap) {
    remove(key);
    entries_.emplace_front(key, pixmap);
    index_.insert(key, entries_.begin());
    bytes_ += pixmap_bytes(pixmap);
    evict();
  }
  bool remove(const Key &key) {
    const auto it = index_.constFind(key);
    if (it == index_.constEnd()) return false;
    bytes_ -= pixmap_bytes((*it)->second);
    entries_.erase(*it);
    index_.erase(it);
    return true;
  }
  void clear() {
    entries_.clear();
    index_.clear();
    bytes_ = 0;
  }

  qsizetype size() const { return index_.size(); }
  bool isEmpty() const { return index_.isEmpty(); }
  // Most recently used first.
  const_iterator begin() const { return const_iterator(entries_.cbegin()); }
  const_iterator end() const { return const_iterator(entries_.cend()); }
  const_iterator constEnd() const { return end(); }

 private:
  void evict() {
    while (bytes_ > max_bytes_ && !entries_.empty()) {
      bytes_ -= pixmap_bytes(entries_.back().second);
      index_.remove(entries_.back().first);
      entries_.pop_back();
    }
  }

  // Mutable: a look-up reorders without changing what the cache holds.
  mutable Entries entries_;
  QHash<Key, typename Entries::iterator> index_;
  std::int64_t bytes_ = 0;
  std::int64_t max_bytes_;
};

inline constexpr std::int64_t COVER_CACHE_DEFAULT_BYTES = std::int64_t(128) << 20;
inline constexpr std::int64_t IMAGE_CACHE_DEFAULT_BYTES = std::int64_t(512) << 20;

// Process-wide caches, GUI thread only, each bounded by the bytes it holds
// (the program runs for days). They are emptied together
// (clear_pixmap_caches) only when an album's folder is rescanned or replaced,
// so rebuilds of the grid do not decode a cover twice while it is cached.
// COVER_CACHE holds successful covers only; IMAGE_CACHE holds the detail
// view's thumbnails, placeholders included (see square_thumbnail).
extern PixmapCache<PictureKey> COVER_CACHE;
extern PixmapCache<PictureKey> IMAGE_CACHE;

void clear_pixmap_caches();

// A pixmap of the requested size (logical pixels, rendered for `ratio`)
// filled with the card colour #18181B.
QPixmap placeholder_pixmap(int width, int height, qreal ratio = 1.0);

// The photo as a width×height cover (orientation applied, centred crop, in
// sRGB), rendered in device pixels for `ratio` and carrying that ratio, from
// COVER_CACHE when present. A missing file or a photo that cannot be rendered
// gives the placeholder, which is never cached; a render failure also writes
// one line to standard output.
QPixmap get_cover_pixmap(const QString &path, int width, int height, qreal ratio = 1.0);
// Whether COVER_CACHE holds the photo's cover as the file is now.
bool cover_cached(const QString &path, int width, int height, qreal ratio = 1.0);

// The photo as a size×size square thumbnail rendered for `ratio`, or the
// placeholder. Not cached here.
QPixmap create_square_pixmap(const QString &path, int size, qreal ratio = 1.0);
// The detail view's thumbnail: from IMAGE_CACHE when it holds the photo as
// the file is now, else made with create_square_pixmap and stored there
// (placeholders too: a photo that cannot be rendered is not tried again until
// its file changes).
QPixmap square_thumbnail(const QString &path, int size, qreal ratio = 1.0);

}  // namespace kestrin::ui
