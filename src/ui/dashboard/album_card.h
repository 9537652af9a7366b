#pragma once

#include "core/catalog/album_record.h"
#include "core/upload/upload_changes.h"

#include <QFrame>
#include <QPixmap>
#include <QString>

#include <cstdint>
#include <functional>

class QLabel;

namespace kestrin::ui {

// The look of one badge under a card.
struct BadgeLook {
  QString text;
  const char *color;
  const char *background;
  const char *border;
};
// What a card says beyond its record, found when the grid loads (and, for
// `busy`, while an action runs on the album).
struct AlbumNote {
  bool folder_missing = false;     // the album folder is gone
  QString unsendable;              // "1 ảnh rỗng, 1 ảnh không đọc được", or empty
  bool upload_unfinished = false;  // an upload was cut short and not taken up
  QString busy;                    // the action under way, or empty
  AlbumChange changed;             // photos changed since the last upload: not fully on Drive
  bool operator==(const AlbumNote &) const = default;
};

BadgeLook status_badge_look(const AlbumRecord &record);
BadgeLook drive_badge_look(const AlbumRecord &record, const AlbumNote &note = {});

// "{count} ảnh  •  {date}"; "Thư mục album không còn  •  {date}" when the
// folder is gone, where the count would read 0.
QString album_sub_line(const AlbumRecord &record, const AlbumNote &note = {});
// The line under it: the action under way, else the photos that cannot be
// sent; empty for none.
QString album_note_line(const AlbumNote &note);

// The cover drawn through a rounded clip (radius 10 px) onto a transparent
// pixmap of its own size.
QPixmap rounded_cover(const QPixmap &cover);

class AlbumCard;

// The widgets a card's content is drawn with: one hidden set shared by every
// card, filled in with a card's values and rendered into it at each paint, so
// a grid of hundreds of cards holds one widget per card and draws the labels
// exactly as labels.
class CardFace final : public QWidget {
  Q_OBJECT
  Q_DISABLE_COPY_MOVE(CardFace)

 public:
  CardFace();
  void show_card(const AlbumCard &card);

  QLabel *cover_label = nullptr;
  QLabel *title_label = nullptr;
  QLabel *sub_label = nullptr;
  QLabel *note_label = nullptr;
  QLabel *status_badge = nullptr;
  QLabel *drive_badge = nullptr;
};

// The shared face, made on first use (GUI thread only).
CardFace &card_face();

// One album of the grid: a single framed widget whose background, border and
// hover look come from the style, its content painted through CardFace. It
// keeps a snapshot of the record it shows, taken when the grid was built, and
// is destroyed (deferred) at the next rebuild of the grid.
//
// The grid makes cards only for the rows near its viewport and hands a card
// scrolled away to an album scrolling in (bind). A card costs little until
// it is painted: its content and rounded cover are made at its first paint
// and dropped again when it shows another album. A cover not yet in
// COVER_CACHE is decoded after the paint, one card per pass of the event
// loop and only while the card is still on screen, so the grid shows at
// once, with the placeholder, and fills in.
class AlbumCard final : public QFrame {
  Q_OBJECT
  Q_DISABLE_COPY_MOVE(AlbumCard)

 public:
  using OpenCallback = std::function<void(const AlbumRecord &)>;
  using DeleteCallback = std::function<void(std::int64_t aid)>;
  // The card's right-click menu, built elsewhere; it gets the card and the
  // global position of the click.
  using MenuHook = std::function<void(AlbumCard &, const QPoint &global_pos)>;

  static constexpr int COVER_WIDTH = 230;
  static constexpr int COVER_HEIGHT = 150;

  AlbumCard(const AlbumRecord &record, OpenCallback open, DeleteCallback remove, MenuHook menu = {},
            QWidget *parent = nullptr);

  const AlbumRecord &record() const { return record_; }
  // Shows another album: its content is made again at the next paint.
  void bind(const AlbumRecord &record, const AlbumNote &note = {});
  const AlbumNote &note() const { return note_; }
  void set_note(const AlbumNote &note);
  std::int64_t aid() const { return record_.id; }
  const QString &date() const { return date_; }
  const DeleteCallback &delete_callback() const { return remove_; }

  void apply_style(bool hovered);

  // What the card shows; the badge texts carry their padding spaces.
  QString title_text() const { return record_.name.value_or(QString()); }
  QString sub_text() const { return album_sub_line(record_, note_); }
  QString note_text() const { return album_note_line(note_); }
  QString status_badge_text() const;
  QString drive_badge_text() const;
  // The rounded cover, decoded when COVER_CACHE lacks it.
  const QPixmap &cover() const;
  // The cover as painted now: the rounded placeholder while it is pending.
  const QPixmap &shown_cover() const;

  // Whether the card holds its rendered content; dropping it frees the
  // content and the rounded cover until the next paint.
  bool has_content() const { return !content_.isNull(); }
  void release_content();
  // A pending cover is made and the card repainted.
  bool cover_pending() const { return cover_requested_; }
  void load_cover();

 protected:
  void paintEvent(QPaintEvent *event) override;
  void enterEvent(QEnterEvent *event) override;
  void leaveEvent(QEvent *event) override;
  void mousePressEvent(QMouseEvent *event) override;
  void contextMenuEvent(QContextMenuEvent *event) override;

 private:
  QPixmap content_;
  AlbumRecord record_;
  AlbumNote note_;
  QString date_;
  OpenCallback open_;
  DeleteCallback remove_;
  MenuHook menu_;
  mutable QPixmap cover_;
  bool cover_requested_ = false;
  bool hovered_ = false;
};

}  // namespace kestrin::ui
