#pragma once

#include "core/catalog/album_record.h"
#include "core/catalog/db_manager.h"
#include "ui/shell/window_state.h"

#include <QObject>
#include <QString>

#include <optional>
#include <vector>

class QGridLayout;
class QScrollArea;

namespace kestrin::ui {

// The dashboard's album grid: loading, the cards, the filters and the month
// grouping. The main window owns it and forwards its handlers here.
class AlbumGrid final : public QObject {
  Q_OBJECT
  Q_DISABLE_COPY_MOVE(AlbumGrid)

 public:
  AlbumGrid(DBManager &db, WindowState &state, QScrollArea *scroll, QGridLayout *grid, QObject *parent = nullptr);

  // Rebuilds the grid whatever it drew last.
  void force_reload_albums();
  void on_search(const QString &text);
  void on_album_grouping_changed(bool enabled);

  // What the grid drew last.
  std::optional<std::vector<AlbumRecord>> _cached_rows;
  std::optional<std::optional<int>> _last_status;
  std::optional<int> _last_columns;
  std::optional<QString> _last_keyword;

 Q_SIGNALS:
  // Emitted after every (forced) reload, for the window's tests and hooks.
  void reloaded();

 private:
  DBManager &db_;
  WindowState &state_;
  QScrollArea *scroll_;
  QGridLayout *grid_;
};

}  // namespace kestrin::ui
