/*
 * Checks the dashboard grid helpers as plain functions: the column count for a viewport width, the
 * month key read from an album's created_at text, the flat and grouped cell plans, the memo that
 * decides whether a rebuild can be skipped, and the two badge looks of a card. The plan tests turn
 * a GridPlan into one compact string through describe, so each expected layout reads as a single
 * line. Records come from album, which fills only id, name and created_at.
 */
#include "ui/dashboard/album_card.h"
#include "ui/dashboard/grid_layout.h"

#include <gtest/gtest.h>

using namespace kestrin;
using namespace kestrin::ui;

namespace {

// Builds a record whose name follows its id, so a card in a plan can be traced back through
// records[c.record].id.
AlbumRecord album(std::int64_t id, const char *created_at) {
  AlbumRecord r;
  r.id = id;
  r.name = QStringLiteral("Album %1").arg(id);
  r.created_at = QString::fromUtf8(created_at);
  return r;
}

TEST(GridColumns, FitCardsOf250WithSpacing18) {
  const struct {
    int viewport;
    int columns;
  } cases[] = {{0, 1}, {100, 1}, {537, 1}, {538, 2}, {805, 2}, {806, 3}, {1073, 3}, {1074, 4}, {1360, 5}};
  // The cases sit on both sides of each step: 537 gives one column and 538 two, 805 two and 806
  // three, 1073 three and 1074 four. Each extra column therefore costs 268 pixels, a 250 card plus
  // 18 spacing. A zero viewport still yields one column, never zero.
  for (const auto &c : cases) EXPECT_EQ(grid_columns(c.viewport), c.columns) << "viewport " << c.viewport;
}

TEST(MonthGroupKey, ReadsDayMonthYearTexts) {
  const struct {
    std::optional<QString> created_at;
    const char *key;
  } cases[] = {
      {QStringLiteral("05/03/2000"), "Tháng 3/2000"},
      {QStringLiteral("31/12/2024"), "Tháng 12/2024"},
      {QStringLiteral("xx/07/24"), "Tháng 7/24"},  // the day is not checked, the year is kept as stored
      {QStringLiteral("01/Mar/2000"), "Không rõ thời gian"},
      {QStringLiteral("05/03"), "Không rõ thời gian"},
      {QStringLiteral("05/03/2000/1"), "Không rõ thời gian"},
      {QStringLiteral("2000-03-05"), "Không rõ thời gian"},
      {QString(), "Không rõ thời gian"},
      {std::nullopt, "Không rõ thời gian"},
  };
  for (const auto &c : cases) {
    // The cases expect only text of three slash-separated parts with a numeric middle part to give
    // a month key. The day part is not read, and the year keeps its stored form, so "24" stays
    // "24". Anything else, including an empty string and no value at all, falls back to one shared
    // key. value_or labels a missing value as "null" in the failure message.
    EXPECT_EQ(month_group_key(c.created_at), QString::fromUtf8(c.key)) << c.created_at.value_or(QStringLiteral("null")).toStdString();
  }
}

// Compact form of a plan: "H:name:n@row" for headers, "C:id@row,col" for
// cards, "T@row,col" for the add tile, then "S@row" for the stretch.
QStringList describe(const GridPlan &plan, const std::vector<AlbumRecord> &records) {
  QStringList out;
  for (const GridCell &c : plan.cells) {
    switch (c.kind) {
      case GridCell::Kind::AddTile:
        out << QStringLiteral("T@%1,%2").arg(c.row).arg(c.column);
        break;
      case GridCell::Kind::Card:
        out << QStringLiteral("C:%1@%2,%3").arg(records[c.record].id).arg(c.row).arg(c.column);
        break;
      case GridCell::Kind::GroupHeader:
        // A header entry reads group name, group size, ":folded" when folded, then "@row" and "x"
        // with its column span, for example H:Tháng 3/2000:5:folded@2x3.
        out << QStringLiteral("H:%1:%2%3@%4x%5")
                   .arg(c.group)
                   .arg(c.group_size)
                   .arg(c.folded ? QStringLiteral(":folded") : QString())
                   .arg(c.row)
                   .arg(c.column_span);
        break;
    }
  }
  // The stretch row closes every description, so an empty plan still yields one entry.
  out << QStringLiteral("S@%1").arg(plan.stretch_row);
  return out;
}

TEST(FlatGridPlan, PlacesTheTileFirstAndCardsInOrder) {
  std::vector<AlbumRecord> records;
  for (int id = 5; id >= 1; --id) records.push_back(album(id, "01/01/2024"));
  // With the tile, the cards shift one cell right and wrap after three columns. The tile and five
  // cards fill rows 0 and 1, so the stretch goes to row 2. Without the tile, the five cards still
  // need two rows.
  EXPECT_EQ(describe(flat_grid_plan(5, 3, true), records).join(QLatin1Char(' ')),
            QStringLiteral("T@0,0 C:5@0,1 C:4@0,2 C:3@1,0 C:2@1,1 C:1@1,2 S@2"));
  EXPECT_EQ(describe(flat_grid_plan(5, 3, false), records).join(QLatin1Char(' ')),
            QStringLiteral("C:5@0,0 C:4@0,1 C:3@0,2 C:2@1,0 C:1@1,1 S@2"));
  // With no records, only the tile remains (stretch at row 1), or nothing does (stretch at row 0).
  // The empty records vector is never indexed because no Card cell appears.
  EXPECT_EQ(describe(flat_grid_plan(0, 3, true), {}).join(QLatin1Char(' ')), QStringLiteral("T@0,0 S@1"));
  EXPECT_EQ(describe(flat_grid_plan(0, 3, false), {}).join(QLatin1Char(' ')), QStringLiteral("S@0"));
}

TEST(GroupedGridPlan, HeadersSpanTheRowAndFoldedGroupsShowOnlyTheirHeader) {
  // Newest first: the February album is the newest, so February leads.
  const std::vector<AlbumRecord> records = {
      album(9, "02/02/2000"), album(8, "05/03/2000"), album(7, "04/03/2000"), album(6, "03/03/2000"),
      album(5, "02/03/2000"), album(4, "01/03/2000"), album(3, ""),         album(2, "01/02/2000"),
  };
  const struct {
    const char *name;
    QSet<QString> collapsed;
    const char *expected;
  } cases[] = {
      {"all unfolded", {},
       "H:Tháng 2/2000:2@0x3 C:9@1,0 C:2@1,1 H:Tháng 3/2000:5@2x3 C:8@3,0 C:7@3,1 C:6@3,2 C:5@4,0 C:4@4,1 "
       "H:Không rõ thời gian:1@5x3 C:3@6,0 S@8"},
      {"march folded", {QStringLiteral("Tháng 3/2000")},
       "H:Tháng 2/2000:2@0x3 C:9@1,0 C:2@1,1 H:Tháng 3/2000:5:folded@2x3 H:Không rõ thời gian:1@3x3 C:3@4,0 "
       "S@6"},
      {"unknown name folded", {QStringLiteral("Tháng 1/2000")},
       "H:Tháng 2/2000:2@0x3 C:9@1,0 C:2@1,1 H:Tháng 3/2000:5@2x3 C:8@3,0 C:7@3,1 C:6@3,2 C:5@4,0 C:4@4,1 "
       "H:Không rõ thời gian:1@5x3 C:3@6,0 S@8"},
  };
  // Unfolded, each header takes a whole row (span 3) and its cards start on the next. February's
  // two cards are on row 1, March's five on rows 3 and 4, and the fallback group's one card on row
  // 6. Folding March drops its two card rows and moves the next header from row 5 to row 3. Cards
  // keep the records' order within a group. A collapsed name that matches no group changes
  // nothing.
  for (const auto &c : cases) {
    EXPECT_EQ(describe(grouped_grid_plan(records, 3, c.collapsed), records).join(QLatin1Char(' ')),
              QString::fromUtf8(c.expected))
        << c.name;
  }
}

TEST(GridMemo, SkipsARebuildOnlyWhenEverythingMatches) {
  const std::vector<AlbumRecord> rows = {album(1, "01/01/2024")};
  std::vector<AlbumRecord> recounted = rows;
  recounted[0].count = 3;
  GridMemo memo;
  // An empty memo never reports unchanged, not even for an empty record list.
  EXPECT_FALSE(memo.unchanged({}, 3, std::nullopt, QString())) << "nothing drawn yet";
  memo.store(rows, 3, std::nullopt, QStringLiteral("an"));
  const struct {
    const char *name;
    std::vector<AlbumRecord> rows;
    int columns;
    std::optional<int> status;
    QString keyword;
    bool unchanged;
  } cases[] = {
      {"same", rows, 3, std::nullopt, QStringLiteral("an"), true},
      {"a value of a record", recounted, 3, std::nullopt, QStringLiteral("an"), false},
      {"fewer records", {}, 3, std::nullopt, QStringLiteral("an"), false},
      {"columns", rows, 4, std::nullopt, QStringLiteral("an"), false},
      {"status", rows, 3, 0, QStringLiteral("an"), false},
      {"keyword", rows, 3, std::nullopt, QStringLiteral("a"), false},
  };
  // Each case changes one input from what was stored: a count inside a record, fewer records, the
  // column count, a status filter of 0 against none, or the keyword "a" against "an". Only the
  // identical set reports unchanged.
  for (const auto &c : cases) EXPECT_EQ(memo.unchanged(c.rows, c.columns, c.status, c.keyword), c.unchanged) << c.name;
  // After clear, the very inputs that matched before call for a rebuild again.
  memo.clear();
  EXPECT_FALSE(memo.unchanged(rows, 3, std::nullopt, QStringLiteral("an"))) << "after a forced reload";
}

TEST(AlbumCardBadges, FollowStatusAndDriveFlags) {
  const struct {
    std::optional<std::int64_t> paid, original, final_uploaded;
    const char *status_text, *status_color, *drive_text, *drive_color;
  } cases[] = {
      {0, 0, 0, "Đang hậu kỳ", "#FBBF24", "☁ Chưa up Drive", "#A1A1AA"},
      {std::nullopt, std::nullopt, 1, "Đang hậu kỳ", "#FBBF24", "☁ Chưa up Drive", "#A1A1AA"},
      {1, 1, 0, "Đã hoàn thiện", "#34D399", "☁ Đã up ảnh gốc", "#60A5FA"},
      {2, 1, std::nullopt, "Đã hoàn thiện", "#34D399", "☁ Đã up ảnh gốc", "#60A5FA"},
      {1, 1, 1, "Đã hoàn thiện", "#34D399", "☁ Đã up tất cả", "#A78BFA"},
  };
  // Paid and the original flag are set together in these cases, and the status badge switches only
  // where both are set. Any value other than 0 counts as set, as paid = 2 shows. The final flag
  // alone leaves both badges at their first look. The last Drive look needs both Drive flags.
  for (const auto &c : cases) {
    AlbumRecord r;
    r.paid = c.paid;
    r.drive_original_uploaded = c.original;
    r.drive_final_uploaded = c.final_uploaded;
    EXPECT_EQ(status_badge_look(r).text, QString::fromUtf8(c.status_text));
    EXPECT_STREQ(status_badge_look(r).color, c.status_color);
    EXPECT_EQ(drive_badge_look(r).text, QString::fromUtf8(c.drive_text));
    EXPECT_STREQ(drive_badge_look(r).color, c.drive_color);
  }
}

}  // namespace
