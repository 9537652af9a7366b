/*
 * Draws the dashed "create album" tile: a card-sized frame with a large plus, a spaced title and a
 * hint, all centred plain-text labels, turning any mouse press into `pressed`.
 */
#include "ui/dashboard/add_album_tile.h"

#include "ui/dashboard/grid_layout.h"

#include <QLabel>
#include <QMouseEvent>
#include <QVBoxLayout>

namespace kestrin::ui {

namespace {

// Transparent, borderless styling lets the tile's own background, including its hover colour, show
// behind each label.
QLabel *tile_label(const QString &text, int pixel_size, int weight, const char *color, QWidget *parent) {
  auto *label = new QLabel(text, parent);
  label->setTextFormat(Qt::PlainText);
  label->setAlignment(Qt::AlignCenter);
  QFont font = label->font();
  font.setPixelSize(pixel_size);
  font.setWeight(static_cast<QFont::Weight>(weight));
  label->setFont(font);
  label->setStyleSheet(QStringLiteral("border: none; background: transparent; color: %1;").arg(QLatin1String(color)));
  return label;
}

}  // namespace

AddAlbumTile::AddAlbumTile(QWidget *parent) : QFrame(parent) {
  // The style rules select this name, so they reach only the tile and not its labels, which are
  // QFrames too.
  setObjectName(QStringLiteral("AddCard"));
  setFixedSize(CARD_WIDTH, CARD_HEIGHT);
  setCursor(Qt::PointingHandCursor);
  setStyleSheet(QStringLiteral(
      "QFrame#AddCard { background: #18181B; border: 2px dashed #52525B; border-radius: 16px; }"
      "QFrame#AddCard:hover { border: 2px dashed #FAFAFA; background: #27272A; }"));

  auto *layout = new QVBoxLayout(this);
  layout->setAlignment(Qt::AlignCenter);
  layout->setSpacing(6);
  auto *plus = tile_label(QStringLiteral("＋"), 44, 800, "#FAFAFA", this);
  auto *title = tile_label(QStringLiteral("TẠO ALBUM"), 13, 700, "#E4E4E7", this);
  // Read back after `tile_label` so the size and weight it set are kept.
  QFont spaced = title->font();
  spaced.setLetterSpacing(QFont::AbsoluteSpacing, 1);
  title->setFont(spaced);
  auto *hint = tile_label(QStringLiteral("Click để thêm album mới"), 11, 400, "#71717A", this);
  layout->addWidget(plus, 0, Qt::AlignCenter);
  layout->addWidget(title, 0, Qt::AlignCenter);
  layout->addWidget(hint, 0, Qt::AlignCenter);
}

void AddAlbumTile::mousePressEvent(QMouseEvent *event) {
  // Accepted so the press stops here rather than reaching the parent.
  event->accept();
  Q_EMIT pressed();
}

}  // namespace kestrin::ui
