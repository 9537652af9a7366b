// Fills an empty catalog with demo albums of generated photos, so a first run
// without a deployment has something to show. Writes only below HOME.
//   kestrin-seed-demo            (uses HOME's data folder and HOME/Pictures)
//
// Each album is laid out as a shoot day leaves it on a studio's disk:
//   Pictures/Kestrin Demo/<yyyy-mm-dd>/<client>/           the JPEGs (the album folder)
//   Pictures/Kestrin Demo/<yyyy-mm-dd>/RAW/                the camera's RAW files, a few .xmp sidecars
//   Pictures/Kestrin Demo/<yyyy-mm-dd>/<client> - Final/   edited photos, for some albums
// so a client's selection finds each photo's RAW and sidecar beside the album
// folder, and never another album's photo of the same name.
#include "core/catalog/db_manager.h"
#include "core/catalog/public_id.h"
#include "core/photos/album_scan.h"
#include "core/photos/thumbnail.h"

#include <QColor>
#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

#include <vips/vips8>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

struct DemoAlbum {
  const char *name;
  int photos;
  bool final_folder;
  const char *date;  // the shoot day, yyyy-mm-dd
};

const DemoAlbum ALBUMS[] = {
    {"Nguyễn Thu Hà", 24, true, "2026-02-14"},  {"Trần Minh Khoa", 18, false, "2026-03-02"},
    {"Lê Bảo Ngọc", 30, true, "2026-03-21"},    {"Phạm Gia Huy", 12, false, "2026-04-05"},
    {"Đỗ Thanh Tâm", 20, false, "2026-04-18"},  {"Võ Anh Thư", 16, true, "2026-05-30"},
    {"Hoàng Đức Anh", 22, false, "2026-06-12"}, {"Bùi Khánh Linh", 14, false, "2026-07-08"},
    {"Đặng Quốc Bảo", 26, true, "2026-08-19"},  {"Ngô Mai Phương", 10, false, "2026-09-03"},
    {"Dương Hải Yến", 28, false, "2026-10-27"}, {"Lý Tuấn Kiệt", 15, false, "2026-11-11"},
};

constexpr int LONG_SIDE = 1500;
constexpr int SHORT_SIDE = 1000;

// How the camera was held for photo `index`: most frames level, every fourth
// turned for a portrait (the sensor's pixels stay landscape and the EXIF
// orientation says how to turn them), now and then one upside down.
int orientation_of(int index) {
  if (index % 4 == 0) return index % 8 == 0 ? 8 : 6;
  if (index % 11 == 7) return 3;
  return 1;
}

// A ridge line across the frame: a few sine waves over a base height.
QPainterPath ridge(std::mt19937 &rng, int w, int h, double base, double height, int waves) {
  std::uniform_real_distribution<double> phase(0, 2 * M_PI);
  std::uniform_real_distribution<double> freq(1.0, 4.5);
  std::vector<std::pair<double, double>> terms;
  terms.reserve(static_cast<std::size_t>(waves));
  for (int k = 0; k < waves; ++k) terms.emplace_back(freq(rng) * (k + 1), phase(rng));
  QPainterPath path(QPointF(0, h));
  for (int x = 0; x <= w; x += 6) {
    double y = 0;
    for (std::size_t k = 0; k < terms.size(); ++k)
      y += std::sin(terms[k].first * x / w * M_PI + terms[k].second) / static_cast<double>(k + 1);
    path.lineTo(x, h * base - y * h * height);
  }
  path.lineTo(w, h);
  path.closeSubpath();
  return path;
}

// A landscape at some hour of the day: sky, sun, hazy mountains, hills, a
// lake that mirrors the sky and a shore of trees. Same album and index, same
// picture.
QImage demo_scene(int album, int index, int w, int h) {
  std::mt19937 rng(static_cast<unsigned>(album * 1009 + index * 31 + 7));
  std::uniform_real_distribution<double> unit(0, 1);
  QImage img(w, h, QImage::Format_RGB888);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);

  const int hue = (album * 47 + index * 7) % 360;
  const QColor sky_top = QColor::fromHsv((hue + 200) % 360, 120, 150);
  const QColor sky_low = QColor::fromHsv((hue + 20) % 360, 110, 250);
  const double horizon = 0.58 + 0.08 * (unit(rng) - 0.5);

  QLinearGradient sky(0, 0, 0, h * horizon);
  sky.setColorAt(0, sky_top);
  sky.setColorAt(1, sky_low);
  p.fillRect(QRectF(0, 0, w, h * horizon + 2), sky);

  const QPointF sun(w * (0.2 + 0.6 * unit(rng)), h * horizon * (0.45 + 0.35 * unit(rng)));
  QRadialGradient glow(sun, h * 0.35);
  glow.setColorAt(0, QColor(255, 245, 220, 200));
  glow.setColorAt(0.08, QColor(255, 236, 200, 160));
  glow.setColorAt(1, QColor(255, 220, 180, 0));
  p.setBrush(glow);
  p.drawRect(img.rect());
  p.setBrush(QColor(255, 250, 235));
  p.drawEllipse(sun, h * 0.035, h * 0.035);

  // Farther ridges are paler, nearer ones darker and greener.
  const QColor land = QColor::fromHsv((hue + 100) % 360, 90, 80);
  for (int layer = 0; layer < 3; ++layer) {
    const float t = static_cast<float>(layer) / 2.0F;
    const auto mix = [t](float sky_part, float land_part) {
      return sky_part * (1 - t) * 0.75F + land_part * (0.25F + 0.75F * t);
    };
    QColor c;
    c.setRgbF(mix(sky_low.redF(), land.redF()), mix(sky_low.greenF(), land.greenF()),
              mix(sky_low.blueF(), land.blueF()));
    p.setBrush(c);
    p.drawPath(ridge(rng, w, h, horizon - 0.14 + 0.06 * layer, 0.06 - 0.012 * layer, 3));
  }

  // The lake: the sky upside down, darker, with a few bright streaks.
  const double shore = horizon + 0.02;
  QLinearGradient water(0, h * shore, 0, h);
  water.setColorAt(0, sky_low.darker(135));
  water.setColorAt(1, sky_top.darker(170));
  p.fillRect(QRectF(0, h * shore, w, h * (1 - shore)), water);
  p.setBrush(QColor(255, 245, 225, 70));
  for (int s = 0; s < 14; ++s) {
    const double y = h * (shore + 0.02 + 0.3 * unit(rng));
    const double len = w * (0.03 + 0.1 * unit(rng));
    p.drawRect(QRectF(sun.x() - len / 2 + w * 0.1 * (unit(rng) - 0.5), y, len, 2 + 2 * unit(rng)));
  }

  // The near shore and its trees, dark against the water.
  const QColor dark = land.darker(260);
  p.setBrush(dark);
  p.drawPath(ridge(rng, w, h, 0.9, 0.025, 2));
  const int trees = 5 + static_cast<int>(unit(rng) * 8);
  for (int t = 0; t < trees; ++t) {
    const double x = w * unit(rng);
    const double top = h * (0.55 + 0.3 * unit(rng));
    const double width = h * (0.04 + 0.04 * unit(rng));
    QPolygonF tree;
    tree << QPointF(x, top) << QPointF(x - width, h * 0.93) << QPointF(x + width, h * 0.93);
    p.drawPolygon(tree);
  }

  // A lens darkens the corners a little.
  QRadialGradient vignette(QPointF(w / 2.0, h / 2.0), std::hypot(w, h) / 2);
  vignette.setColorAt(0.6, QColor(0, 0, 0, 0));
  vignette.setColorAt(1, QColor(0, 0, 0, 110));
  p.setBrush(vignette);
  p.drawRect(img.rect());
  p.end();
  return img;
}

vips::VImage to_vips(const QImage &image) {
  const QImage img = image.convertToFormat(QImage::Format_RGB888);
  // Rows without padding, in a buffer vips takes over (and frees with g_free).
  const std::size_t row = static_cast<std::size_t>(img.width()) * 3;
  const std::size_t size = row * static_cast<std::size_t>(img.height());
  auto *pixels = static_cast<unsigned char *>(g_malloc(size));
  for (int y = 0; y < img.height(); ++y)
    std::memcpy(pixels + row * static_cast<std::size_t>(y), img.constScanLine(y), row);
  return vips::VImage::new_from_memory_steal(pixels, size, img.width(), img.height(), 3, VIPS_FORMAT_UCHAR);
}

// A photo as the camera writes it: film-like grain, the pixels stored the way
// the sensor saw them with the EXIF orientation that turns them upright, and
// the moment it was taken in DateTimeOriginal.
void save_photo(vips::VImage upright, int orientation, const QDateTime &taken, const QString &path) {
  // One field of grain, made once: drawing noise for every photo costs more
  // than the rest of the photo.
  static const vips::VImage GRAIN =
      vips::VImage::gaussnoise(LONG_SIDE, LONG_SIDE, vips::VImage::option()->set("mean", 0.0)->set("sigma", 5.0))
          .copy_memory();
  upright = (upright + GRAIN.extract_area(0, 0, upright.width(), upright.height())).cast(VIPS_FORMAT_UCHAR);
  vips::VImage stored = upright;
  if (orientation == 6) stored = upright.rot270();
  if (orientation == 8) stored = upright.rot90();
  if (orientation == 3) stored = upright.rot180();
  stored = stored.copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
  stored.set("orientation", orientation);
  stored.set("exif-ifd0-Make", "Kestrin Demo");
  const QByteArray when = taken.toString(QStringLiteral("yyyy:MM:dd HH:mm:ss")).toLatin1();
  stored.set("exif-ifd2-DateTimeOriginal", when.constData());
  stored.set("exif-ifd2-DateTimeDigitized", when.constData());
  stored.jpegsave(QFile::encodeName(path).constData(), vips::VImage::option()->set("Q", 86));
}

// What a colourist hands back: warmer, with a little more contrast.
vips::VImage edited(const vips::VImage &photo) {
  return photo.linear({1.12, 1.06, 0.94}, {-12, -8, 0}).cast(VIPS_FORMAT_UCHAR);
}

void write_file(const QString &path, const QByteArray &bytes) {
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
    throw std::runtime_error("cannot write " + path.toStdString());
}

// Stand-ins for the camera's RAW file (never decoded: not a photo ending the
// album lists) and the rating sidecar an editor writes beside it.
QByteArray raw_placeholder(const QString &suffix) {
  return (suffix == QLatin1String("CR3") ? QByteArray("\0\0\0\x18"
                                                      "ftypcrx ",
                                                      12)
                                         : QByteArray("MM\0*", 4)) +
         QByteArray("Kestrin demo RAW placeholder\n");
}
QByteArray xmp_sidecar(int rating) {
  return QByteArray(
             "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
             "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description "
             "xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" xmp:Rating=\"") +
         QByteArray::number(rating) + QByteArray("\"/></rdf:RDF></x:xmpmeta>\n");
}

struct AlbumFolders {
  QString folder;
  QString final_folder;  // empty when the album has none
};

QString shoot_folder(const QString &root, const DemoAlbum &album) {
  return root + QLatin1Char('/') + QString::fromLatin1(album.date);
}

// Writes album `a`'s photos, RAW files, sidecars and edited photos.
AlbumFolders write_album(const QString &root, int a) {
  const DemoAlbum &album = ALBUMS[a];
  const QString name = QString::fromUtf8(album.name);
  const QString shoot = shoot_folder(root, album);
  AlbumFolders out{shoot + QLatin1Char('/') + name, QString()};
  const QString raw_folder = shoot + QStringLiteral("/RAW");
  if (album.final_folder) out.final_folder = out.folder + QStringLiteral(" - Final");
  for (const QString &f : {out.folder, raw_folder, out.final_folder})
    if (!f.isEmpty() && !QDir().mkpath(f)) throw std::runtime_error("cannot create " + f.toStdString());
  // Half the albums come from a camera that writes .CR3, the others .NEF.
  const QString raw_suffix = a % 2 == 0 ? QStringLiteral("CR3") : QStringLiteral("NEF");
  QDateTime taken(QDate::fromString(QString::fromLatin1(album.date), Qt::ISODate), QTime(9, 0));
  for (int i = 1; i <= album.photos; ++i) {
    const QString base = QStringLiteral("IMG_%1").arg(1000 + i);
    const int orientation = orientation_of(i);
    const bool turned = orientation == 6 || orientation == 8;
    const vips::VImage upright =
        to_vips(demo_scene(a, i, turned ? SHORT_SIDE : LONG_SIDE, turned ? LONG_SIDE : SHORT_SIDE));
    taken = taken.addSecs(90 + (i * 37) % 240);
    save_photo(upright, orientation, taken, out.folder + QLatin1Char('/') + base + QStringLiteral(".jpg"));
    write_file(raw_folder + QLatin1Char('/') + base + QLatin1Char('.') + raw_suffix, raw_placeholder(raw_suffix));
    if (i % 5 == 0) write_file(raw_folder + QLatin1Char('/') + base + QStringLiteral(".xmp"), xmp_sidecar(5));
    // The first half comes back edited, exported upright.
    if (!out.final_folder.isEmpty() && i <= album.photos / 2)
      save_photo(edited(upright), 1, taken, out.final_folder + QLatin1Char('/') + base + QStringLiteral(".jpg"));
  }
  return out;
}

}  // namespace

int main(int argc, char **argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  try {
    kestrin::init_image_library(argv[0]);
    kestrin::DBManager db;
    if (!db.get_all().empty()) {
      std::printf("catalog already has albums; nothing seeded\n");
      return 0;
    }
    const QString root = QDir::homePath() + QStringLiteral("/Pictures/Kestrin Demo");

    // The files of every album, on every core; the catalog afterwards, in order.
    constexpr int COUNT = static_cast<int>(std::size(ALBUMS));
    std::vector<AlbumFolders> folders(COUNT);
    std::vector<std::string> failures(COUNT);
    std::atomic<int> next{0};
    std::vector<std::thread> workers;
    for (unsigned w = 0; w < std::max(2u, std::thread::hardware_concurrency()); ++w) {
      workers.emplace_back([&] {
        for (int a = next++; a < COUNT; a = next++) {
          try {
            folders[a] = write_album(root, a);
          } catch (const std::exception &e) {
            failures[a] = e.what();
          }
        }
        kestrin::release_image_thread();
      });
    }
    for (std::thread &w : workers) w.join();
    for (const std::string &failure : failures)
      if (!failure.empty()) throw std::runtime_error(failure);

    for (int a = 0; a < COUNT; ++a) {
      const DemoAlbum &album = ALBUMS[a];
      // As album creation makes it: the folder's photos in listing order, the
      // first one the cover, the date read back from its EXIF.
      const QStringList photos = kestrin::list_photo_names(folders[a].folder);
      const QString cover = folders[a].folder + QLatin1Char('/') + photos.value(0);
      const QString created_at = kestrin::album_date_for_cover(cover);
      const QDate day = QDate::fromString(QString::fromLatin1(album.date), Qt::ISODate);
      if (created_at != day.toString(QStringLiteral("dd/MM/yyyy")))
        throw std::runtime_error("the photos' EXIF date does not read back (" + created_at.toStdString() + ")");
      const auto id = db.create_album(QString::fromUtf8(album.name), folders[a].folder, cover, photos.size(),
                                      created_at, kestrin::generate_album_public_id());
      if (!folders[a].final_folder.isEmpty()) db.set_final_folder(id, folders[a].final_folder, 1);
    }
    std::printf("seeded %d demo albums under %s\n", COUNT, qPrintable(root));
  } catch (const std::exception &e) {
    std::fprintf(stderr, "kestrin-seed-demo: %s\n", e.what());
    return 1;
  }
  return 0;
}
