/*
 * Pure layout arithmetic for the album grid, with no widgets involved. grid_columns turns a
 * viewport width into a column count. month_group_key and group_albums sort records into month
 * groups. The two plan builders place cells by row and column: the flat one takes record indexes
 * only, while the grouped one puts a header row above each group and skips the cards of folded
 * groups. GridMemo remembers the last build's inputs so a caller can skip a rebuild whose inputs
 * match.
 */
#include "ui/dashboard/grid_layout.h"

#include <QHash>
#include <QStringList>

#include <algorithm>

namespace kestrin::ui {

int grid_columns(int viewport_width, int spacing) {
  const int usable = viewport_width - 20;
  // Adding one spacing lets n cards need n×(CARD_WIDTH+spacing) in total; at width 1000 that is
  // 998 / 268 = 3 columns (786 px used, while 4 would need 1054).
  const int numerator = usable + spacing;
  // Floor division, so a tiny or zero-width viewport still gives one column.
  const int columns = numerator >= 0 ? numerator / (CARD_WIDTH + spacing) : -1;
  return std::max(1, columns);
}

QString month_group_key(const std::optional<QString> &created_at) {
  if (created_at) {
    const QStringList parts = created_at->split(QLatin1Char('/'));
    if (parts.size() == 3) {
      bool ok = false;
      // toInt drops a leading zero, so "12/03/2024" gives the key with month 3 and year "2024";
      // the year part is used as written, without trimming or checking.
      const int month = parts[1].trimmed().toInt(&ok);
      if (ok) return QStringLiteral("Tháng %1/%2").arg(month).arg(parts[2]);
    }
  }
  return QStringLiteral("Không rõ thời gian");
}

std::vector<AlbumGroup> group_albums(const std::vector<AlbumRecord> &records) {
  std::vector<AlbumGroup> groups;
  QHash<QString, std::size_t> index_of;
  for (std::size_t i = 0; i < records.size(); ++i) {
    const QString key = month_group_key(records[i].created_at);
    auto it = index_of.find(key);
    if (it == index_of.end()) {
      // index_of maps a key to its slot in groups, so a later record of an earlier month joins
      // that group instead of opening a new one.
      it = index_of.insert(key, groups.size());
      groups.push_back({key, {}});
    }
    groups[*it].records.push_back(i);
  }
  return groups;
}

GridPlan flat_grid_plan(std::size_t record_count, int columns, bool with_add_tile) {
  GridPlan plan;
  int last_row = -1;
  // columns must be positive for the division; grid_columns never returns less than 1.
  const auto place = [&](GridCell cell, int position) {
    cell.row = position / columns;
    cell.column = position % columns;
    last_row = std::max(last_row, cell.row);
    plan.cells.push_back(std::move(cell));
  };
  // The add tile takes position 0, which shifts every card by one: with 4 columns, record 3 lands
  // at row 1, column 0.
  const int offset = with_add_tile ? 1 : 0;
  if (with_add_tile) {
    GridCell tile;
    tile.kind = GridCell::Kind::AddTile;
    place(std::move(tile), 0);
  }
  for (std::size_t i = 0; i < record_count; ++i) {
    GridCell cell;
    cell.record = i;
    place(std::move(cell), static_cast<int>(i) + offset);
  }
  // With no cells at all last_row stays -1, so the stretch row is row 0.
  plan.stretch_row = last_row + 1;
  return plan;
}

GridPlan grouped_grid_plan(const std::vector<AlbumRecord> &records, int columns, const QSet<QString> &collapsed) {
  GridPlan plan;
  int row = 0;
  for (const AlbumGroup &group : group_albums(records)) {
    GridCell header;
    header.kind = GridCell::Kind::GroupHeader;
    header.row = row;
    header.column_span = columns;
    header.group = group.name;
    header.group_size = group.records.size();
    header.folded = collapsed.contains(group.name);
    plan.cells.push_back(header);
    ++row;
    // A folded header still takes its row; only its cards are left out.
    if (header.folded) continue;
    const int n = static_cast<int>(group.records.size());
    for (int i = 0; i < n; ++i) {
      GridCell cell;
      cell.row = row + i / columns;
      cell.column = i % columns;
      cell.record = group.records[static_cast<std::size_t>(i)];
      plan.cells.push_back(std::move(cell));
    }
    // Ceiling division: 5 records in 3 columns take 2 rows.
    row += (n + columns - 1) / columns;
  }
  // One row below the next free one, as the flat grid's is one below its last.
  plan.stretch_row = row + 1;
  return plan;
}

bool GridMemo::unchanged(const std::vector<AlbumRecord> &rows, int columns, std::optional<int> status,
                         const QString &keyword) const {
  // Every field must have been stored, so the first load after construction or clear() always
  // rebuilds; the nested optional status tells a stored "no filter" apart from nothing stored.
  return _cached_rows && _last_columns && _last_status && _last_keyword && *_cached_rows == rows &&
         *_last_columns == columns && *_last_status == status && *_last_keyword == keyword;
}

void GridMemo::store(const std::vector<AlbumRecord> &rows, int columns, std::optional<int> status,
                     const QString &keyword) {
  _cached_rows = rows;
  _last_columns = columns;
  _last_status = status;
  _last_keyword = keyword;
}

void GridMemo::clear() {
  _cached_rows.reset();
  _last_status.reset();
  _last_columns.reset();
  _last_keyword.reset();
}

}  // namespace kestrin::ui
