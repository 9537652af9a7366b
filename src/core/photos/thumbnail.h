#pragma once

#include <QImage>
#include <QRgb>
#include <QString>

#include <optional>

namespace kestrin {

// Renders the photo at `path` to exactly width×height pixels: EXIF orientation
// applied, the centred crop of the largest region with the target's aspect
// ratio, Lanczos3 resampling of exactly that region (enlarging too), 8-bit
// RGB with any alpha dropped (QImage::Format_RGB888). The crop is chosen
// before any pixel is decoded, and a JPEG shrinks on load as far as the crop
// stays at least the target size, so the cost follows the target, not the
// picture's shape.
// Colour: an RGB photo in another colour space (its embedded ICC profile, or
// Adobe RGB by a camera's EXIF) is converted to sRGB, after the resampling,
// by the image library's own transform; an untagged photo, a BMP, or one
// whose profile is damaged or not an RGB one is read as sRGB as it is. Grey
// and CMYK photos take the library's own conversion to sRGB. The result is
// tagged sRGB.
// Only regular files are opened, and only JPEG, PNG, WebP, TIFF and BMP
// content is decoded, whatever the file's ending.
// Returns a null image for anything that cannot be rendered (missing, not a
// regular file, damaged, another format, or more than MAX_DECODE_PIXELS to
// decode); `error`, when given, then receives the path and the decoder's
// reason as one line. Never throws.
QImage render_fitted_thumbnail(const QString &path, int width, int height, QString *error = nullptr);

// The most pixels a render may decode, counted after shrink-on-load: a
// 16000×13000 JPEG decodes at 1/8 scale and passes, a PNG (which cannot
// shrink on load) of more pixels than this is refused before decoding.
inline constexpr long long MAX_DECODE_PIXELS = 40LL * 1000 * 1000;
// BMP is decoded whole into memory, 4 bytes a pixel: its own, lower cap.
inline constexpr long long MAX_BMP_PIXELS = 24LL * 1000 * 1000;

// What stands in for a photo that is missing or cannot be rendered: the card
// colour of the theme.
inline constexpr QRgb PLACEHOLDER_COLOR = 0xFF18181B;

// A width×height RGB image filled with PLACEHOLDER_COLOR.
QImage placeholder_image(int width, int height);

// The EXIF date text of a photo: "DateTime" of the main image directory
// first, then "DateTimeOriginal" of the Exif sub-directory; nothing when the
// file has neither (or cannot be read). The raw EXIF text, e.g.
// "2019:07:14 18:30:05".
std::optional<QString> read_exif_date_text(const QString &path);

// Must run once, single-threaded, before the first render (main and test
// mains). Later calls do nothing. Throws std::runtime_error when the image
// library cannot start.
void init_image_library(const char *argv0);

// A thread the image library did not create must call this before it ends
// when it has rendered or read photos, or the library's per-thread buffers
// leak. The GUI thread need not.
void release_image_thread();

}  // namespace kestrin
