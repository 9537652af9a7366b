/*
 * Checks the theme helpers and ConfirmDialog against images and dialogs made in the test. Icon
 * tinting must keep each pixel's alpha and take the given colour, and missing files must give null
 * icons. Every bundled image must load with alpha. The gradient tint scales to a width and runs
 * between two colours, and the brand word is seven coloured spans. The dialog's buttons, Escape
 * key, fixed size and plain-text message are checked.
 */
#include "ui/shell/confirm_dialog.h"
#include "ui/shell/theme.h"

#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocument>
#include <QTimer>

#include <gtest/gtest.h>

using namespace kestrin::ui;

namespace {

// A disc with soft edges on a transparent ground: every alpha value occurs.
QString write_shape(const QTemporaryDir &dir) {
  QImage img(40, 40, QImage::Format_ARGB32);
  img.fill(Qt::transparent);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  p.setBrush(QColor(30, 200, 90, 255));
  p.setPen(Qt::NoPen);
  // The half-pixel offset puts the rim across pixel borders, so antialiasing leaves partial alpha
  // there, with 0 and 255 elsewhere.
  p.drawEllipse(QRectF(5.5, 5.5, 29, 29));
  p.end();
  const QString path = dir.filePath(QStringLiteral("shape.png"));
  img.save(path);
  return path;
}

TEST(Tinting, KeepsEveryPixelsOpacityAndTakesTheColour) {
  QTemporaryDir dir;
  const QString path = write_shape(dir);
  // Both images are converted to ARGB32 so pixelColor reads them in one format.
  const QImage source = QImage(path).convertToFormat(QImage::Format_ARGB32);
  const QIcon icon = get_tinted_icon(path, QStringLiteral("#A1A1AA"));
  ASSERT_FALSE(icon.isNull());
  const QImage tinted = icon.pixmap(QSize(40, 40)).toImage().convertToFormat(QImage::Format_ARGB32);
  ASSERT_EQ(tinted.size(), source.size());
  for (int y = 0; y < 40; ++y) {
    for (int x = 0; x < 40; ++x) {
      const QColor s = source.pixelColor(x, y);
      const QColor t = tinted.pixelColor(x, y);
      // ASSERT stops at the first pixel whose alpha differs and names its coordinates.
      ASSERT_EQ(t.alpha(), s.alpha()) << x << "," << y;
      // Colour is compared only on fully opaque pixels; rim pixels are checked for alpha alone.
      if (t.alpha() == 255) {
        EXPECT_EQ(t.rgb(), QColor(QStringLiteral("#A1A1AA")).rgb());
      }
    }
  }
}

TEST(Tinting, AMissingFileGivesAnEmptyIcon) {
  EXPECT_TRUE(get_tinted_icon(QStringLiteral("/nowhere/none.png"), QStringLiteral("#FAFAFA")).isNull());
  // The ":/" path is a resource lookup, so a missing resource gives a null icon, just as a missing
  // file does.
  EXPECT_TRUE(get_tinted_icon(QStringLiteral(":/images/none.png"), QStringLiteral("#FAFAFA")).isNull());
}

TEST(Tinting, EveryShippedImageLoadsWithAnAlphaChannel) {
  for (const char *name : {"logo", "image-gallery", "img", "google-photos", "load", "setting", "people", "back",
                           "storage", "check", "download", "lock", "heart", "heartoff", "exchange", "add-folder",
                           "folder", "down", "next", "google_icon", "refresh", "clean", "edit", "logout",
                           "switch-on", "switch"}) {
    const QImage img(QStringLiteral(":/images/%1.png").arg(QLatin1String(name)));
    ASSERT_FALSE(img.isNull()) << name;
    EXPECT_TRUE(img.hasAlphaChannel()) << name;
  }
}

TEST(GradientTint, FitsTheSizeAndRunsLeftToRight) {
  QTemporaryDir dir;
  QImage img(100, 50, QImage::Format_ARGB32);
  img.fill(Qt::white);
  const QString path = dir.filePath(QStringLiteral("wide.png"));
  img.save(path);
  const QImage out = get_gradient_tinted_pixmap(path, 52).toImage();
  // A 100x50 source asked for width 52 keeps its 2:1 shape, giving 26 rows.
  EXPECT_EQ(out.size(), QSize(52, 26));
  // Each channel may differ by up to 8 from the expected colour.
  const auto near = [](const QColor &a, const char *hex) {
    const QColor b(QLatin1String{hex});
    return std::abs(a.red() - b.red()) <= 8 && std::abs(a.green() - b.green()) <= 8 && std::abs(a.blue() - b.blue()) <= 8;
  };
  EXPECT_TRUE(near(out.pixelColor(0, 10), "#FBCFE8"));
  EXPECT_TRUE(near(out.pixelColor(51, 10), "#F9A8D4"));
}

TEST(BrandWord, SevenLettersSevenColours) {
  QTextDocument doc;
  const QString html = brand_word_html();
  EXPECT_EQ(html.count(QStringLiteral("<span")), 7);
  for (const char *c : {"#FBCFE8", "#FDE047", "#A7F3D0", "#BAE6FD", "#C4B5FD", "#F9A8D4", "#DDD6FE"})
    EXPECT_TRUE(html.contains(QLatin1String(c))) << c;
  QLabel label(html);
  label.setTextFormat(Qt::RichText);
  // QLabel::text returns the HTML as set, so this checks that one span holds the letter K alone.
  EXPECT_TRUE(label.text().contains(QLatin1String(">K<")));
}

TEST(ConfirmDialogTest, ButtonsAndEscape) {
  struct Case {
    const char *name;
    bool hide_primary;
    int click;  // 0 yes, 1 no, 2 Esc
    int expected;
  };
  for (const Case c : {Case{"Yes", false, 0, QDialog::Accepted}, Case{"No", false, 1, QDialog::Rejected},
                       Case{"Esc", false, 2, QDialog::Rejected}, Case{"HiddenPrimaryNo", true, 1, QDialog::Rejected},
                       Case{"HiddenPrimaryEsc", true, 2, QDialog::Rejected}}) {
    ConfirmDialog dlg(QStringLiteral("Xóa album"), QStringLiteral("Bạn có chắc muốn xóa 'An' không?"),
                      QStringLiteral("Xác nhận"), QStringLiteral("Đóng"), c.hide_primary);
    EXPECT_EQ(dlg.size(), QSize(360, 180)) << c.name;
    EXPECT_EQ(dlg.yes_btn->text(), QStringLiteral("Xác nhận"));
    EXPECT_EQ(dlg.no_btn->text(), QStringLiteral("Đóng"));
    // The zero-delay timer runs once exec has started its loop, so the click or key press reaches
    // the open dialog.
    QTimer::singleShot(0, &dlg, [&] {
      if (c.click == 0) dlg.yes_btn->click();
      if (c.click == 1) dlg.no_btn->click();
      if (c.click == 2) QTest::keyClick(&dlg, Qt::Key_Escape);
    });
    EXPECT_EQ(dlg.exec(), c.expected) << c.name;
    // Hiding the primary button does not stop No or Escape from rejecting.
    EXPECT_EQ(dlg.yes_btn->isHidden(), c.hide_primary) << c.name;
  }
}

TEST(ConfirmDialogTest, ALongMessageIsCutNotWrapped) {
  // A 200-character message keeps the dialog at 360 by 180: the label neither wraps nor reads
  // markup.
  ConfirmDialog dlg(QStringLiteral("Tiêu đề"), QString(200, u'x'));
  dlg.show();
  EXPECT_FALSE(dlg.message_label->wordWrap());
  EXPECT_EQ(dlg.size(), QSize(360, 180));
  EXPECT_EQ(dlg.message_label->textFormat(), Qt::PlainText);
}

}  // namespace
