/*
 * Builds the frameless update offer: the current and new versions, up to MAX_CHANGELOG_LINES
 * change bullets with a count of the rest, and the buttons. Every text from the manifest passes
 * through plain_label, and through cut where it must fit. "Cập nhật ngay" sets `should_update` and
 * accepts. "Để sau" only rejects, and it is not built for a forced update. The caller reads
 * `should_update` after the dialog returns. Once the layout is complete, the constructor fixes the
 * size: the height grows with the change list but is bounded by the screen.
 */
#include "ui/update/update_dialog.h"

#include "core/paths/app_paths.h"
#include "ui/shell/theme.h"

#include <QFileInfo>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>

namespace kestrin::ui {

namespace {

QLabel *plain_label(const QString &text, const char *style, QWidget *parent) {
  auto *label = new QLabel(text, parent);
  // Manifest texts come from a server: never render them as markup.
  label->setTextFormat(Qt::PlainText);
  label->setStyleSheet(QString::fromLatin1(style));
  return label;
}

// Manifest texts are cut to what the offer can show: a version fits its
// badge, a change line a few wrapped lines.
constexpr int MAX_VERSION_CHARS = 24;
// Measured after whitespace is collapsed, including the ellipsis.
constexpr int MAX_CHANGE_CHARS = 240;

// simplified() turns newlines and runs of spaces into single spaces and trims the ends. A longer
// text keeps max_chars − 1 characters plus "…", so the result is exactly max_chars long. For
// example, a 30-character version becomes 23 characters + "…" = 24.
QString cut(const QString &text, int max_chars) {
  const QString one_line = text.simplified();
  return one_line.size() <= max_chars ? one_line : one_line.left(max_chars - 1) + QStringLiteral("…");
}

// The object-name selector keeps the border and background on the frame itself, not on the labels
// placed inside it.
QFrame *card(QWidget *parent) {
  auto *frame = new QFrame(parent);
  frame->setObjectName(QStringLiteral("UpdateCard"));
  frame->setStyleSheet(
      QStringLiteral("QFrame#UpdateCard { background: #18181B; border: 1px solid #27272A; border-radius: 16px; }"));
  return frame;
}

}  // namespace

UpdateDialog::UpdateDialog(const QString &current_version, const QString &latest_version, const QStringList &changelog,
                           bool force_update_)
    : QDialog(nullptr), force_update(force_update_) {
  setWindowTitle(QStringLiteral("Cập nhật Kestrin"));
  setWindowFlags(windowFlags() | Qt::FramelessWindowHint | Qt::Dialog);
  setStyleSheet(QStringLiteral(
      "QDialog { background: #09090B; border: 1px solid #27272A; border-radius: 22px; }"
      "QLabel { background: transparent; border: none; }"
      "QPushButton { border: none; border-radius: 12px; padding: 0px 20px; font-size: 13px; font-weight: 900; }"));

  auto *layout = new QVBoxLayout(this);
  layout->setContentsMargins(26, 24, 26, 24);
  layout->setSpacing(16);

  // 1. Icon, title and subtitle.
  auto *top = new QHBoxLayout();
  top->setSpacing(14);
  auto *icon = new QLabel(this);
  icon->setFixedSize(64, 64);
  icon->setAlignment(Qt::AlignCenter);
  const QString icon_path = resource_path(QStringLiteral("./images/refresh.png"));
  if (QFileInfo::exists(icon_path)) {
    icon->setPixmap(get_gradient_tinted_pixmap(icon_path, 42));
  } else {
    // A text glyph stands in when the icon file is absent, so the 64×64 slot is never blank.
    icon->setText(QStringLiteral("✦"));
    icon->setStyleSheet(QStringLiteral("color: #FBCFE8; font-size: 30px; font-weight: 900;"));
  }
  top->addWidget(icon);
  auto *titles = new QVBoxLayout();
  titles->setSpacing(4);
  titles->addWidget(
      plain_label(QStringLiteral("Có bản cập nhật mới"), "color: #FAFAFA; font-size: 22px; font-weight: 950;", this));
  titles->addWidget(plain_label(QStringLiteral("Kestrin đã sẵn sàng nâng cấp để ổn định hơn."),
                                "color: #A1A1AA; font-size: 12px; font-weight: 600;", this));
  top->addLayout(titles);
  top->addStretch();
  layout->addLayout(top);

  // 2. The version card.
  QFrame *versions = card(this);
  auto *versions_row = new QHBoxLayout(versions);
  versions_row->setContentsMargins(16, 14, 16, 14);
  versions_row->addWidget(plain_label(QStringLiteral("Hiện tại  ") + cut(current_version, MAX_VERSION_CHARS),
                                      "color: #A1A1AA; background: #27272A; border-radius: 10px; padding: 7px 12px; "
                                      "font-size: 12px; font-weight: 800;",
                                      versions));
  auto *arrow = plain_label(QStringLiteral("→"), "color: #D4D4D8; font-size: 13px; font-weight: 600;", versions);
  arrow->setAlignment(Qt::AlignCenter);
  versions_row->addWidget(arrow);
  versions_row->addWidget(plain_label(QStringLiteral("Bản mới  ") + cut(latest_version, MAX_VERSION_CHARS),
                                      "color: #09090B; background: #FAFAFA; border-radius: 10px; padding: 7px 12px; "
                                      "font-size: 12px; font-weight: 900;",
                                      versions));
  versions_row->addStretch();
  layout->addWidget(versions);

  // 3. Heading.
  layout->addWidget(plain_label(QStringLiteral("Thay đổi trong bản này"),
                                "color: #FAFAFA; font-size: 14px; font-weight: 900; margin-top: 2px;", this));

  // 4. The change box, in a scroll area that only scrolls when the screen is
  // too short for the whole offer.
  auto *changes_scroll = new QScrollArea(this);
  changes_scroll->setFrameShape(QFrame::NoFrame);
  changes_scroll->setWidgetResizable(true);
  changes_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  changes_scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; border: none; }"));
  QFrame *changes = card(changes_scroll);
  auto *changes_col = new QVBoxLayout(changes);
  changes_col->setContentsMargins(16, 14, 16, 14);
  changes_col->setSpacing(8);
  // An empty changelog gets two generic lines, so the box is never empty.
  const QStringList lines =
      changelog.isEmpty() ? QStringList{QStringLiteral("Cải thiện độ ổn định"), QStringLiteral("Sửa một số lỗi nhỏ")}
                          : changelog;
  // mid(0, MAX_CHANGELOG_LINES) takes at most that many lines from the start. `changelog_labels`
  // keeps the shown bullets in order.
  for (const QString &line : lines.mid(0, MAX_CHANGELOG_LINES)) {
    auto *label = plain_label(QStringLiteral("• ") + cut(line, MAX_CHANGE_CHARS),
                              "color: #D4D4D8; font-size: 13px; font-weight: 600;", changes);
    label->setWordWrap(true);
    changes_col->addWidget(label);
    changelog_labels << label;
  }
  // The summary counts the lines not shown. With ten lines and a limit of six, six bullets appear
  // and the summary reads "+ 4 thay đổi khác".
  if (lines.size() > MAX_CHANGELOG_LINES) {
    more_label = plain_label(QStringLiteral("+ %1 thay đổi khác").arg(lines.size() - MAX_CHANGELOG_LINES),
                             "color: #71717A; font-size: 12px; font-weight: 700;", changes);
    changes_col->addWidget(more_label);
  }
  // Set after the card is filled. With setWidgetResizable(true), the card then follows the
  // viewport's width.
  changes_scroll->setWidget(changes);
  layout->addWidget(changes_scroll);

  // 5-6. Stretch and buttons.
  layout->addStretch();
  auto *buttons = new QHBoxLayout();
  buttons->setSpacing(10);
  buttons->addStretch();
  btn_update = new QPushButton(QStringLiteral("Cập nhật ngay"), this);
  btn_update->setFixedHeight(44);
  btn_update->setCursor(Qt::PointingHandCursor);
  btn_update->setStyleSheet(
      QStringLiteral("QPushButton { background: #FAFAFA; color: #09090B; }"
                     "QPushButton:hover { background: #FFFFFF; }"
                     "QPushButton:pressed { background: #E4E4E7; }"));
  connect(btn_update, &QPushButton::clicked, this, &UpdateDialog::accept_update);
  buttons->addWidget(btn_update);
  // `btn_later` is created only here. A forced offer therefore has only the update button.
  if (!force_update) {
    btn_later = new QPushButton(QStringLiteral("Để sau"), this);
    btn_later->setFixedHeight(44);
    btn_later->setCursor(Qt::PointingHandCursor);
    btn_later->setStyleSheet(
        QStringLiteral("QPushButton { background: #27272A; color: #FAFAFA; }"
                       "QPushButton:hover { background: #3F3F46; }"
                       "QPushButton:pressed { background: #18181B; }"));
    // Rejecting leaves `should_update` untouched, so the offer counts as declined.
    connect(btn_later, &QPushButton::clicked, this, &QDialog::reject);
    buttons->addWidget(btn_later);
  }
  layout->addLayout(buttons);

  // 420 px holds a short list; six wrapped lines and the summary need more,
  // and squeezing them would draw the lines over each other. So the height
  // grows to what the content needs, never below 420, and never beyond the
  // screen: there the change box scrolls instead.
  ensurePolished();
  // The dialog's fixed width minus the left and right margins: 520 − 26 − 26 = 468 px for the
  // change card.
  const int box_width = 520 - 26 - 26;
  // Wrapped labels grow taller as they get narrower, so the card's height is asked for at the
  // width it will really have.
  const int changes_height =
      changes->hasHeightForWidth() ? changes->heightForWidth(box_width) : changes->sizeHint().height();
  // Capping the minimum at 120 lets a long list shrink to 120 px and scroll, instead of pushing
  // the buttons off a short screen.
  changes_scroll->setMinimumHeight(std::min(changes_height, 120));
  // The minimum height of everything except the change box.
  const int others = layout->totalMinimumSize().height() - changes_scroll->minimumHeight();
  // Example: `others` 300 and `changes_height` 200 give max(420, 500) = 500. On a screen with 460
  // px available, the height becomes min(500, 420) = 420.
  int height = std::max(420, others + changes_height);
  if (const QScreen *screen = QGuiApplication::primaryScreen()) {
    height = std::min(height, screen->availableGeometry().height() - 40);
  }
  // The final max keeps the dialog at least as tall as the layout's minimum, even when the screen
  // cap is lower.
  setFixedSize(520, std::max(height, layout->totalMinimumSize().height()));
}

// The only place that sets `should_update`. It is set before accept(), so it is in place by the
// time exec() returns.
void UpdateDialog::accept_update() {
  should_update = true;
  accept();
}

}  // namespace kestrin::ui
