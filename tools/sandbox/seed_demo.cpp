// Fills an empty catalog with demo albums of generated photos, so a first run
// without a deployment has something to show. Writes only below HOME.
//   kestrin-seed-demo            (uses HOME's data folder and HOME/Pictures)
#include "core/catalog/db_manager.h"
#include "core/catalog/public_id.h"

#include <QColor>
#include <QDate>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>

#include <cstdio>

namespace {

struct DemoAlbum {
  const char *name;
  int photos;
  bool final_folder;
  const char *date;
};

const DemoAlbum ALBUMS[] = {
    {"Nguyễn Thu Hà", 24, true, "14/02/2026"},   {"Trần Minh Khoa", 18, false, "02/03/2026"},
    {"Lê Bảo Ngọc", 30, true, "21/03/2026"},     {"Phạm Gia Huy", 12, false, "05/04/2026"},
    {"Đỗ Thanh Tâm", 20, false, "18/04/2026"},   {"Võ Anh Thư", 16, true, "30/05/2026"},
    {"Hoàng Đức Anh", 22, false, "12/06/2026"},  {"Bùi Khánh Linh", 14, false, "08/07/2026"},
    {"Đặng Quốc Bảo", 26, true, "19/08/2026"},   {"Ngô Mai Phương", 10, false, "03/09/2026"},
    {"Dương Hải Yến", 28, false, "27/10/2026"},  {"Lý Tuấn Kiệt", 15, false, "11/11/2026"},
};

QImage demo_photo(int album, int index, int w, int h) {
  QImage img(w, h, QImage::Format_RGB32);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  const int hue = (album * 37 + index * 11) % 360;
  QLinearGradient sky(0, 0, 0, h);
  sky.setColorAt(0, QColor::fromHsv(hue, 90, 235));
  sky.setColorAt(1, QColor::fromHsv((hue + 40) % 360, 160, 120));
  p.fillRect(img.rect(), sky);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor::fromHsv((hue + 180) % 360, 60, 250, 220));
  p.drawEllipse(QPointF(w * (0.25 + 0.05 * (index % 5)), h * 0.3), h * 0.12, h * 0.12);
  p.setBrush(QColor::fromHsv((hue + 90) % 360, 120, 70));
  QPolygonF hills;
  hills << QPointF(0, h) << QPointF(0, h * 0.7) << QPointF(w * 0.3, h * 0.55) << QPointF(w * 0.6, h * 0.72)
        << QPointF(w, h * 0.5) << QPointF(w, h);
  p.drawPolygon(hills);
  p.end();
  return img;
}

}  // namespace

int main(int argc, char **argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  try {
    kestrin::DBManager db;
    if (!db.get_all().empty()) {
      std::printf("catalog already has albums; nothing seeded\n");
      return 0;
    }
    const QString root = QDir::homePath() + QStringLiteral("/Pictures/Kestrin Demo");
    int a = 0;
    for (const DemoAlbum &album : ALBUMS) {
      const QString name = QString::fromUtf8(album.name);
      const QString folder = root + QLatin1Char('/') + name;
      QDir().mkpath(folder);
      QString cover;
      for (int i = 1; i <= album.photos; ++i) {
        const QString file = folder + QStringLiteral("/IMG_%1.jpg").arg(1000 + i);
        const bool portrait = i % 4 == 0;
        demo_photo(a, i, portrait ? 1200 : 1800, portrait ? 1800 : 1200).save(file, "JPEG", 85);
        // Each photo's raw sibling, as a camera leaves it.
        if (i % 3 == 0) {
          QFile raw(folder + QStringLiteral("/IMG_%1.CR3").arg(1000 + i));
          if (raw.open(QIODevice::WriteOnly)) raw.write("raw");
        }
        if (cover.isEmpty()) cover = file;
      }
      const auto id = db.create_album(name, folder, cover, album.photos, QString::fromLatin1(album.date),
                                      kestrin::generate_album_public_id());
      if (album.final_folder) {
        const QString final_folder = root + QStringLiteral("/") + name + QStringLiteral(" - Final");
        QDir().mkpath(final_folder);
        for (int i = 1; i <= album.photos / 2; ++i)
          demo_photo(a + 7, i, 1800, 1200).save(final_folder + QStringLiteral("/IMG_%1.jpg").arg(1000 + i), "JPEG", 85);
        db.set_final_folder(id, final_folder, 1);
      }
      ++a;
    }
    std::printf("seeded %d demo albums under %s\n", a, qPrintable(root));
  } catch (const std::exception &e) {
    std::fprintf(stderr, "kestrin-seed-demo: %s\n", e.what());
    return 1;
  }
  return 0;
}
