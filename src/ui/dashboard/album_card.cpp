#include "ui/dashboard/album_card.h"

#include "ui/dashboard/grid_layout.h"
#include "ui/dashboard/pixmap_caches.h"
#include "ui/shell/elided_label.h"

#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QHash>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>

#include <deque>

namespace kestrin::ui {

BadgeLook status_badge_look(const AlbumRecord &record) {
  if (record.paid.value_or(0) != 0) {
    return {QStringLiteral("Đã hoàn thiện"), "#34D399", "rgba(52, 211, 153, 0.10)", "rgba(52, 211, 153, 0.25)"};
  }
  return {QStringLiteral("Đang hậu kỳ"), "#FBBF24", "rgba(251, 191, 36, 0.10)", "rgba(251, 191, 36, 0.25)"};
}

BadgeLook drive_badge_look(const AlbumRecord &record, const AlbumNote &note) {
  if (note.upload_unfinished) {
    return {QStringLiteral("☁ Upload dở dang"), "#FB923C", "rgba(251,146,60,0.10)", "rgba(251,146,60,0.30)"};
  }
  // A photo changed since the upload is not on Drive as it is: the album
  // looks as it did before that upload.
  if (record.drive_original_uploaded.value_or(0) == 0 || note.changed.originals) {
    return {QStringLiteral("☁ Chưa up Drive"), "#A1A1AA", "rgba(161,161,170,0.10)", "rgba(161,161,170,0.22)"};
  }
  if (record.drive_final_uploaded.value_or(0) == 0 || note.changed.finals) {
    return {QStringLiteral("☁ Đã up ảnh gốc"), "#60A5FA", "rgba(96,165,250,0.10)", "rgba(96,165,250,0.25)"};
  }
  return {QStringLiteral("☁ Đã up tất cả"), "#A78BFA", "rgba(167,139,250,0.10)", "rgba(167,139,250,0.25)"};
}

QString album_sub_line(const AlbumRecord &record, const AlbumNote &note) {
  if (note.folder_missing) {
    return QStringLiteral("Thư mục album không còn  •  %1").arg(record.created_at.value_or(QString()));
  }
  return QStringLiteral("%1 ảnh  •  %2")
      .arg(QString::number(record.count.value_or(0)), record.created_at.value_or(QString()));
}

QString album_note_line(const AlbumNote &note) {
  return note.busy.isEmpty() ? note.unsendable : note.busy;
}

QPixmap rounded_cover(const QPixmap &cover) {
  QPixmap out(cover.size());
  out.setDevicePixelRatio(cover.devicePixelRatio());
  out.fill(Qt::transparent);
  QPainter painter(&out);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath clip;
  // In logical pixels: the corners keep their radius at every ratio.
  const QSizeF size = cover.deviceIndependentSize();
  clip.addRoundedRect(QRectF(0, 0, size.width(), size.height()), 10, 10);
  painter.setClipPath(clip);
  painter.drawPixmap(0, 0, cover);
  return out;
}

namespace {

QString badge_text(const BadgeLook &look) {
  return QStringLiteral(" %1 ").arg(look.text);
}

QString badge_style(const BadgeLook &look) {
  return QStringLiteral(
             "color: %1; background: %2; border: 1px solid %3; border-radius: 9px; "
             "font-size: 10px; font-weight: 700; padding: 3px 8px;")
      .arg(QLatin1String(look.color), QLatin1String(look.background), QLatin1String(look.border));
}

// Names are typed by the user: every label shows plain text.
QLabel *plain_label(QWidget *parent) {
  auto *label = new QLabel(parent);
  label->setTextFormat(Qt::PlainText);
  return label;
}

QHBoxLayout *centred_row(QWidget *widget) {
  auto *row = new QHBoxLayout();
  row->setContentsMargins(0, 0, 0, 0);
  row->addStretch();
  row->addWidget(widget);
  row->addStretch();
  return row;
}

void set_text(QLabel *label, const QString &text) {
  if (label->text() != text) label->setText(text);
}

void set_style(QLabel *label, const QString &style) {
  if (label->styleSheet() != style) label->setStyleSheet(style);
}

}  // namespace

CardFace::CardFace() {
  setAttribute(Qt::WA_DontShowOnScreen);
  auto *layout = new QVBoxLayout(this);
  layout->setContentsMargins(8, 8, 8, 12);
  layout->setSpacing(8);

  cover_label = new QLabel(this);
  cover_label->setFixedSize(AlbumCard::COVER_WIDTH, AlbumCard::COVER_HEIGHT);
  cover_label->setAlignment(Qt::AlignCenter);
  layout->addWidget(cover_label);

  auto *info = new QVBoxLayout();
  info->setSpacing(4);
  title_label = plain_label(this);
  title_label->setAlignment(Qt::AlignCenter);
  title_label->setStyleSheet(QStringLiteral("font-size: 15px; font-weight: 600; color: #F4F4F5;"));
  sub_label = plain_label(this);
  sub_label->setAlignment(Qt::AlignCenter);
  sub_label->setStyleSheet(QStringLiteral("font-size: 11px; color: #71717A;"));
  note_label = plain_label(this);
  note_label->setAlignment(Qt::AlignCenter);
  note_label->hide();
  status_badge = plain_label(this);
  drive_badge = plain_label(this);
  info->addWidget(title_label, 0, Qt::AlignCenter);
  info->addWidget(sub_label, 0, Qt::AlignCenter);
  info->addWidget(note_label, 0, Qt::AlignCenter);
  info->addLayout(centred_row(status_badge));
  info->addLayout(centred_row(drive_badge));
  layout->addLayout(info);
}

void CardFace::show_card(const AlbumCard &card) {
  // The face stands for the card's layout, which lies inside the frame's
  // border.
  if (size() != card.contentsRect().size()) setFixedSize(card.contentsRect().size());
  if (font() != card.font()) setFont(card.font());
  // Only what differs is set: an unchanged label keeps its polish and size.
  const BadgeLook status = status_badge_look(card.record());
  const BadgeLook drive = drive_badge_look(card.record(), card.note());
  if (cover_label->pixmap().cacheKey() != card.shown_cover().cacheKey()) cover_label->setPixmap(card.shown_cover());
  // Cut at the end to the line's width, never at both ends by the centring.
  title_label->ensurePolished();
  set_text(title_label, elide_end(card.title_text(), title_label->fontMetrics(), width() - 16));
  set_text(sub_label, card.sub_text());
  set_style(sub_label, card.note().folder_missing ? QStringLiteral("font-size: 11px; color: #F87171;")
                                                  : QStringLiteral("font-size: 11px; color: #71717A;"));
  const QString note = card.note_text();
  set_style(note_label, card.note().busy.isEmpty()
                            ? QStringLiteral("font-size: 10px; font-weight: 600; color: #F87171;")
                            : QStringLiteral("font-size: 10px; font-weight: 600; color: #A78BFA;"));
  note_label->ensurePolished();
  set_text(note_label, elide_end(note, note_label->fontMetrics(), width() - 16));
  note_label->setVisible(!note.isEmpty());
  set_text(status_badge, badge_text(status));
  set_style(status_badge, badge_style(status));
  set_text(drive_badge, badge_text(drive));
  set_style(drive_badge, badge_style(drive));
  layout()->activate();
}

namespace {

// Cards whose cover waits to be decoded, oldest first; one is served per pass
// of the event loop.
std::deque<QPointer<AlbumCard>> &pending_covers() {
  static std::deque<QPointer<AlbumCard>> cards;
  return cards;
}
bool cover_pass_scheduled = false;

void cover_pass();

void schedule_cover_pass() {
  if (cover_pass_scheduled || pending_covers().empty()) return;
  cover_pass_scheduled = true;
  QTimer::singleShot(0, QCoreApplication::instance(), &cover_pass);
}

void cover_pass() {
  cover_pass_scheduled = false;
  auto &cards = pending_covers();
  while (!cards.empty()) {
    const QPointer<AlbumCard> card = cards.front();
    cards.pop_front();
    if (!card || !card->cover_pending()) continue;
    // A card scrolled away asks again at its next paint.
    if (card->visibleRegion().isEmpty()) {
      card->release_content();
      continue;
    }
    card->load_cover();
    break;
  }
  schedule_cover_pass();
}

// One per ratio the window has been shown at.
const QPixmap &rounded_placeholder(qreal ratio) {
  static QHash<qreal, QPixmap> pixmaps;
  auto it = pixmaps.find(ratio);
  if (it == pixmaps.end()) {
    it = pixmaps.insert(ratio,
                        rounded_cover(placeholder_pixmap(AlbumCard::COVER_WIDTH, AlbumCard::COVER_HEIGHT, ratio)));
  }
  return *it;
}

}  // namespace

CardFace &card_face() {
  // Parentless, so QApplication deletes it with the other top-level widgets.
  static QPointer<CardFace> face;
  if (!face) face = new CardFace();
  return *face;
}

AlbumCard::AlbumCard(const AlbumRecord &record, OpenCallback open, DeleteCallback remove, MenuHook menu,
                     QWidget *parent)
    : QFrame(parent),
      record_(record),
      date_(record.created_at.value_or(QString())),
      open_(std::move(open)),
      remove_(std::move(remove)),
      menu_(std::move(menu)) {
  setObjectName(QStringLiteral("AlbumCard"));
  setFixedSize(CARD_WIDTH, CARD_HEIGHT);
  setCursor(Qt::PointingHandCursor);
}

QString AlbumCard::status_badge_text() const {
  return badge_text(status_badge_look(record_));
}

QString AlbumCard::drive_badge_text() const {
  return badge_text(drive_badge_look(record_, note_));
}

const QPixmap &AlbumCard::cover() const {
  const qreal ratio = devicePixelRatioF();
  if (cover_.isNull() || cover_.devicePixelRatio() != ratio) {
    cover_ = rounded_cover(get_cover_pixmap(record_.thumb.value_or(QString()), COVER_WIDTH, COVER_HEIGHT, ratio));
  }
  return cover_;
}

const QPixmap &AlbumCard::shown_cover() const {
  return cover_.isNull() ? rounded_placeholder(devicePixelRatioF()) : cover_;
}

void AlbumCard::release_content() {
  content_ = QPixmap();
  cover_ = QPixmap();
  cover_requested_ = false;
}

void AlbumCard::set_note(const AlbumNote &note) {
  if (note == note_) return;
  note_ = note;
  content_ = QPixmap();
  setToolTip(album_note_line(note_));
  update();
}

void AlbumCard::bind(const AlbumRecord &record, const AlbumNote &note) {
  record_ = record;
  note_ = note;
  setToolTip(album_note_line(note_));
  date_ = record.created_at.value_or(QString());
  release_content();
  // The hover look belonged to the card's old place; the pointer is elsewhere.
  if (hovered_) apply_style(false);
  update();
}

void AlbumCard::load_cover() {
  cover_requested_ = false;
  cover();
  content_ = QPixmap();
  update();
}

void AlbumCard::paintEvent(QPaintEvent *event) {
  QFrame::paintEvent(event);  // the border; the background is drawn before
  // The content never changes during the card's life: render it once into a
  // transparent pixmap (the hover background shows through) and reuse it.
  // Drawn in device pixels for the screen the window is on now: a move to a
  // screen of another ratio repaints the window, and the content and cover
  // are made again for it.
  const qreal dpr = devicePixelRatioF();
  const QSize size = contentsRect().size();
  if (content_.isNull() || content_.deviceIndependentSize().toSize() != size || content_.devicePixelRatio() != dpr) {
    if (!cover_.isNull() && cover_.devicePixelRatio() != dpr) cover_ = QPixmap();
    if (cover_.isNull()) {
      // Only a cached cover is taken during the paint; decoding waits.
      if (cover_cached(record_.thumb.value_or(QString()), COVER_WIDTH, COVER_HEIGHT, dpr)) {
        cover();
      } else if (!cover_requested_) {
        cover_requested_ = true;
        pending_covers().emplace_back(this);
        schedule_cover_pass();
      }
    }
    CardFace &face = card_face();
    face.show_card(*this);
    QPixmap pixmap(size * dpr);
    pixmap.setDevicePixelRatio(dpr);
    pixmap.fill(Qt::transparent);
    face.render(&pixmap, QPoint(), QRegion(), QWidget::DrawChildren);
    content_ = pixmap;
  }
  QPainter painter(this);
  painter.drawPixmap(contentsRect().topLeft(), content_);
}

void AlbumCard::apply_style(bool hovered) {
  hovered_ = hovered;
  setStyleSheet(hovered ? QStringLiteral("QFrame#AlbumCard { background: #1F1F23; border: 1px solid #3F3F46; "
                                         "border-radius: 20px; }")
                        : QStringLiteral("QFrame#AlbumCard { background: #18181B; border: 1px solid #27272A; "
                                         "border-radius: 20px; }"));
}

void AlbumCard::enterEvent(QEnterEvent *event) {
  apply_style(true);
  QFrame::enterEvent(event);
}

void AlbumCard::leaveEvent(QEvent *event) {
  apply_style(false);
  QFrame::leaveEvent(event);
}

void AlbumCard::mousePressEvent(QMouseEvent *event) {
  if (event->button() == Qt::LeftButton && open_) open_(record_);
}

void AlbumCard::contextMenuEvent(QContextMenuEvent *event) {
  if (menu_) menu_(*this, event->globalPos());
}

}  // namespace kestrin::ui
