#include "core/photos/colour_profile.h"

#include <QtEndian>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace kestrin {

namespace {

using Vec3 = std::array<double, 3>;
using Mat3 = std::array<Vec3, 3>;  // rows

Vec3 mul(const Mat3 &m, const Vec3 &v) {
  Vec3 out{};
  for (int r = 0; r < 3; ++r) out[r] = m[r][0] * v[0] + m[r][1] * v[1] + m[r][2] * v[2];
  return out;
}

Mat3 mul(const Mat3 &a, const Mat3 &b) {
  Mat3 out{};
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) out[r][c] = a[r][0] * b[0][c] + a[r][1] * b[1][c] + a[r][2] * b[2][c];
  return out;
}

Mat3 inverse(const Mat3 &m) {
  const double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                     m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                     m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
  Mat3 out{};
  out[0][0] = (m[1][1] * m[2][2] - m[1][2] * m[2][1]) / det;
  out[0][1] = (m[0][2] * m[2][1] - m[0][1] * m[2][2]) / det;
  out[0][2] = (m[0][1] * m[1][2] - m[0][2] * m[1][1]) / det;
  out[1][0] = (m[1][2] * m[2][0] - m[1][0] * m[2][2]) / det;
  out[1][1] = (m[0][0] * m[2][2] - m[0][2] * m[2][0]) / det;
  out[1][2] = (m[0][2] * m[1][0] - m[0][0] * m[1][2]) / det;
  out[2][0] = (m[1][0] * m[2][1] - m[1][1] * m[2][0]) / det;
  out[2][1] = (m[0][1] * m[2][0] - m[0][0] * m[2][1]) / det;
  out[2][2] = (m[0][0] * m[1][1] - m[0][1] * m[1][0]) / det;
  return out;
}

// XYZ of a chromaticity at luminance 1.
Vec3 xyz_of(double x, double y) {
  return {x / y, 1.0, (1.0 - x - y) / y};
}

// The colorants (columns: red, green, blue) of an RGB space seen from the
// profile connection space, whose white is D50: the primaries scaled so that
// full RGB gives the space's white, then carried to D50 by the Bradford
// adaptation, as the ICC asks of a version 2 matrix profile.
Mat3 pcs_colorants(const std::array<Vec3, 3> &primaries, const Vec3 &white) {
  Mat3 p{};
  for (int c = 0; c < 3; ++c)
    for (int r = 0; r < 3; ++r) p[r][c] = primaries[c][r];
  const Vec3 scale = mul(inverse(p), white);
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) p[r][c] *= scale[c];

  const Mat3 bradford{{{0.8951, 0.2664, -0.1614}, {-0.7502, 1.7135, 0.0367}, {0.0389, -0.0685, 1.0296}}};
  const Vec3 d50{0.9642, 1.0, 0.8249};
  const Vec3 from = mul(bradford, white), to = mul(bradford, d50);
  Mat3 gain{};
  for (int i = 0; i < 3; ++i) gain[i][i] = to[i] / from[i];
  return mul(mul(inverse(bradford), mul(gain, bradford)), p);
}

// Big-endian writing into a growing profile.
class Writer {
 public:
  void u8(std::uint8_t v) { bytes_.append(static_cast<char>(v)); }
  void u16(std::uint16_t v) {
    u8(static_cast<std::uint8_t>(v >> 8));
    u8(static_cast<std::uint8_t>(v));
  }
  void u32(std::uint32_t v) {
    u16(static_cast<std::uint16_t>(v >> 16));
    u16(static_cast<std::uint16_t>(v));
  }
  void sig(const char (&four)[5]) { bytes_.append(four, 4); }
  void s15f16(double v) { u32(static_cast<std::uint32_t>(static_cast<std::int32_t>(std::lround(v * 65536.0)))); }
  void zeros(int n) { bytes_.append(n, '\0'); }
  void align4() { zeros(static_cast<int>((4 - bytes_.size() % 4) % 4)); }
  qsizetype size() const { return bytes_.size(); }
  void put_u32(qsizetype at, std::uint32_t v) { qToBigEndian(v, bytes_.data() + at); }
  QByteArray bytes() const { return bytes_; }

 private:
  QByteArray bytes_;
};

QByteArray build_adobe_rgb_profile() {
  // Adobe RGB (1998): D65 white, these primaries, gamma 563/256.
  const Vec3 white = xyz_of(0.3127, 0.3290);
  const Mat3 colorants = pcs_colorants({xyz_of(0.64, 0.33), xyz_of(0.21, 0.71), xyz_of(0.15, 0.06)}, white);
  const char *description = "Adobe RGB (1998) compatible (Kestrin)";
  const char *copyright = "No copyright, use freely";

  struct Tag {
    const char *signature;
    qsizetype offset = 0, size = 0;
  };
  std::array<Tag, 9> tags{{{"desc"}, {"cprt"}, {"wtpt"}, {"rXYZ"}, {"gXYZ"}, {"bXYZ"}, {"rTRC"}, {"gTRC"}, {"bTRC"}}};

  Writer w;
  // Header; the size is filled in at the end.
  w.u32(0);
  w.zeros(4);         // preferred colour engine
  w.u32(0x02100000);  // version 2.1
  w.sig("mntr");      // display class
  w.sig("RGB ");
  w.sig("XYZ ");
  for (std::uint16_t v : {2024, 1, 1, 0, 0, 0}) w.u16(v);  // a fixed date: the same bytes every time
  w.sig("acsp");
  w.zeros(4 + 4 + 4 + 4 + 8);  // platform, flags, maker, model, attributes
  w.u32(0);                    // perceptual intent
  w.s15f16(0.9642);            // the connection space's illuminant, D50
  w.s15f16(1.0);
  w.s15f16(0.8249);
  w.zeros(4 + 16 + 28);  // creator, profile id, reserved
  w.u32(static_cast<std::uint32_t>(tags.size()));
  const qsizetype table = w.size();
  w.zeros(static_cast<int>(tags.size() * 12));

  const auto begin = [&w](Tag &tag) { tag.offset = w.size(); };
  const auto end = [&w](Tag &tag) {
    tag.size = w.size() - tag.offset;
    w.align4();
  };

  begin(tags[0]);
  w.sig("desc");
  w.zeros(4);
  const auto description_length = static_cast<std::uint32_t>(std::strlen(description) + 1);
  w.u32(description_length);
  for (std::uint32_t i = 0; i < description_length; ++i) w.u8(static_cast<std::uint8_t>(description[i]));
  w.zeros(4 + 4 + 2 + 1 + 67);  // no Unicode or ScriptCode description
  end(tags[0]);

  begin(tags[1]);
  w.sig("text");
  w.zeros(4);
  for (const char *c = copyright; *c != '\0'; ++c) w.u8(static_cast<std::uint8_t>(*c));
  w.u8(0);
  end(tags[1]);

  // The media white of a display profile is the connection space's white.
  begin(tags[2]);
  w.sig("XYZ ");
  w.zeros(4);
  w.s15f16(0.9642);
  w.s15f16(1.0);
  w.s15f16(0.8249);
  end(tags[2]);

  for (int c = 0; c < 3; ++c) {
    Tag &tag = tags[static_cast<size_t>(3 + c)];
    begin(tag);
    w.sig("XYZ ");
    w.zeros(4);
    for (int r = 0; r < 3; ++r) w.s15f16(colorants[r][c]);
    end(tag);
  }

  // One curve shared by the three channels: a pure gamma of 563/256, as
  // the ICC's u8Fixed8 holds it exactly (0x0233).
  begin(tags[6]);
  w.sig("curv");
  w.zeros(4);
  w.u32(1);
  w.u16(0x0233);
  end(tags[6]);
  tags[7].offset = tags[8].offset = tags[6].offset;
  tags[7].size = tags[8].size = tags[6].size;

  for (size_t i = 0; i < tags.size(); ++i) {
    const qsizetype at = table + static_cast<qsizetype>(i) * 12;
    w.put_u32(at, qFromBigEndian<std::uint32_t>(tags[i].signature));
    w.put_u32(at + 4, static_cast<std::uint32_t>(tags[i].offset));
    w.put_u32(at + 8, static_cast<std::uint32_t>(tags[i].size));
  }
  w.put_u32(0, static_cast<std::uint32_t>(w.size()));
  return w.bytes();
}

std::uint32_t read_u32(const QByteArray &bytes, qsizetype at) {
  return qFromBigEndian<std::uint32_t>(bytes.constData() + at);
}

bool has_signature(const QByteArray &bytes, qsizetype at, const char *four) {
  return std::memcmp(bytes.constData() + at, four, 4) == 0;
}

}  // namespace

QByteArray adobe_rgb_profile() {
  static const QByteArray profile = build_adobe_rgb_profile();
  return profile;
}

bool is_usable_rgb_profile(const QByteArray &profile) {
  constexpr qsizetype HEADER = 128;
  if (profile.size() < HEADER + 4) return false;
  const std::uint32_t declared = read_u32(profile, 0);
  if (declared < HEADER + 4 || declared > static_cast<std::uint64_t>(profile.size())) return false;
  if (!has_signature(profile, 36, "acsp") || !has_signature(profile, 16, "RGB ")) return false;
  if (!has_signature(profile, 20, "XYZ ") && !has_signature(profile, 20, "Lab ")) return false;
  bool known_class = false;
  for (const char *profile_class : {"scnr", "mntr", "prtr", "spac"})
    known_class = known_class || has_signature(profile, 12, profile_class);
  if (!known_class) return false;
  // Every tag inside the declared size.
  const std::uint64_t count = read_u32(profile, HEADER);
  if (HEADER + 4 + count * 12 > declared) return false;
  for (std::uint64_t i = 0; i < count; ++i) {
    const qsizetype entry = HEADER + 4 + static_cast<qsizetype>(i) * 12;
    const std::uint64_t offset = read_u32(profile, entry + 4), size = read_u32(profile, entry + 8);
    if (offset + size > declared) return false;
  }
  return true;
}

}  // namespace kestrin
