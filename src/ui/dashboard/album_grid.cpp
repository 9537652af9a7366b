#include "ui/dashboard/album_grid.h"

#include "core/paths/app_paths.h"
#include "core/photos/album_scan.h"
#include "core/photos/sendable_photos.h"
#include "ui/dashboard/add_album_tile.h"
#include "ui/dashboard/album_creation.h"
#include "ui/shell/theme.h"

#include <QEvent>
#include <QFileInfo>
#include <QGridLayout>
#include <QLayoutItem>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStringList>

#include <algorithm>
#include <cstdio>
#include <exception>

namespace kestrin::ui {

// An album's cell in the grid: where its card stands, holding the card while
// one shows the album.
class CardSlot final : public QLayoutItem {
 public:
  explicit CardSlot(std::size_t record) : record_(record) {}

  QSize sizeHint() const override { return {CARD_WIDTH, CARD_HEIGHT}; }
  QSize minimumSize() const override { return sizeHint(); }
  QSize maximumSize() const override { return sizeHint(); }
  Qt::Orientations expandingDirections() const override { return {}; }
  // Never empty: the cell keeps its place with or without a card.
  bool isEmpty() const override { return false; }
  // At the cell's top left, as a fixed-size widget is placed.
  void setGeometry(const QRect &rect) override {
    rect_ = QRect(rect.topLeft(), sizeHint());
    if (card_) card_->setGeometry(rect_);
  }
  QRect geometry() const override { return rect_; }
  QWidget *widget() const override { return card_; }

  std::size_t record() const { return record_; }
  AlbumCard *card() const { return card_; }
  void set_card(AlbumCard *card) {
    card_ = card;
    if (card_) card_->setGeometry(rect_);
  }

 private:
  std::size_t record_;
  QRect rect_;
  AlbumCard *card_ = nullptr;
};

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
  // The grid records every cell (row, column, span, the stretch row) but
  // does not place them: a layout caps its height at 524,287 px, about 1,750
  // rows, and squeezes a larger catalog's rows onto each other.
  grid_->setEnabled(false);
  // Scrolling moves the container; a resize of either brings other rows in.
  scroll_->widget()->installEventFilter(this);
  scroll_->viewport()->installEventFilter(this);
  // The layout owns the slots and goes, with the cards, before this object
  // when the window is destroyed.
  connect(grid_, &QObject::destroyed, this, [this] {
    slots_.clear();
    placed_begin_ = placed_end_ = 0;
    spare_.clear();
    headers_.clear();
  });
}

bool AlbumGrid::eventFilter(QObject *watched, QEvent *event) {
  // Nothing to place once the scroll area has lost its container (the
  // window is going).
  if (scroll_->widget() == nullptr) return QObject::eventFilter(watched, event);
  switch (event->type()) {
    case QEvent::Resize:
      if (watched == scroll_->widget()) {
        const int width = scroll_->widget()->width();
        for (QPushButton *header : headers_) header->resize(header_width(width), header->height());
      }
      place_cards();
      break;
    case QEvent::Move:
    case QEvent::Show:
      place_cards();
      break;
    default:
      break;
  }
  return QObject::eventFilter(watched, event);
}

void AlbumGrid::place_cards() {
  // The container's part under the viewport, and a row more on each side so
  // a small scroll shows cards already painted.
  const QWidget *container = scroll_->widget();
  const int row = CARD_HEIGHT + grid_->spacing();
  const QRect kept = QRect(-container->pos(), scroll_->viewport()->size()).adjusted(0, -row, 0, row);
  // Slots stand in grid order, row by row, so their tops and bottoms rise
  // with the index.
  const auto first = std::partition_point(slots_.begin(), slots_.end(),
                                          [&](const CardSlot *slot) { return slot->geometry().bottom() < kept.top(); });
  const auto last = std::partition_point(first, slots_.end(),
                                         [&](const CardSlot *slot) { return slot->geometry().top() <= kept.bottom(); });
  const auto begin = std::size_t(first - slots_.begin());
  const auto end = std::size_t(last - slots_.begin());
  if (begin == placed_begin_ && end == placed_end_) return;

  std::vector<AlbumCard *> freed;
  for (std::size_t i = placed_begin_; i < placed_end_; ++i) {
    if (i >= begin && i < end) continue;
    freed.push_back(slots_[i]->card());
    slots_[i]->set_card(nullptr);
  }
  for (std::size_t i = begin; i < end; ++i) {
    CardSlot *slot = slots_[i];
    if (slot->card()) continue;
    AlbumCard *card = nullptr;
    if (!freed.empty()) {
      card = freed.back();
      freed.pop_back();
    } else if (!spare_.empty()) {
      card = spare_.back();
      spare_.pop_back();
    }
    const AlbumRecord &record = records_[slot->record()];
    if (card) {
      card->bind(record, note_of(record.id));
    } else {
      card = new AlbumCard(record, actions_.open, actions_.remove, actions_.menu, scroll_->widget());
      card->set_note(note_of(record.id));
    }
    slot->set_card(card);
    card->show();
  }
  // Kept hidden for the next rows, showing no album: a look-up by album id
  // finds only cards on the grid.
  for (AlbumCard *card : freed) {
    card->hide();
    card->bind(AlbumRecord());
    spare_.push_back(card);
  }
  placed_begin_ = begin;
  placed_end_ = end;
}

AlbumCard *AlbumGrid::card_at(std::size_t index) {
  if (index >= slots_.size()) return nullptr;
  const CardSlot *slot = slots_[index];
  if (!slot->card()) {
    const QRect cell = slot->geometry();
    scroll_->ensureVisible(cell.center().x(), cell.center().y(), cell.width() / 2, cell.height() / 2);
    place_cards();
  }
  return slot->card();
}

QList<AlbumCard *> AlbumGrid::cards() const {
  QList<AlbumCard *> out;
  for (std::size_t i = placed_begin_; i < placed_end_; ++i) out << slots_[i]->card();
  return out;
}

AlbumNote AlbumGrid::note_of(std::int64_t aid) const {
  AlbumNote note = notes_.value(aid);
  note.busy = busy_.value(aid);
  return note;
}

void AlbumGrid::set_album_busy(std::int64_t aid, const QString &text) {
  if (text.isEmpty()) {
    busy_.remove(aid);
  } else {
    busy_.insert(aid, text);
  }
  apply_notes();
}

void AlbumGrid::apply_notes() {
  for (AlbumCard *card : cards()) {
    if (card != nullptr) card->set_note(note_of(card->aid()));
  }
}

void AlbumGrid::apply_changed_albums() {
  for (const AlbumRecord &record : records_) {
    const AlbumChange changed = state_.changed_albums.value(record.id);
    const auto it = notes_.find(record.id);
    if (it == notes_.end()) {
      if (changed.any()) notes_[record.id].changed = changed;
      continue;
    }
    it->changed = changed;
    if (*it == AlbumNote()) notes_.erase(it);
  }
  apply_notes();
}

void AlbumGrid::refresh_notes(const std::vector<AlbumRecord> &records) {
  QHash<std::int64_t, AlbumUploadState> states;
  try {
    states = db_.album_upload_states();
  } catch (const std::exception &e) {
    std::printf("Lỗi tải album: %s\n", e.what());
    std::fflush(stdout);
  }
  notes_.clear();
  for (const AlbumRecord &record : records) {
    AlbumNote note;
    const QString path = record.path.value_or(QString());
    note.folder_missing = path.isEmpty() || !QFileInfo::exists(path);
    if (const auto it = states.constFind(record.id); it != states.constEnd()) {
      note.upload_unfinished =
          it->upload_unfinished && !state_.uploading_albums.contains(record.public_id.value_or(QString()));
      if (!it->unsendable.isEmpty())
        note.unsendable = describe_unsendable(still_unsendable(decode_unsendable(it->unsendable)));
    }
    note.changed = state_.changed_albums.value(record.id);
    if (note != AlbumNote()) notes_.insert(record.id, note);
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
  refresh_notes(records);
  apply_notes();
  const int columns = current_columns();
  if (memo.unchanged(records, columns, status, keyword)) return;
  memo.store(records, columns, status, keyword);

  // Built while hidden: the tile, the headers and the cards near the
  // viewport are then shown and polished in one pass. isHidden(), not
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
  records_ = records;
  std::vector<CardSlot *> slots;
  // The layout's own rules, worked out here: every cell at the top left of
  // its column, rows as tall as their tallest item, the spacing between
  // columns and between rows that hold something.
  const QMargins margins = grid_->contentsMargins();
  const int spacing = grid_->spacing();
  int y = margins.top();
  int row = -1;
  int row_height = 0;
  int columns = 1;       // spanned by the headers
  int used_columns = 0;  // holding a card or the tile
  for (const GridCell &cell : plan.cells) {
    if (cell.row != row) {
      if (row >= 0) y += row_height + spacing;
      row = cell.row;
      row_height = 0;
    }
    const QRect card_rect(margins.left() + cell.column * (CARD_WIDTH + spacing), y, CARD_WIDTH, CARD_HEIGHT);
    switch (cell.kind) {
      case GridCell::Kind::AddTile: {
        auto *tile = new AddAlbumTile(container);
        connect(tile, &AddAlbumTile::pressed, this, &AlbumGrid::add_logic);
        grid_->addWidget(tile, cell.row, cell.column);
        tile->setGeometry(card_rect);
        tile->setVisible(true);
        row_height = std::max(row_height, CARD_HEIGHT);
        used_columns = std::max(used_columns, cell.column + 1);
        break;
      }
      case GridCell::Kind::Card:
        slots.push_back(new CardSlot(cell.record));
        grid_->addItem(slots.back(), cell.row, cell.column);
        slots.back()->setGeometry(card_rect);
        row_height = std::max(row_height, CARD_HEIGHT);
        used_columns = std::max(used_columns, cell.column + 1);
        break;
      case GridCell::Kind::GroupHeader: {
        QPushButton *header = make_group_header(cell);
        grid_->addWidget(header, cell.row, 0, 1, cell.column_span);
        const int height = header->sizeHint().height();
        header->setGeometry(margins.left(), y, 0, height);
        header->setVisible(true);
        headers_.push_back(header);
        row_height = std::max(row_height, height);
        break;
      }
    }
    columns = std::max(columns, cell.column + cell.column_span);
  }
  grid_->setRowStretch(plan.stretch_row, 1);

  // Sized before any card is placed: placed first, every card would stand
  // on the few rows of the old height.
  // Headers span every column. A column with a card or the tile is no wider
  // than a card, so when all of them have one the headers end with the last
  // column; a column without any can grow, and the headers reach the edge.
  const int cards_width = columns * (CARD_WIDTH + spacing) - spacing;
  headers_span_ = used_columns >= columns ? cards_width : -1;
  const int height = row < 0 ? margins.top() + margins.bottom() : y + row_height + margins.bottom();
  container->setMinimumSize(margins.left() + cards_width + margins.right(), std::min(height, QWIDGETSIZE_MAX));
  container->resize(scroll_->viewport()->size().expandedTo(container->minimumSize()));
  for (QPushButton *header : headers_) header->resize(header_width(container->width()), header->height());
  slots_ = std::move(slots);
  place_cards();
}

int AlbumGrid::header_width(int container_width) const {
  const QMargins margins = grid_->contentsMargins();
  const int full = container_width - margins.left() - margins.right();
  return headers_span_ < 0 ? full : std::min(full, headers_span_);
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
  slots_.clear();
  placed_begin_ = placed_end_ = 0;
  headers_.clear();
  // From the end: taking the first item of tens of thousands moves the rest.
  for (int i = grid_->count() - 1; i >= 0; --i) {
    QLayoutItem *item = grid_->takeAt(i);
    if (QWidget *widget = item->widget()) {
      widget->hide();
      widget->deleteLater();
    }
    delete item;
  }
  for (AlbumCard *card : spare_) card->deleteLater();
  spare_.clear();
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
