#pragma once

#include <QByteArray>

namespace kestrin {

// An ICC profile (version 2, matrix and tone curves) of Adobe RGB (1998),
// built from the colour space's published primaries, white point and
// gamma: what a camera set to Adobe RGB means when it writes no profile of
// its own. The same bytes every call.
QByteArray adobe_rgb_profile();

// Whether `profile` is a whole ICC profile that can convert RGB pixels: at
// least a header and a tag count, its declared size within the bytes held,
// the profile signature, RGB data, an input, display, output or colour-space
// class, and an XYZ or Lab connection space. A grey or CMYK profile, a device
// link, a cut-off or foreign block is not.
bool is_usable_rgb_profile(const QByteArray &profile);

}  // namespace kestrin
