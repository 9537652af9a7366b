#pragma once

#include "core/catalog/album_record.h"
#include "core/catalog/db_manager.h"
#include "core/photos/album_scan.h"
#include "ui/dashboard/album_card.h"
#include "ui/dashboard/grid_layout.h"
#include "ui/shell/window_state.h"

#include <QHash>
#include <QObject>
#include <QString>

#include <cstddef>
#include <optional>
#include <vector>

class QGridLayout;
class QLineEdit;
class QPushButton;
class QScrollArea;

namespace kestrin::ui {

class CardSlot;

// What a card does when clicked, deleted or right-clicked; filled in by the
// areas that own those actions. An empty function does nothing.
struct CardActions {
  AlbumCard::OpenCallback open;
  AlbumCard::DeleteCallback remove;
  AlbumCard::MenuHook menu;
};

// The dashboard's album grid: loading, the cards, the filters and the month
// grouping. The main window owns it and forwards its handlers here.
//
// Every album holds its cell in the grid layout as a light item (CardSlot)
// placed by the grid's rules; card widgets exist only for the rows on screen
// and one row more on each side, and are handed from albums scrolled away to
// albums scrolled in. A catalog of tens of thousands of albums so costs a
// record and a layout item per album, and a few dozen widgets.
class AlbumGrid final : public QObject {
  Q_OBJECT
  Q_DISABLE_COPY_MOVE(AlbumGrid)

 public:
  // On the status line when the recount could not be stored; {1} is the cause.
  static inline const QString COUNT_SAVE_FAILED_TEXT =
      QStringLiteral("Không lưu được số ảnh của album, sẽ thử lại ở lần tải sau: %1");

  AlbumGrid(DBManager &db, WindowState &state, QScrollArea *scroll, QGridLayout *grid, QLineEdit *search,
            QObject *parent = nullptr);

  void set_card_actions(CardActions actions) { actions_ = std::move(actions); }

  // Recount, list, and rebuild unless nothing changed since the last build.
  void load_albums(std::optional<int> status = std::nullopt, const QString &keyword = QString());
  void load_albums_grouped(const std::vector<AlbumRecord> &records);
  // Rebuilds the grid whatever it drew last.
  void force_reload_albums();
  void on_search(const QString &text);
  void on_album_grouping_changed(bool enabled);
  void toggle_album_group(const QString &name);
  void save_ui_settings();
  void refresh_final_status();
  // Removes every widget; their deletion waits for the event loop, since a
  // rebuild can start inside a handler of a card it removes.
  void clear_grid();
  // The add-album tile's action: create an album, then show all albums.
  void add_logic();

  int current_columns() const;

  // The albums of the grid, whether a card shows them now or not.
  std::size_t card_count() const { return slots_.size(); }
  // The card of the grid's index-th album (grid order), scrolled into view
  // first when it has none; null past the end.
  AlbumCard *card_at(std::size_t index);
  // The cards that exist now, in grid order: those near the viewport.
  QList<AlbumCard *> cards() const;

  // What the album's card says beyond its record (see AlbumNote).
  AlbumNote note_of(std::int64_t aid) const;
  // Shows `text` on the album's card while an action runs on it; an empty
  // text ends it. Kept across reloads until ended.
  void set_album_busy(std::int64_t aid, const QString &text);
  // The cards take the albums changed since their upload as last found.
  void apply_changed_albums();

  // What the grid drew last (_cached_rows, _last_status, _last_columns,
  // _last_keyword).
  GridMemo memo;

 Q_SIGNALS:
  // Emitted after every load that rebuilt the grid.
  void reloaded();
  // A short message for the window's status line.
  void status_message(const QString &text);

 private:
  void build(const GridPlan &plan, const std::vector<AlbumRecord> &records);
  QPushButton *make_group_header(const GridCell &cell);
  int header_width(int container_width) const;
  bool eventFilter(QObject *watched, QEvent *event) override;
  // Gives a card to every album near the viewport, taking them from albums
  // that left it.
  void place_cards();
  // The notes of the listed albums: missing folders, photos that cannot be
  // sent (checked again, so fixed ones drop out), unfinished uploads.
  void refresh_notes(const std::vector<AlbumRecord> &records);
  void apply_notes();

  DBManager &db_;
  WindowState &state_;
  QScrollArea *scroll_;
  QGridLayout *grid_;
  QLineEdit *search_;
  CardActions actions_;
  RecountCache recount_cache_;
  std::vector<AlbumRecord> records_;  // of the last build
  std::vector<CardSlot *> slots_;     // owned by the layout; grid order
  std::size_t placed_begin_ = 0;      // slots [begin, end) hold a card
  std::size_t placed_end_ = 0;
  std::vector<AlbumCard *> spare_;    // hidden, showing no album
  std::vector<QPushButton *> headers_;
  int headers_span_ = -1;  // the headers' width, -1 for the container's
  QHash<std::int64_t, AlbumNote> notes_;
  QHash<std::int64_t, QString> busy_;
};

}  // namespace kestrin::ui
