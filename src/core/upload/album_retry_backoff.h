#pragma once

#include "core/clock/clock.h"
#include "core/photos/sendable_photos.h"

#include <QHash>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

namespace kestrin {

// How long the automatic Drive sync leaves an album alone after its upload
// failed: 30 s after the first failure, then twice as long after each further
// one, at most an hour, so an album that keeps failing is not queued again
// every tick all day. The wait ends early when the album's photos change (a
// photo added, removed or rewritten: the photographer may have fixed it), and
// is forgotten when the user starts the upload or it succeeds.
class AlbumRetryBackoff final {
 public:
  static constexpr std::chrono::seconds FIRST_WAIT{30};
  static constexpr std::chrono::seconds LONGEST_WAIT{3600};

  explicit AlbumRetryBackoff(Clock &clock = system_clock()) : clock_(clock) {}

  // An upload of the album failed; its photos looked like `snapshot`.
  void failed(std::int64_t album_id, const PhotoSnapshot &snapshot);
  void reset(std::int64_t album_id) { waits_.remove(album_id); }
  // Whether the automatic sync may queue the album now. `look` takes the
  // album's snapshot; it is called only while the album waits.
  bool ready(std::int64_t album_id, const std::function<PhotoSnapshot()> &look);
  // The wait the album's last failure started, if it waits.
  std::optional<std::chrono::seconds> wait_of(std::int64_t album_id) const;

 private:
  struct Wait {
    std::chrono::seconds length{0};
    Clock::TimePoint until;
    PhotoSnapshot snapshot;
  };
  Clock &clock_;
  QHash<std::int64_t, Wait> waits_;
};

}  // namespace kestrin
