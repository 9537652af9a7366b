// Covers in sRGB whatever colour space the photo was saved in: a table of
// files made here from one synthetic scene of flat patches, each in its
// colour space, and the colour every patch must have in the cover, within
// CIE ΔE 2 of what LittleCMS's own calculator (transicc) makes of the
// patch's numbers in that space (CMYK, converted as before, within 5).
#include "core/photos/colour_profile.h"
#include "core/photos/thumbnail.h"
#include "support/temp_home.h"

#include <QColorSpace>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtEndian>

#include <vips/vips8>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace kestrin {
namespace {

// Debian's icc-profiles-free and colord-data.
const QString ICC_DIR = QStringLiteral("/usr/share/color/icc/");
const QString ADOBE_RGB = ICC_DIR + QStringLiteral("compatibleWithAdobeRGB1998.icc");
const QString SRGB = ICC_DIR + QStringLiteral("sRGB.icc");
const QString PROPHOTO = ICC_DIR + QStringLiteral("colord/ProPhotoRGB.icc");
const QString GREY = ICC_DIR + QStringLiteral("Gray.icc");

using Values = std::vector<double>;

// The scene: eight patches in sRGB (skin, sky, foliage, a brick red, a
// violet, a light, a mid and a dark neutral), all well inside every gamut of
// the table, four across and two down.
const std::array<Values, 8> SCENE{{{205, 150, 125},
                                   {95, 145, 200},
                                   {85, 130, 65},
                                   {175, 70, 55},
                                   {125, 95, 160},
                                   {225, 215, 195},
                                   {128, 128, 128},
                                   {45, 40, 38}}};
constexpr int COLUMNS = 4, ROWS = 2;
constexpr int PATCH_W = 230, PATCH_H = 300;  // the picture is 920×600, a cover's shape
constexpr int COVER_W = 230, COVER_H = 150;

// --- LittleCMS's calculator ------------------------------------------------------

// transicc's answers for `inputs` (one line each) from `from` to `to`, both a
// profile file or one of its built-ins ("*sRGB"), in the rendering intent
// given (0 perceptual, 1 relative colorimetric).
std::vector<Values> transicc(const QString &from, const QString &to, const std::vector<Values> &inputs,
                             int intent = 1) {
  QProcess process;
  process.start(QStringLiteral("transicc"), {QStringLiteral("-i"), from, QStringLiteral("-o"), to, QStringLiteral("-t"),
                                             QString::number(intent), QStringLiteral("-n")});
  if (!process.waitForStarted()) {
    ADD_FAILURE() << "transicc (Debian package liblcms2-utils) did not start: scripts/install-deps installs it";
    return {};
  }
  QByteArray lines;
  for (const Values &v : inputs) {
    for (double x : v) lines += QByteArray::number(x, 'f', 4) + ' ';
    lines += '\n';
  }
  process.write(lines);
  process.closeWriteChannel();
  process.waitForFinished(120000);
  std::vector<Values> out;
  for (const QByteArray &line : process.readAllStandardOutput().split('\n')) {
    const QList<QByteArray> fields = line.simplified().split(' ');
    if (line.trimmed().isEmpty()) continue;
    Values values;
    for (const QByteArray &f : fields) values.push_back(f.toDouble());
    out.push_back(values);
  }
  EXPECT_EQ(out.size(), inputs.size()) << process.readAllStandardError().toStdString();
  return out;
}

// --- CIE ΔE (1976) between two sRGB colours ------------------------------------------

std::array<double, 3> srgb_to_lab(const Values &rgb) {
  std::array<double, 3> lin{};
  for (int i = 0; i < 3; ++i) {
    const double c = std::clamp(rgb[static_cast<size_t>(i)], 0.0, 255.0) / 255.0;
    lin[static_cast<size_t>(i)] = c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
  }
  const double x = 0.4124 * lin[0] + 0.3576 * lin[1] + 0.1805 * lin[2];
  const double y = 0.2126 * lin[0] + 0.7152 * lin[1] + 0.0722 * lin[2];
  const double z = 0.0193 * lin[0] + 0.1192 * lin[1] + 0.9505 * lin[2];
  const auto f = [](double t) { return t > 216.0 / 24389 ? std::cbrt(t) : (24389.0 / 27 * t + 16) / 116; };
  const double fx = f(x / 0.95047), fy = f(y), fz = f(z / 1.08883);
  return {116 * fy - 16, 500 * (fx - fy), 200 * (fy - fz)};
}

double delta_e(const Values &a, const Values &b) {
  const auto la = srgb_to_lab(a), lb = srgb_to_lab(b);
  return std::hypot(la[0] - lb[0], la[1] - lb[1], la[2] - lb[2]);
}

// --- Writing the files -------------------------------------------------------------

// The scene with every patch given in the file's own numbers (`bands` each).
vips::VImage scene_image(const std::vector<Values> &patches, VipsBandFormat format, VipsInterpretation layout) {
  const int bands = static_cast<int>(patches[0].size());
  std::vector<vips::VImage> rows;
  for (int r = 0; r < ROWS; ++r) {
    std::vector<vips::VImage> row;
    for (int c = 0; c < COLUMNS; ++c) {
      const Values &v = patches[static_cast<size_t>(r * COLUMNS + c)];
      row.push_back(vips::VImage::black(PATCH_W, PATCH_H, vips::VImage::option()->set("bands", bands))
                        .cast(format)
                        .new_from_image(v));
    }
    rows.push_back(vips::VImage::arrayjoin(row, vips::VImage::option()->set("across", COLUMNS)));
  }
  return vips::VImage::arrayjoin(rows, vips::VImage::option()->set("across", 1))
      .cast(format)
      .copy(vips::VImage::option()->set("interpretation", layout));
}

QByteArray read_bytes(const QString &path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void attach_profile(vips::VImage &image, const QByteArray &profile) {
  vips_image_set_blob_copy(image.get_image(), VIPS_META_ICC_NAME, profile.constData(),
                           static_cast<size_t>(profile.size()));
}

// Best quality and no chroma subsampling: the patches' centres keep their numbers.
void save_jpeg(const vips::VImage &image, const QString &path) {
  image.jpegsave(QFile::encodeName(path).constData(),
                 vips::VImage::option()->set("Q", 97)->set("subsample_mode", VIPS_FOREIGN_SUBSAMPLE_OFF));
}

// A JPEG carrying `profile` as it is, whatever it holds: the APP2 segment a
// camera or editor writes, put in by hand (the library refuses to write a
// profile it cannot read).
void put_profile_in_jpeg(const QString &path, const QByteArray &profile) {
  QByteArray bytes = read_bytes(path);
  ASSERT_TRUE(bytes.startsWith("\xFF\xD8"));
  const QByteArray payload = QByteArray("ICC_PROFILE", 12) + '\x01' + '\x01' + profile;
  QByteArray segment("\xFF\xE2", 2);
  QByteArray length(2, '\0');
  qToBigEndian<quint16>(static_cast<quint16>(payload.size() + 2), length.data());
  segment += length + payload;
  bytes.insert(2, segment);
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  file.write(bytes);
}

// One of the library's built-in profiles ("cmyk", "p3") as a file for transicc.
QString builtin_profile_file(const QTemporaryDir &dir, const char *name) {
  VipsBlob *blob = nullptr;
  EXPECT_EQ(vips_profile_load(name, &blob, nullptr), 0);
  size_t length = 0;
  const void *data = vips_blob_get(blob, &length);
  const QString path = dir.filePath(QString::fromLatin1(name) + QStringLiteral(".icc"));
  QFile file(path);
  EXPECT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(static_cast<const char *>(data), static_cast<qint64>(length));
  vips_area_unref(VIPS_AREA(blob));
  return path;
}

// transicc's numbers as a file holds them: scaled to the file's range
// (0-`top`), rounded and kept inside it.
std::vector<Values> rounded(std::vector<Values> values, double scale, double top) {
  for (Values &v : values)
    for (double &x : v) x = std::clamp(std::round(x * scale), 0.0, top);
  return values;
}
std::vector<Values> scaled(std::vector<Values> values, double factor) {
  for (Values &v : values)
    for (double &x : v) x *= factor;
  return values;
}

std::vector<Values> scene() {
  return {SCENE.begin(), SCENE.end()};
}

// --- The table --------------------------------------------------------------------

struct ColourCase {
  const char *name;
  // Writes the file into `dir` and says what each patch must look like in sRGB.
  std::function<std::vector<Values>(const QTemporaryDir &dir, const QString &path)> make;
  const char *file_name;
  double tolerance = 2.0;  // CIE ΔE (1976)
};
void PrintTo(const ColourCase &c, std::ostream *os) {
  *os << c.name;
}

// A scene in the colour space of `profile`: the sRGB patches carried into
// it (rounded to the file's numbers), the file written by `save`, and the
// expected colours computed back from those numbers.
std::vector<Values> scene_in(const QString &profile, double max_value, VipsBandFormat format,
                             const std::function<void(vips::VImage &)> &save) {
  const std::vector<Values> numbers =
      rounded(transicc(QStringLiteral("*sRGB"), profile, scene()), max_value / 255.0, max_value);
  vips::VImage image =
      scene_image(numbers, format, format == VIPS_FORMAT_USHORT ? VIPS_INTERPRETATION_RGB16 : VIPS_INTERPRETATION_sRGB);
  save(image);
  return transicc(profile, QStringLiteral("*sRGB"), scaled(numbers, 255.0 / max_value));
}

const ColourCase CASES[] = {
    {"srgb_untagged",
     [](const QTemporaryDir &, const QString &path) {
       save_jpeg(scene_image(scene(), VIPS_FORMAT_UCHAR, VIPS_INTERPRETATION_sRGB), path);
       return scene();
     },
     "untagged.jpg"},
    {"srgb_tagged",
     [](const QTemporaryDir &, const QString &path) {
       return scene_in(SRGB, 255, VIPS_FORMAT_UCHAR, [&](vips::VImage &image) {
         attach_profile(image, read_bytes(SRGB));
         image.pngsave(QFile::encodeName(path).constData());
       });
     },
     "tagged.png"},
    {"adobe_rgb_embedded",
     [](const QTemporaryDir &, const QString &path) {
       return scene_in(ADOBE_RGB, 255, VIPS_FORMAT_UCHAR, [&](vips::VImage &image) {
         attach_profile(image, read_bytes(ADOBE_RGB));
         save_jpeg(image, path);
       });
     },
     "adobe.jpg"},
    {"adobe_rgb_camera_without_profile",
     [](const QTemporaryDir &, const QString &path) {
       return scene_in(ADOBE_RGB, 255, VIPS_FORMAT_UCHAR, [&](vips::VImage &image) {
         save_jpeg(image, path);
         // What a camera set to Adobe RGB writes instead of a profile.
         QProcess exiftool;
         exiftool.start(QStringLiteral("exiftool"),
                        {QStringLiteral("-q"), QStringLiteral("-overwrite_original"),
                         QStringLiteral("-ColorSpace#=65535"), QStringLiteral("-InteropIndex=R03"), path});
         ASSERT_TRUE(exiftool.waitForStarted())
             << "exiftool (Debian package libimage-exiftool-perl) did not start: scripts/install-deps installs it";
         ASSERT_TRUE(exiftool.waitForFinished(120000));
         ASSERT_EQ(exiftool.exitCode(), 0) << exiftool.readAllStandardError().toStdString();
       });
     },
     "camera_r03.jpg"},
    {"prophoto_16_bit",
     [](const QTemporaryDir &, const QString &path) {
       return scene_in(PROPHOTO, 65535, VIPS_FORMAT_USHORT, [&](vips::VImage &image) {
         attach_profile(image, read_bytes(PROPHOTO));
         image.tiffsave(QFile::encodeName(path).constData());
       });
     },
     "prophoto.tif"},
    {"display_p3",
     [](const QTemporaryDir &dir, const QString &path) {
       const QString p3 = builtin_profile_file(dir, "p3");
       return scene_in(p3, 255, VIPS_FORMAT_UCHAR, [&](vips::VImage &image) {
         attach_profile(image, read_bytes(p3));
         image.webpsave(QFile::encodeName(path).constData(), vips::VImage::option()->set("lossless", true));
       });
     },
     "phone_p3.webp"},
    {"grey_with_profile_kept_as_before",
     [](const QTemporaryDir &, const QString &path) {
       // Grey numbers are shown as sRGB greys, as the library's colourspace
       // step always did.
       std::vector<Values> greys, expected;
       for (const Values &v : SCENE) {
         const double g = std::round((v[0] + v[1] + v[2]) / 3);
         greys.push_back({g});
         expected.push_back({g, g, g});
       }
       vips::VImage image = scene_image(greys, VIPS_FORMAT_UCHAR, VIPS_INTERPRETATION_B_W);
       attach_profile(image, read_bytes(GREY));
       save_jpeg(image, path);
       return expected;
     },
     "grey.jpg"},
    {"cmyk_with_profile_kept_as_before",
     [](const QTemporaryDir &dir, const QString &path) {
       // transicc speaks CMYK in per cent.
       const QString cmyk = builtin_profile_file(dir, "cmyk");
       const std::vector<Values> numbers =
           rounded(transicc(QStringLiteral("*sRGB"), cmyk, scene()), 255.0 / 100.0, 255.0);
       vips::VImage image = scene_image(numbers, VIPS_FORMAT_UCHAR, VIPS_INTERPRETATION_CMYK);
       attach_profile(image, read_bytes(cmyk));
       save_jpeg(image, path);
       return transicc(cmyk, QStringLiteral("*sRGB"), scaled(numbers, 100.0 / 255.0));
     },
     "cmyk.jpg",
     // The library's colourspace step, kept as it was, lies up to ΔE 4.4 from
     // LittleCMS's own answer (a saturated sky blue); an RGB transform wrongly
     // applied after it would move the patches much further.
     5.0},
    {"damaged_profile_read_as_srgb",
     [](const QTemporaryDir &, const QString &path) {
       save_jpeg(scene_image(scene(), VIPS_FORMAT_UCHAR, VIPS_INTERPRETATION_sRGB), path);
       // An Adobe RGB profile cut off halfway, as a broken copy leaves it.
       const QByteArray adobe = read_bytes(ADOBE_RGB);
       put_profile_in_jpeg(path, adobe.left(adobe.size() / 2));
       return scene();
     },
     "damaged.jpg"},
    {"grey_profile_on_rgb_read_as_srgb",
     [](const QTemporaryDir &, const QString &path) {
       save_jpeg(scene_image(scene(), VIPS_FORMAT_UCHAR, VIPS_INTERPRETATION_sRGB), path);
       put_profile_in_jpeg(path, read_bytes(GREY));
       return scene();
     },
     "foreign.jpg"},
    {"scrambled_profile_read_as_srgb",
     [](const QTemporaryDir &, const QString &path) {
       save_jpeg(scene_image(scene(), VIPS_FORMAT_UCHAR, VIPS_INTERPRETATION_sRGB), path);
       // The header of a whole profile, its tags overwritten.
       QByteArray adobe = read_bytes(ADOBE_RGB);
       for (qsizetype i = 200; i < adobe.size(); ++i) adobe[i] = static_cast<char>((i * 37) & 0xFF);
       put_profile_in_jpeg(path, adobe);
       return scene();
     },
     "scrambled.jpg"},
};

class ColourTest : public ::testing::TestWithParam<ColourCase> {
 protected:
  QTemporaryDir dir_;
};

// The mean colour of a 7×7 block around a patch's centre in the cover.
Values patch_colour(const QImage &cover, int index) {
  const int cx = (index % COLUMNS) * COVER_W / COLUMNS + COVER_W / COLUMNS / 2;
  const int cy = (index / COLUMNS) * COVER_H / ROWS + COVER_H / ROWS / 2;
  Values sum{0, 0, 0};
  for (int y = cy - 3; y <= cy + 3; ++y)
    for (int x = cx - 3; x <= cx + 3; ++x) {
      const QRgb p = cover.pixel(x, y);
      sum[0] += qRed(p);
      sum[1] += qGreen(p);
      sum[2] += qBlue(p);
    }
  for (double &v : sum) v /= 49;
  return sum;
}

TEST_P(ColourTest, PatchesShowTheirColourInSrgb) {
  const ColourCase &c = GetParam();
  const QString path = dir_.filePath(QString::fromLatin1(c.file_name));
  const std::vector<Values> expected = c.make(dir_, path);
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_EQ(expected.size(), SCENE.size());

  QString error;
  const QImage cover = render_fitted_thumbnail(path, COVER_W, COVER_H, &error);
  ASSERT_FALSE(cover.isNull()) << error.toStdString();
  EXPECT_TRUE(error.isEmpty()) << "a profile that cannot be used is no error: " << error.toStdString();
  EXPECT_EQ(cover.colorSpace(), QColorSpace(QColorSpace::SRgb));
  for (size_t i = 0; i < SCENE.size(); ++i) {
    const Values got = patch_colour(cover, static_cast<int>(i));
    const Values &want = expected[i];
    EXPECT_LE(delta_e(got, want), c.tolerance) << "patch " << i << ": got " << got[0] << "," << got[1] << "," << got[2]
                                               << ", expected " << want[0] << "," << want[1] << "," << want[2];
  }
}

INSTANTIATE_TEST_SUITE_P(ColourSpaces, ColourTest, ::testing::ValuesIn(CASES),
                         [](const auto &case_info) { return std::string(case_info.param.name); });

// The profile read for cameras' Adobe RGB photos is the standard one: every
// patch it gives lies within ΔE 0.5 of the Adobe RGB compatible profile
// Debian ships, and it is whole by its own check.
TEST(AdobeRgbProfileTest, AgreesWithTheStandardProfile) {
  QTemporaryDir dir;
  const QString ours = dir.filePath(QStringLiteral("ours.icc"));
  {
    QFile file(ours);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(adobe_rgb_profile());
  }
  EXPECT_TRUE(is_usable_rgb_profile(adobe_rgb_profile()));
  std::vector<Values> inputs;
  for (double r : {0.0, 60.0, 180.0, 255.0})
    for (double g : {0.0, 128.0, 255.0})
      for (double b : {30.0, 200.0}) inputs.push_back({r, g, b});
  const std::vector<Values> mine = transicc(ours, QStringLiteral("*sRGB"), inputs);
  const std::vector<Values> standard = transicc(ADOBE_RGB, QStringLiteral("*sRGB"), inputs);
  ASSERT_EQ(mine.size(), inputs.size());
  ASSERT_EQ(standard.size(), inputs.size());
  for (size_t i = 0; i < inputs.size(); ++i) {
    // Out of sRGB's gamut the numbers leave 0-255: compare them as they are.
    double distance = 0;
    for (size_t k = 0; k < 3; ++k) distance = std::max(distance, std::abs(mine[i][k] - standard[i][k]));
    EXPECT_LT(distance, 0.1) << "input " << inputs[i][0] << "," << inputs[i][1] << "," << inputs[i][2];
  }
}

// Whole RGB profiles pass; grey, CMYK, cut-off and foreign blocks do not.
TEST(UsableProfileTest, OnlyWholeRgbProfiles) {
  const QByteArray adobe = read_bytes(ADOBE_RGB);
  ASSERT_FALSE(adobe.isEmpty()) << "Debian package icc-profiles-free";
  QByteArray link = adobe;
  std::memcpy(link.data() + 12, "link", 4);
  QByteArray lying_tag = adobe;
  qToBigEndian<quint32>(0x7FFFFFF0u, lying_tag.data() + 128 + 4 + 4);  // first tag's offset
  const struct {
    const char *name;
    QByteArray bytes;
    bool usable;
  } cases[] = {
      {"adobe_rgb", adobe, true},
      {"srgb", read_bytes(SRGB), true},
      {"prophoto", read_bytes(PROPHOTO), true},
      {"ours", adobe_rgb_profile(), true},
      {"grey", read_bytes(GREY), false},
      {"device_link", link, false},
      {"cut_off", adobe.left(adobe.size() - 1), false},
      {"tag_beyond_the_end", lying_tag, false},
      {"header_only", adobe.left(128), false},
      {"empty", QByteArray(), false},
      {"text", QByteArray(300, 'x'), false},
  };
  for (const auto &c : cases) EXPECT_EQ(is_usable_rgb_profile(c.bytes), c.usable) << c.name;
}

}  // namespace
}  // namespace kestrin
