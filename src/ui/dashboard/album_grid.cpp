#include "ui/dashboard/album_grid.h"

#include "core/paths/app_paths.h"
#include "core/photos/album_scan.h"
#include "ui/dashboard/add_album_tile.h"
#include "ui/dashboard/album_creation.h"
#include "ui/shell/theme.h"

#include <QGridLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStringList>
#include <QTimer>

#include <cstdio>
#include <exception>

namespace kestrin::ui {

namespace {

const QString GROUP_HEADER_STYLE = QStringLiteral(
    "QPushButton { background: rgba(255, 255, 255, 0.04); color: #FAFAFA; font-size: 14px; font-weight: 800; "
    "text-align: left; padding: 8px 12px; border-radius: 8px; border: none; "
    "border-left: 3px solid qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #FBCFE8, stop:0.2 #FDE047, "
    "stop:0.4 #A7F3D0, stop:0.6 #BAE6FD, stop:0.8 #C4B5FD, stop:1 #F9A8D4); }"
    "QPushButton:hover { background: rgba(255, 255, 255, 0.04); border-radius: 8px; }"
    "QPushButton:checked { background: rgba(255, 255, 255, 0.06); border-radius: 8px; }");

}  // namespace

AlbumGrid::AlbumGrid(DBManager &db, WindowState &state, QScrollArea *scroll, QGridLayout *grid, QLineEdit *search,
                     QObject *parent)
    : QObject(parent), db_(db), state_(state), scroll_(scroll), grid_(grid), search_(search) {
  release_timer_ = new QTimer(this);
  release_timer_->setSingleShot(true);
  release_timer_->setInterval(RELEASE_DELAY_MS);
  connect(release_timer_, &QTimer::timeout, this, &AlbumGrid::release_offscreen_cards);
  // At most one pass per interval, also while a scroll goes on.
  connect(scroll_->verticalScrollBar(), &QScrollBar::valueChanged, release_timer_, [this] {
    if (!release_timer_->isActive()) release_timer_->start();
  });
}

void AlbumGrid::release_offscreen_cards() {
  QWidget *container = scroll_->widget();
  // The container's part under the viewport, and a row more on each side so a
  // small scroll back does not render again.
  const int row = CARD_HEIGHT + grid_->spacing();
  const QRect kept = QRect(-container->pos(), scroll_->viewport()->size()).adjusted(0, -row, 0, row);
  for (int i = 0; i < grid_->count(); ++i) {
    auto *card = qobject_cast<AlbumCard *>(grid_->itemAt(i)->widget());
    if (card && card->has_content() && !card->geometry().intersects(kept)) card->release_content();
  }
}

int AlbumGrid::current_columns() const { return grid_columns(scroll_->viewport()->width(), grid_->spacing()); }

void AlbumGrid::refresh_final_status() { kestrin::refresh_final_status(db_, &recount_cache_); }

void AlbumGrid::load_albums(std::optional<int> status, const QString &keyword) {
  std::vector<AlbumRecord> records;
  try {
    try {
      refresh_final_status();
    } catch (const std::exception &e) {
      // A read-only data folder, a full disk or another program's lock: the
      // grid still shows the catalog as read; the counts are written again at
      // the next load.
      Q_EMIT status_message(COUNT_SAVE_FAILED_TEXT.arg(QString::fromUtf8(e.what())));
    }
    records = db_.get_all(status, keyword);
  } catch (const std::exception &e) {
    // A load runs from timers and keystrokes: report and keep the grid as it is.
    std::printf("Lỗi tải album: %s\n", e.what());
    std::fflush(stdout);
    return;
  }
  const int columns = current_columns();
  if (memo.unchanged(records, columns, status, keyword)) return;
  memo.store(records, columns, status, keyword);

  // Built while hidden: the cards are then shown, polished and laid out in
  // one pass instead of one queued show per card. isHidden(), not
  // isVisible(): a reload while the page or the window is hidden (detail
  // page, a start in the tray) must not hide the container for good.
  QWidget *container = scroll_->widget();
  const bool was_hidden = container->isHidden();
  container->setVisible(false);
  clear_grid();
  if (state_.group_album_by_time && state_.current_status_filter) {
    load_albums_grouped(records);
  } else {
    const bool with_tile = !state_.current_status_filter && keyword.isEmpty();
    build(flat_grid_plan(records.size(), columns, with_tile), records);
  }
  container->setVisible(!was_hidden);
  Q_EMIT reloaded();
}

void AlbumGrid::load_albums_grouped(const std::vector<AlbumRecord> &records) {
  build(grouped_grid_plan(records, current_columns(), state_.collapsed_groups), records);
}

void AlbumGrid::build(const GridPlan &plan, const std::vector<AlbumRecord> &records) {
  QWidget *container = scroll_->widget();
  for (const GridCell &cell : plan.cells) {
    switch (cell.kind) {
      case GridCell::Kind::AddTile: {
        auto *tile = new AddAlbumTile(container);
        connect(tile, &AddAlbumTile::pressed, this, &AlbumGrid::add_logic);
        grid_->addWidget(tile, cell.row, cell.column);
        break;
      }
      case GridCell::Kind::Card:
        grid_->addWidget(new AlbumCard(records[cell.record], actions_.open, actions_.remove, actions_.menu, container),
                         cell.row, cell.column);
        break;
      case GridCell::Kind::GroupHeader:
        grid_->addWidget(make_group_header(cell), cell.row, 0, 1, cell.column_span);
        break;
    }
  }
  grid_->setRowStretch(plan.stretch_row, 1);

  // Lay the new widgets out before the container shows them. Shown first,
  // they would wait for the scroll area to grow the container, meanwhile all
  // squeezed onto a few rows of its old height: every card would be painted,
  // and tens of thousands of overlapping siblings overflow Qt's recursive
  // painting of siblings.
  for (int i = 0; i < grid_->count(); ++i) grid_->itemAt(i)->widget()->setVisible(true);
  container->resize(
      QSize(scroll_->viewport()->width(), scroll_->viewport()->height()).expandedTo(container->minimumSizeHint()));
  grid_->activate();
}

QPushButton *AlbumGrid::make_group_header(const GridCell &cell) {
  auto *header = new QPushButton(QStringLiteral("%1 • %2 Album").arg(cell.group).arg(cell.group_size),
                                 scroll_->widget());
  const QString icon = resource_path(cell.folded ? QStringLiteral("./images/next.png")
                                                 : QStringLiteral("./images/down.png"));
  header->setIcon(get_tinted_icon(icon, QStringLiteral("#FAFAFA")));
  header->setIconSize(QSize(18, 18));
  header->setCheckable(true);
  header->setChecked(!cell.folded);
  header->setCursor(Qt::PointingHandCursor);
  header->setStyleSheet(GROUP_HEADER_STYLE);
  connect(header, &QPushButton::clicked, this, [this, name = cell.group] { toggle_album_group(name); });
  return header;
}

void AlbumGrid::clear_grid() {
  while (QLayoutItem *item = grid_->takeAt(0)) {
    if (QWidget *widget = item->widget()) {
      widget->hide();
      widget->deleteLater();
    }
    delete item;
  }
  // Stretch factors outlive the items; a stale one inside a shorter or longer
  // grid would open a gap between card rows.
  for (int row = 0; row < grid_->rowCount(); ++row) grid_->setRowStretch(row, 0);
}

void AlbumGrid::force_reload_albums() {
  memo.clear();
  load_albums(state_.current_status_filter, search_ ? search_->text().trimmed() : QString());
}

void AlbumGrid::on_search(const QString &text) { load_albums(state_.current_status_filter, text.trimmed()); }

void AlbumGrid::on_album_grouping_changed(bool enabled) {
  state_.group_album_by_time = enabled;
  save_ui_settings();
  force_reload_albums();
}

void AlbumGrid::toggle_album_group(const QString &name) {
  if (!state_.collapsed_groups.remove(name)) state_.collapsed_groups.insert(name);
  save_ui_settings();
  force_reload_albums();
}

void AlbumGrid::save_ui_settings() {
  QStringList names(state_.collapsed_groups.begin(), state_.collapsed_groups.end());
  // A set has no order; sorting keeps the stored text stable between runs.
  names.sort();
  try {
    db_.set_app_setting(QStringLiteral("group_album_by_time"),
                        state_.group_album_by_time ? QStringLiteral("1") : QStringLiteral("0"));
    db_.set_app_setting(QStringLiteral("collapsed_groups"), names.join(QLatin1Char('|')));
  } catch (const std::exception &e) {
    std::printf("Lỗi lưu cài đặt: %s\n", e.what());
    std::fflush(stdout);
  }
}

void AlbumGrid::add_logic() {
  if (kestrin::ui::add_logic(scroll_->window(), db_)) load_albums(std::nullopt, QString());
}

}  // namespace kestrin::ui
