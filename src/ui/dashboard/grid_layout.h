#pragma once

#include "core/catalog/album_record.h"

#include <QSet>
#include <QString>

#include <cstddef>
#include <optional>
#include <vector>

// The album grid's rules that need no widgets: how many columns fit, which
// month an album belongs to, where every tile, header and card goes, and when
// a rebuild can be skipped.
namespace kestrin::ui {

inline constexpr int CARD_WIDTH = 250;
inline constexpr int CARD_HEIGHT = 280;
inline constexpr int GRID_SPACING = 18;

// Columns for a scroll viewport of the given width: the viewport minus 20 px
// of margins, and one spacing less than there are cards.
int grid_columns(int viewport_width, int spacing = GRID_SPACING);

// "Tháng {month}/{year}" from a day/month/year text, else "Không rõ thời gian".
QString month_group_key(const std::optional<QString> &created_at);

struct AlbumGroup {
  QString name;
  std::vector<std::size_t> records;  // indexes into the record list, list order
};

// Groups in the order of their first record; records keep the list order.
std::vector<AlbumGroup> group_albums(const std::vector<AlbumRecord> &records);

// One widget's place in the grid layout.
struct GridCell {
  enum class Kind { AddTile, Card, GroupHeader };
  Kind kind = Kind::Card;
  int row = 0;
  int column = 0;
  int column_span = 1;
  std::size_t record = 0;  // Card: index into the record list
  QString group;           // GroupHeader: the group's name
  std::size_t group_size = 0;
  bool folded = false;
};

struct GridPlan {
  std::vector<GridCell> cells;
  int stretch_row = 0;  // gets stretch factor 1 so the rows stay at the top
};

// The flat grid: the add tile first when asked for, then the cards in order.
GridPlan flat_grid_plan(std::size_t record_count, int columns, bool with_add_tile);

// The grouped grid: a header spanning every column per group, then its cards
// unless the group is folded.
GridPlan grouped_grid_plan(const std::vector<AlbumRecord> &records, int columns, const QSet<QString> &collapsed);

// What the grid drew last; all empty before the first build and after a
// forced reload.
struct GridMemo {
  std::optional<std::vector<AlbumRecord>> _cached_rows;
  std::optional<std::optional<int>> _last_status;
  std::optional<int> _last_columns;
  std::optional<QString> _last_keyword;

  // True when a load with these values would draw exactly the same grid.
  bool unchanged(const std::vector<AlbumRecord> &rows, int columns, std::optional<int> status,
                 const QString &keyword) const;
  void store(const std::vector<AlbumRecord> &rows, int columns, std::optional<int> status, const QString &keyword);
  void clear();
};

}  // namespace kestrin::ui
