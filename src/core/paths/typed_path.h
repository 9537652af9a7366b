#pragma once

#include <QString>

namespace kestrin {

// The path a person typed, as the file system spells it. Vietnamese typed
// in decomposed form (a base letter followed by its combining marks, as
// some input methods and macOS names send it) reads the same as the
// composed form but is other bytes, so a folder named one way is not found
// by the other. Each part of `path` that does not exist as typed is matched
// with the entries of the folder above it by their composed form. An
// absolute path comes back as found on disk, or unchanged when some part
// has no match.
QString existing_spelling(const QString &path);

}  // namespace kestrin
