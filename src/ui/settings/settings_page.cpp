/*
 * Builds the settings page as a column of cards, each with a bold heading and a grey plain-text
 * description on the left and its control on the right. The switches and the watermark field
 * mirror the public fields, which the window sets. A switch click flips its field, redraws its
 * icon and emits the new value. The update_* methods only redraw, so the window can fill the
 * fields and call them without starting any handler. The watermark field stays read-only until the
 * edit button is pressed. Saving trims the text, uses the default when it is empty, refuses text
 * shorter than MIN_WATERMARK_LENGTH code points, and otherwise stores and emits it.
 */
#include "ui/settings/settings_page.h"

#include "core/paths/app_paths.h"
#include "core/paths/login_item.h"
#include "ui/shell/confirm_dialog.h"
#include "ui/shell/modal.h"
#include "ui/shell/theme.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace kestrin::ui {

namespace {

// Turns a path relative to the program's resources into a full one through resource_path; every
// icon on the page is loaded this way.
QString res(const char *relative) {
  return resource_path(QString::fromUtf8(relative));
}

// Plain text format, so a heading or description holding '<' or '&' is shown as typed and never
// read as rich text.
QLabel *plain_label(const QString &text, const char *style, QWidget *parent) {
  auto *label = new QLabel(text, parent);
  label->setTextFormat(Qt::PlainText);
  label->setStyleSheet(QString::fromLatin1(style));
  return label;
}

}  // namespace

SettingsPage::SettingsPage(QWidget *parent) : QWidget(parent) {
  setObjectName(QStringLiteral("SettingsPage"));
  auto *v = new QVBoxLayout(this);
  v->setContentsMargins(50, 50, 50, 50);
  v->setSpacing(24);

  v->addWidget(plain_label(QStringLiteral("Cài đặt"), "color: #FAFAFA; font-size: 26px; font-weight: 800;", this));

  // The two arguments are the hover and pressed fills, here about 8 % and 14 % white (20 and 35 of
  // 255).
  btn_group_album = make_switch("rgba(255, 255, 255, 20)", "rgba(255, 255, 255, 35)");
  btn_group_album->setCursor(Qt::PointingHandCursor);
  connect(btn_group_album, &QPushButton::clicked, this, &SettingsPage::toggle_album_grouping);
  v->addWidget(make_card(QStringLiteral("Phân nhóm album theo tháng/năm"),
                         QStringLiteral("Bật để sắp xếp lại các album theo từng mốc thời gian cụ thể."),
                         btn_group_album, nullptr));

  btn_auto_sync = make_switch("rgba(255, 255, 255, 20)", "rgba(255, 255, 255, 35)");
  btn_auto_sync->setCursor(Qt::PointingHandCursor);
  connect(btn_auto_sync, &QPushButton::clicked, this, &SettingsPage::toggle_auto_sync);
  v->addWidget(make_card(QStringLiteral("Tự động đồng bộ Drive"),
                         QStringLiteral("Bật để tự động đồng bộ album lên Drive khi đủ điều kiện."), btn_auto_sync,
                         nullptr));

  // This switch keeps the arrow cursor and a fainter hover (5 % and 8 % white).
  btn_run_background = make_switch("rgba(255, 255, 255, 13)", "rgba(255, 255, 255, 20)");
  connect(btn_run_background, &QPushButton::clicked, this, &SettingsPage::toggle_run_background);
  // The heading keeps its name on every system; the tooltip says what the
  // switch does on this one.
  btn_run_background->setToolTip(login_start_description(current_platform_name()));
  v->addWidget(make_card(QStringLiteral("Chạy nền cùng Windows"),
                         QStringLiteral("cho phép ứng dụng chạy nền khi đóng app."), btn_run_background, nullptr));

  // The sign-out card is built before the watermark card (so it comes first
  // in the focus chain) but sits at the bottom of the page.
  btn_logout = new QPushButton(QStringLiteral("  Đăng xuất"), this);
  btn_logout->setFixedHeight(42);
  // The icon is tinted white to stand out on the red gradient.
  btn_logout->setIcon(get_tinted_icon(res("./images/logout.png"), QStringLiteral("#FFFFFF")));
  btn_logout->setIconSize(QSize(16, 16));
  btn_logout->setCursor(Qt::PointingHandCursor);
  btn_logout->setStyleSheet(QStringLiteral(
      "QPushButton { background: qlineargradient(x1:0, y1:0, x2:1, y2:0, stop:0 #DC2626, stop:1 #EF4444); "
      "color: white; font-size: 13px; font-weight: 800; border: none; border-radius: 12px; "
      "padding-left: 18px; padding-right: 18px; }"
      "QPushButton:hover { background: qlineargradient(x1:0, y1:0, x2:1, y2:0, stop:0 #EF4444, stop:1 #F87171); }"
      "QPushButton:pressed { background: #B91C1C; }"));
  // The button only emits logout_requested; whoever connects to that signal handles confirmation
  // and sign-out.
  connect(btn_logout, &QPushButton::clicked, this, &SettingsPage::logout_requested);
  // Made here but added to the layout only after the stretch below, which is what keeps it at the
  // foot of the page.
  QFrame *logout_card = make_card(QStringLiteral("Đăng xuất Google"),
                                  QStringLiteral("Xóa đăng nhập hiện tại khỏi Kestrin Workspace"), btn_logout, nullptr);

  input_watermark = new QLineEdit(this);
  input_watermark->setFixedWidth(280);
  // The placeholder shows the default, the same text that an empty field turns into when it is
  // saved.
  input_watermark->setPlaceholderText(DEFAULT_WATERMARK);
  // The disabled style is how the field looks while it is read-only, which is its state outside an
  // edit.
  input_watermark->setStyleSheet(QStringLiteral(
      "QLineEdit { background: #27272A; border: 1px solid #3F3F46; border-radius: 10px; padding: 10px 12px; "
      "color: #FAFAFA; font-size: 13px; font-weight: 700; }"
      "QLineEdit:disabled { background: #18181B; border: 1px solid #27272A; color: #A1A1AA; }"));
  btn_edit_watermark = new QPushButton(this);
  btn_edit_watermark->setFixedSize(36, 36);
  btn_edit_watermark->setIcon(get_tinted_icon(res("./images/edit.png"), QStringLiteral("#FAFAFA")));
  btn_edit_watermark->setIconSize(QSize(20, 20));
  btn_edit_watermark->setCursor(Qt::PointingHandCursor);
  btn_edit_watermark->setStyleSheet(
      QStringLiteral("QPushButton { background: #27272A; border: none; border-radius: 10px; }"
                     "QPushButton:hover { background: #3F3F46; }"
                     "QPushButton:pressed { background: #18181B; }"));
  btn_save_watermark = new QPushButton(QStringLiteral("Lưu"), this);
  btn_save_watermark->setFixedSize(72, 42);
  btn_save_watermark->setCursor(Qt::PointingHandCursor);
  btn_save_watermark->setStyleSheet(
      QStringLiteral("QPushButton { background: #FAFAFA; color: #09090B; font-size: 13px; font-weight: 800; "
                     "border: none; border-radius: 10px; }"
                     "QPushButton:hover { background: #FFFFFF; }"
                     "QPushButton:pressed { background: #E4E4E7; }"));
  connect(btn_edit_watermark, &QPushButton::clicked, this, &SettingsPage::enable_watermark_edit);
  connect(btn_save_watermark, &QPushButton::clicked, this, &SettingsPage::save_watermark_edit);
  auto *watermark_controls = new QHBoxLayout();
  watermark_controls->setSpacing(10);
  watermark_controls->addWidget(input_watermark);
  watermark_controls->addWidget(btn_edit_watermark);
  watermark_controls->addWidget(btn_save_watermark);
  v->addWidget(make_card(QStringLiteral("Watermark"),
                         QStringLiteral("Bấm Sửa để đổi watermark hiện trên ảnh khi tắt nút tải ảnh."), nullptr,
                         watermark_controls));

  // Takes up all spare height, so the cards above stay packed at the top and the sign-out card
  // sits at the bottom.
  v->addStretch();
  v->addWidget(logout_card);

  // Draws the fields' starting values (every switch off, the default watermark); the window calls
  // these again after it sets the fields.
  update_group_button();
  update_auto_sync_button();
  update_run_background_button();
  update_watermark_input();
}

// Either control or controls may be null: the switches and the sign-out pass a widget, and the
// watermark passes only a layout. The object name limits the frame style to this card, and the
// QLabel rule clears any border or background the labels would otherwise inherit from it.
QFrame *SettingsPage::make_card(const QString &heading, const QString &description, QWidget *control,
                                QLayout *controls) {
  auto *card = new QFrame(this);
  card->setObjectName(QStringLiteral("MainCard"));
  card->setStyleSheet(
      QStringLiteral("QFrame#MainCard { background: #18181B; border: 1px solid #27272A; border-radius: 18px; }"
                     "QFrame#MainCard QLabel { border: none; background: transparent; }"));
  auto *h = new QHBoxLayout(card);
  h->setContentsMargins(22, 18, 22, 18);
  auto *texts = new QVBoxLayout();
  texts->addWidget(plain_label(heading, "color: #FAFAFA; font-size: 15px; font-weight: 800;", card));
  texts->addWidget(plain_label(description, "color: #A1A1AA; font-size: 12px;", card));
  h->addLayout(texts);
  h->addStretch();
  if (control != nullptr) {
    // The widget was created with the page as its parent; here it moves under the card, which then
    // owns it.
    control->setParent(card);
    h->addWidget(control);
  }
  if (controls != nullptr) h->addLayout(controls);
  return card;
}

// Each switch is a fixed 72×36 button on a transparent background. Its hover and pressed fills use
// a radius of 18, half the height, so they show as a pill around the 64×48 icon.
QPushButton *SettingsPage::make_switch(const char *hover, const char *pressed) {
  auto *b = new QPushButton(this);
  b->setFixedSize(72, 36);
  b->setIconSize(QSize(64, 48));
  b->setStyleSheet(QStringLiteral("QPushButton { background: transparent; border: none; padding: 0px; }"
                                  "QPushButton:hover { background: %1; border-radius: 18px; }"
                                  "QPushButton:pressed { background: %2; border-radius: 18px; }")
                       .arg(QLatin1String(hover), QLatin1String(pressed)));
  return b;
}

// Picks the on or off image and tints it white. It also records the state in the button's "on"
// property, so the property always matches the icon.
void SettingsPage::show_switch(QPushButton *button, bool on) {
  button->setIcon(
      get_tinted_icon(on ? res("./images/switch-on.png") : res("./images/switch.png"), QStringLiteral("#FFFFFF")));
  button->setProperty("on", on);
}

void SettingsPage::update_group_button() {
  show_switch(btn_group_album, group_album_enabled);
}
void SettingsPage::update_auto_sync_button() {
  show_switch(btn_auto_sync, auto_sync_enabled);
}
void SettingsPage::update_run_background_button() {
  show_switch(btn_run_background, run_background_enabled);
}

// Puts back the stored text and locks the field. Called while an edit is open, it drops the typed
// text and shows the edit button in place of save.
void SettingsPage::update_watermark_input() {
  input_watermark->setText(watermark_text);
  input_watermark->setEnabled(false);
  btn_save_watermark->hide();
  btn_edit_watermark->show();
}

// The same flip, redraw and emit order is used by all three toggles, so a handler always reads a
// field that already holds the new value.
void SettingsPage::toggle_album_grouping() {
  group_album_enabled = !group_album_enabled;
  update_group_button();
  Q_EMIT album_grouping_changed(group_album_enabled);
}

void SettingsPage::toggle_auto_sync() {
  auto_sync_enabled = !auto_sync_enabled;
  update_auto_sync_button();
  Q_EMIT auto_sync_changed(auto_sync_enabled);
}

void SettingsPage::toggle_run_background() {
  run_background_enabled = !run_background_enabled;
  update_run_background_button();
  Q_EMIT run_background_changed(run_background_enabled);
}

// Selecting all the text means the first key typed replaces the old watermark instead of adding to
// it.
void SettingsPage::enable_watermark_edit() {
  input_watermark->setEnabled(true);
  input_watermark->setFocus();
  input_watermark->selectAll();
  btn_edit_watermark->hide();
  btn_save_watermark->show();
}

// toUcs4 yields one element per code point, so a surrogate pair counts once. A combining mark
// counts on its own: "CHƯA" with a precomposed Ư is 4, and with U followed by a combining horn it
// is 5.
qsizetype SettingsPage::watermark_length(const QString &trimmed) {
  return trimmed.toUcs4().size();
}

void SettingsPage::save_watermark_edit() {
  // Trimmed before any check, so a field of spaces counts as empty and becomes the default.
  QString text = input_watermark->text().trimmed();
  if (text.isEmpty()) {
    text = DEFAULT_WATERMARK;
    input_watermark->setText(text);
  } else if (watermark_length(text) < MIN_WATERMARK_LENGTH) {
    ConfirmDialog box(QStringLiteral("Watermark quá ngắn"), QStringLiteral("Vui lòng nhập tối thiểu 8 ký tự."),
                      QStringLiteral("Xác nhận"), QStringLiteral("Đã hiểu"), true);
    Modal::exec(box);
    return;
  }
  // Stored and locked before the signal, so a handler reading watermark_text sees the new value.
  // The signal is emitted even when the text did not change.
  watermark_text = text;
  input_watermark->setEnabled(false);
  btn_save_watermark->hide();
  btn_edit_watermark->show();
  Q_EMIT watermark_changed(text);
}

// Only the edit button is disabled, since after a save the field is already locked and the save
// button hidden. The busy cursor over the field shows the wait.
void SettingsPage::set_watermark_busy(bool busy) {
  btn_edit_watermark->setEnabled(!busy);
  btn_edit_watermark->setToolTip(busy ? QStringLiteral("Đang cập nhật watermark lên web…") : QString());
  input_watermark->setCursor(busy ? Qt::BusyCursor : Qt::IBeamCursor);
}

}  // namespace kestrin::ui
