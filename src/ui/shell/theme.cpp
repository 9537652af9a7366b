/*
 * Holds the application's style sheets as constant strings, plus helpers for the font, the
 * coloured product name and recoloured icons. The sheets hard-code the same hex values as the
 * palette in theme.h, so a palette change has to be repeated here by hand. The icon helpers load
 * an image and paint a flat colour or the brand gradient over it in SourceIn mode, which keeps
 * only the image's own shape and opacity.
 */
#include "ui/shell/theme.h"

#include <QFileInfo>
#include <QFont>
#include <QGuiApplication>
#include <QLinearGradient>
#include <QPainter>

namespace kestrin::ui {

// Selectors starting with # match widgets by objectName, and [active="true"] reads a dynamic
// property named active on the menu button. Zero-sized add-line and sub-line remove the scroll
// arrows, so the 6px bars show only the handle.
const QString STYLE = QStringLiteral(R"(
QMainWindow { background: #09090B; font-family: "Segoe UI", "Inter", sans-serif; }
#Sidebar { background: #09090B; border-right: 1px solid #27272A; }
#MenuBtn {
  border: none; color: #A1A1AA; text-align: left;
  padding: 12px 20px; font-size: 13px; font-weight: 600;
  border-radius: 8px; margin: 4px 16px; background: transparent;
}
#MenuBtn:hover { background: #27272A; color: #FAFAFA; }
#MenuBtn[active="true"] { background: #FFFFFF; color: #09090B; font-weight: 700; }
#SearchBar {
  background: #18181B; border: 1px solid #27272A; border-radius: 10px;
  padding: 10px 16px 10px 12px; color: #FAFAFA; font-size: 13px;
}
#SearchBar:focus { border: 1px solid #A1A1AA; }
QFrame#AlbumCard { background: #18181B; border-radius: 20px; border: 1px solid #27272A; }
QFrame#AlbumCard:hover { background: #1F1F23; border: 1px solid #3F3F46; }
QFrame#AddCard { background: #18181B; border: 2px dashed #52525B; border-radius: 16px; padding: 12px; }
QFrame#AddCard:hover { border: 2px dashed #FAFAFA; background: #27272A; }
#PrimaryBtn {
  background: #18181B; color: #FAFAFA; font-weight: 700; border-radius: 8px;
  padding: 10px 20px; font-size: 13px; border: none;
}
#PrimaryBtn:hover { background: #27272A; border: 1px solid #3F3F46; }
QListWidget { background: transparent; border: none; outline: none; }
QListWidget::item { background: #18181B; border-radius: 8px; margin: 5px; }
QListWidget::item:selected { background: #18181B; border: none; outline: none; }
QScrollBar { border: none; background: transparent; margin: 0px; }
QScrollBar::handle { background: #3F3F46; border-radius: 4px; }
QScrollBar::handle:hover { background: #71717A; }
QScrollBar:vertical { width: 6px; }
QScrollBar::handle:vertical { min-height: 30px; }
QScrollBar:horizontal { height: 6px; }
QScrollBar::handle:horizontal { min-width: 30px; }
QScrollBar::add-line, QScrollBar::sub-line { width: 0px; height: 0px; background: none; border: none; }
QScrollBar::add-page, QScrollBar::sub-page { background: transparent; }
)");

const QString MENU_STYLE = QStringLiteral(
    "QMenu { background: #1F1F23; border: 1px solid #3F3F46; border-radius: 10px; padding: 5px; }"
    "QMenu::item { padding: 8px 25px 8px 15px; border-radius: 5px; color: #E4E4E7; font-size: 13px; }"
    "QMenu::item:selected { background: #3F3F46; color: #FFFFFF; }"
    "QMenu::separator { height: 1px; background: #3F3F46; margin: 4px 10px; }");

// The :default rules give the button that Enter presses the light fill, so it stands out from the
// dark ones.
const QString MESSAGE_BOX_STYLE = QStringLiteral(
    "QMessageBox { background: #18181B; }"
    "QMessageBox QLabel { color: #FAFAFA; font-size: 13px; }"
    "QMessageBox QPushButton { background: #27272A; color: #FAFAFA; border: 1px solid #3F3F46; border-radius: 8px;"
    "  padding: 8px 14px; font-weight: 700; font-size: 12px; min-width: 64px; }"
    "QMessageBox QPushButton:hover { background: #3F3F46; }"
    "QMessageBox QPushButton:default { background: #FAFAFA; color: #09090B; border: none; }"
    "QMessageBox QPushButton:default:hover { background: #E4E4E7; }");

// Every selector is scoped under QFileDialog, so these rules reach only the chooser's own child
// widgets.
const QString FOLDER_CHOOSER_STYLE = QStringLiteral(
    "QFileDialog { background-color: #18181B; color: #FAFAFA; }"
    "QFileDialog QLabel { color: #FAFAFA; }"
    "QFileDialog QAbstractItemView { background-color: #09090B; alternate-background-color: #1F1F23; color: #FAFAFA;"
    "  selection-background-color: #3F3F46; selection-color: #FFFFFF; border: 1px solid #27272A; }"
    "QFileDialog QHeaderView::section { background-color: #18181B; color: #A1A1AA; border: none;"
    "  border-right: 1px solid #27272A; border-bottom: 1px solid #27272A; padding: 4px 6px; }"
    "QFileDialog QLineEdit, QFileDialog QComboBox { background-color: #09090B; color: #FAFAFA;"
    "  selection-background-color: #3F3F46; selection-color: #FFFFFF; }"
    "QFileDialog QComboBox QAbstractItemView { border: 1px solid #3F3F46; }"
    "QFileDialog QToolButton { background: transparent; border: none; border-radius: 4px; padding: 2px; }"
    "QFileDialog QToolButton:hover, QFileDialog QToolButton:checked { background: #27272A; }"
    "QFileDialog QPushButton { background: #27272A; color: #FAFAFA; border: 1px solid #3F3F46; border-radius: 8px;"
    "  padding: 6px 14px; font-weight: 700; font-size: 12px; min-width: 64px; }"
    "QFileDialog QPushButton:hover { background: #3F3F46; }"
    "QFileDialog QPushButton:default { background: #FAFAFA; color: #09090B; border: none; }"
    "QFileDialog QPushButton:default:hover { background: #E4E4E7; }"
    "QFileDialog QPushButton:disabled { color: #71717A; }");

void apply_app_font() {
  // Starting from the current application font keeps its size; only the families and the style
  // hint change.
  QFont font = QGuiApplication::font();
  font.setFamilies({QStringLiteral("Segoe UI"), QStringLiteral("Inter")});
  // The hint lets Qt fall back to a sans-serif when neither family is installed.
  font.setStyleHint(QFont::SansSerif);
  QGuiApplication::setFont(font);
}

QString brand_word_html() {
  // The word and this list must keep the same length, seven, because letter i takes colours[i].
  static const char *const colours[] = {"#FBCFE8", "#FDE047", "#A7F3D0", "#BAE6FD", "#C4B5FD", "#F9A8D4", "#DDD6FE"};
  const QString word = QStringLiteral("KESTRIN");
  QString html;
  for (qsizetype i = 0; i < word.size(); ++i) {
    html += QStringLiteral("<span style=\"color:%1\">%2</span>").arg(QLatin1String(colours[i]), word.at(i));
  }
  return html;
}

QPixmap tinted_pixmap(const QString &image_path, const QString &color_hex) {
  QPixmap pixmap(image_path);
  // A missing or unreadable file gives a null pixmap, which is returned as is with nothing
  // painted.
  if (pixmap.isNull()) return pixmap;
  QPainter painter(&pixmap);
  // In SourceIn, the fill keeps the pixmap's alpha, so each pixel becomes color_hex at the image's
  // own opacity.
  painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
  painter.fillRect(pixmap.rect(), QColor(color_hex));
  // Ending the painter before the return makes sure the painting is finished before the pixmap is
  // copied out.
  painter.end();
  return pixmap;
}

QIcon get_tinted_icon(const QString &image_path, const QString &color_hex) {
  // A file that exists but is not an image still ends as a null pixmap below, and so as an empty
  // icon.
  if (!QFileInfo::exists(image_path)) return {};
  const QPixmap pixmap = tinted_pixmap(image_path, color_hex);
  if (pixmap.isNull()) return {};
  return QIcon(pixmap);
}

QPixmap get_gradient_tinted_pixmap(const QString &image_path, int size) {
  const QPixmap source(image_path);
  if (source.isNull()) return source;
  // Keeping the aspect ratio means only the longer side reaches size: with size 64, a 200×100
  // source becomes 64×32.
  const QPixmap scaled = source.scaled(size, size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  QPixmap result(scaled.size());
  // The transparent fill leaves alpha only where the image is drawn, so SourceIn colours the shape
  // and not the whole square.
  result.fill(Qt::transparent);
  QPainter painter(&result);
  painter.drawPixmap(0, 0, scaled);
  painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
  // The gradient runs horizontally across the scaled width, from the first brand colour at the
  // left edge to the last at the right.
  QLinearGradient gradient(0, 0, result.width(), 0);
  const qreal stops[] = {0.0, 0.2, 0.4, 0.6, 0.8, 1.0};
  // Six evenly spaced stops, one per BRAND_GRADIENT entry; the loop count must match that array's
  // length.
  for (int i = 0; i < 6; ++i) gradient.setColorAt(stops[i], QColor(QLatin1String(BRAND_GRADIENT[i])));
  painter.fillRect(result.rect(), gradient);
  painter.end();
  return result;
}

}  // namespace kestrin::ui
