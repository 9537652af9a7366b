#pragma once

#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace kestrin {

// A version as releases are named: dot-separated numbers ("1.0.10"),
// optionally followed by a suffix ("1.0.3-rc1"). Numbers compare as numbers,
// a missing number counts as 0 ("1.0" is "1.0.0"), and a suffixed version
// ranks below the release it names ("1.0.3-rc1" < "1.0.3").
struct Version {
  std::vector<std::uint64_t> numbers;
  QString suffix;
};

// Longest version text accepted; anything longer is no version.
inline constexpr int MAX_VERSION_LENGTH = 64;

// Nothing when the text is not a version in that form.
std::optional<Version> parse_version(const QString &text);

// Negative, zero or positive as `a` is below, equal to or above `b`.
int compare_versions(const Version &a, const Version &b);
// The same for texts; nothing when either is not a version.
std::optional<int> compare_versions(const QString &a, const QString &b);

}  // namespace kestrin
