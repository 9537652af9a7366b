/*
 * Parses version texts into a list of numbers and a suffix, and orders them. parse_version accepts
 * one or more dot-separated digit runs, optionally followed by a suffix of ASCII letters, digits
 * and . - _ + ~. The Version overload of compare_versions pads the shorter number list with zeros
 * and ranks a suffixed version below the same numbers without one. The text overload returns
 * nothing when either side fails to parse.
 */
#include "core/update/version.h"

#include <algorithm>

namespace kestrin {

namespace {

// Any other character, such as a space or a non-ASCII letter, makes the text no version.
bool is_suffix_char(QChar c) {
  return (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
         (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) || c == QLatin1Char('.') || c == QLatin1Char('-') ||
         c == QLatin1Char('_') || c == QLatin1Char('+') || c == QLatin1Char('~');
}

bool is_digit(QChar c) {
  return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

}  // namespace

std::optional<Version> parse_version(const QString &text) {
  if (text.isEmpty() || text.size() > MAX_VERSION_LENGTH) return std::nullopt;
  Version version;
  qsizetype at = 0;
  while (true) {
    const qsizetype start = at;
    while (at < text.size() && is_digit(text[at])) ++at;
    // Up to 18 digits always fit.
    if (at == start || at - start > 18) return std::nullopt;
    version.numbers.push_back(text.mid(start, at - start).toULongLong());
    // A dot continues the numbers only when a digit follows it; otherwise the dot starts the
    // suffix and is refused below. "1.0." leaves the suffix "." and "1..2" leaves "..2".
    if (at + 1 < text.size() && text[at] == QLatin1Char('.') && is_digit(text[at + 1])) {
      ++at;
      continue;
    }
    break;
  }
  version.suffix = text.mid(at);
  // A suffix starts with a separator or a letter ("-rc1", "+b2", "beta"),
  // never with a dot or a digit ("1..2").
  if (!version.suffix.isEmpty() && (version.suffix[0] == QLatin1Char('.') || is_digit(version.suffix[0]))) {
    return std::nullopt;
  }
  if (!std::all_of(version.suffix.begin(), version.suffix.end(), is_suffix_char)) return std::nullopt;
  return version;
}

int compare_versions(const Version &a, const Version &b) {
  const std::size_t n = std::max(a.numbers.size(), b.numbers.size());
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint64_t x = i < a.numbers.size() ? a.numbers[i] : 0;
    const std::uint64_t y = i < b.numbers.size() ? b.numbers[i] : 0;
    if (x != y) return x < y ? -1 : 1;
  }
  // "1.0-rc1" and "1.0.0" tie on numbers, so the suffix decides, and the first ranks lower.
  if (a.suffix == b.suffix) return 0;
  // A pre-release ranks below its release.
  if (a.suffix.isEmpty()) return 1;
  if (b.suffix.isEmpty()) return -1;
  // Two suffixes compare as case-sensitive text, so "-rc10" ranks below "-rc2".
  return a.suffix.compare(b.suffix) < 0 ? -1 : 1;
}

std::optional<int> compare_versions(const QString &a, const QString &b) {
  const std::optional<Version> x = parse_version(a);
  const std::optional<Version> y = parse_version(b);
  if (!x || !y) return std::nullopt;
  return compare_versions(*x, *y);
}

}  // namespace kestrin
