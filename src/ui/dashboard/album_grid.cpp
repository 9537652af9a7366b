#include "ui/dashboard/album_grid.h"

#include <QGridLayout>
#include <QScrollArea>

namespace kestrin::ui {

AlbumGrid::AlbumGrid(DBManager &db, WindowState &state, QScrollArea *scroll, QGridLayout *grid, QObject *parent)
    : QObject(parent), db_(db), state_(state), scroll_(scroll), grid_(grid) {}

void AlbumGrid::force_reload_albums() {
  _cached_rows.reset();
  _last_status.reset();
  _last_columns.reset();
  _last_keyword.reset();
  Q_EMIT reloaded();
}

void AlbumGrid::on_search(const QString &text) { Q_UNUSED(text); }

void AlbumGrid::on_album_grouping_changed(bool enabled) { state_.group_album_by_time = enabled; }

}  // namespace kestrin::ui
