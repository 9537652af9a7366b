#pragma once

#include <QHash>
#include <QPixmap>
#include <QString>

#include <cstdint>
#include <iterator>
#include <list>
#include <utility>

namespace kestrin::ui {

// Key of a rendered cover: the same photo at another size is another entry.
struct CoverKey {
  QString path;
  int width = 0;
  int height = 0;
  bool operator==(const CoverKey &) const = default;
};
inline size_t qHash(const CoverKey &key, size_t seed = 0) { return qHashMulti(seed, key.path, key.width, key.height); }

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
// COVER_CACHE holds successful covers only; IMAGE_CACHE is filled by the
// detail view with whatever create_square_pixmap returned.
extern PixmapCache<CoverKey> COVER_CACHE;
extern PixmapCache<QString> IMAGE_CACHE;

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
