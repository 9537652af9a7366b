/*
 * Builds a fixed 360×180 frameless dialog showing a title, the message, a stretch, and then a row
 * holding the red primary button, wired to accept, and the secondary button, wired to reject. With
 * hide_primary set, only the secondary button shows, so the dialog can only be rejected; that form
 * is used to acknowledge a message.
 */
#include "ui/shell/confirm_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace kestrin::ui {

ConfirmDialog::ConfirmDialog(const QString &title, const QString &message, const QString &primary_text,
                             const QString &secondary_text, bool hide_primary)
    : QDialog(nullptr) {
  setWindowTitle(title);
  setWindowFlags(windowFlags() | Qt::FramelessWindowHint | Qt::Dialog);
  setFixedSize(360, 180);
  setStyleSheet(QStringLiteral(
      "QDialog { background: #18181B; border: 1px solid #27272A; border-radius: 14px; }"
      "QLabel { color: #FAFAFA; font-size: 13px; }"
      "QPushButton { padding: 8px 14px; border-radius: 8px; font-weight: 700; font-size: 12px; }"));

  auto *layout = new QVBoxLayout(this);
  layout->setContentsMargins(18, 18, 18, 18);
  layout->setSpacing(14);

  title_label = new QLabel(title, this);
  title_label->setTextFormat(Qt::PlainText);
  title_label->setStyleSheet(QStringLiteral("font-size: 15px; font-weight: 800;"));
  message_label = new QLabel(message, this);
  message_label->setTextFormat(Qt::PlainText);
  // With no wrapping and an ignored horizontal size, a long line is clipped at the dialog's edge.
  // A "\n" in the message still starts a new line.
  message_label->setWordWrap(false);
  message_label->setStyleSheet(QStringLiteral("color: #A1A1AA;"));
  // Let a long line be cut at the dialog's edge instead of widening it.
  message_label->setMinimumWidth(0);
  message_label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);

  layout->addWidget(title_label);
  layout->addWidget(message_label);
  layout->addStretch();

  auto *row = new QHBoxLayout();
  yes_btn = new QPushButton(primary_text, this);
  yes_btn->setCursor(Qt::PointingHandCursor);
  yes_btn->setStyleSheet(QStringLiteral("background: #EF4444; color: white;"));
  no_btn = new QPushButton(secondary_text, this);
  no_btn->setCursor(Qt::PointingHandCursor);
  no_btn->setStyleSheet(QStringLiteral("background: #27272A; color: #FAFAFA;"));
  row->addWidget(yes_btn);
  row->addWidget(no_btn);
  layout->addLayout(row);

  connect(yes_btn, &QPushButton::clicked, this, &QDialog::accept);
  connect(no_btn, &QPushButton::clicked, this, &QDialog::reject);
  // Hidden after it is connected; a hidden button takes no clicks, so only the secondary button or
  // Esc closes the dialog.
  if (hide_primary) yes_btn->hide();
}

}  // namespace kestrin::ui
