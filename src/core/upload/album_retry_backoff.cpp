/*
 * Keeps one wait per album in a hash: failed() starts or doubles it, ready() ends it when its time
 * passes or the album's snapshot differs, and wait_of() reports its length.
 */
#include "core/upload/album_retry_backoff.h"

#include <algorithm>

namespace kestrin {

void AlbumRetryBackoff::failed(std::int64_t album_id, const PhotoSnapshot &snapshot) {
  const auto it = waits_.constFind(album_id);
  // Lengths run 30, 60, 120 … 1920 s, then 3600 from the eighth failure on instead of 3840.
  const std::chrono::seconds length =
      it == waits_.constEnd() ? FIRST_WAIT : std::min(it->length * 2, std::chrono::seconds(LONGEST_WAIT));
  waits_.insert(album_id, Wait{length, clock_.now() + length, snapshot});
}

bool AlbumRetryBackoff::ready(std::int64_t album_id, const std::function<PhotoSnapshot()> &look) {
  const auto it = waits_.constFind(album_id);
  // An expired wait stays in the hash, so the next failure still doubles from it.
  if (it == waits_.constEnd() || clock_.now() >= it->until) return true;
  if (look && look() != it->snapshot) {
    // Changed since it failed: try at once, and from the first wait again.
    waits_.remove(album_id);
    return true;
  }
  return false;
}

std::optional<std::chrono::seconds> AlbumRetryBackoff::wait_of(std::int64_t album_id) const {
  const auto it = waits_.constFind(album_id);
  if (it == waits_.constEnd()) return std::nullopt;
  return it->length;
}

}  // namespace kestrin
