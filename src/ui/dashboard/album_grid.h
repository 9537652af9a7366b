#pragma once

#include "core/catalog/album_record.h"
#include "core/catalog/db_manager.h"
#include "core/photos/album_scan.h"
#include "ui/dashboard/album_card.h"
#include "ui/dashboard/grid_layout.h"
#include "ui/shell/window_state.h"

#include <QObject>
#include <QString>

#include <optional>
#include <vector>

class QGridLayout;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QTimer;

namespace kestrin::ui {

// What a card does when clicked, deleted or right-clicked; filled in by the
// areas that own those actions. An empty function does nothing.
struct CardActions {
  AlbumCard::OpenCallback open;
  AlbumCard::DeleteCallback remove;
  AlbumCard::MenuHook menu;
};

// The dashboard's album grid: loading, the cards, the filters and the month
// grouping. The main window owns it and forwards its handlers here.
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

  // Drops the rendered content of cards scrolled away from the viewport;
  // runs every RELEASE_DELAY_MS while the grid scrolls.
  void release_offscreen_cards();
  static constexpr int RELEASE_DELAY_MS = 100;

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

  DBManager &db_;
  WindowState &state_;
  QScrollArea *scroll_;
  QGridLayout *grid_;
  QLineEdit *search_;
  CardActions actions_;
  RecountCache recount_cache_;
  QTimer *release_timer_ = nullptr;
};

}  // namespace kestrin::ui
