/*
 * A frameless, fixed-size modal prompt with a centred title, one text field and OK/Cancel buttons.
 * OK accepts and Cancel rejects the dialog, and the caller reads the typed name afterwards through
 * get_value.
 */
#include "ui/dashboard/name_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace kestrin::ui {

NameDialog::NameDialog() : QDialog(nullptr) {
  // Frameless removes the system title bar, so the stylesheet's border and rounded corners are the
  // only frame drawn.
  setWindowFlags(windowFlags() | Qt::FramelessWindowHint | Qt::Dialog);
  setFixedSize(360, 200);
  setStyleSheet(QStringLiteral(
      "QDialog { background: #18181B; border: 1px solid #27272A; border-radius: 14px; }"
      "QLabel { color: #FAFAFA; font-size: 13px; }"
      "QLineEdit { background: #27272A; border: 1px solid #3F3F46; border-radius: 8px; padding: 8px; "
      "color: white; margin-bottom: 10px; }"));

  auto *layout = new QVBoxLayout(this);
  layout->setContentsMargins(18, 18, 18, 18);
  layout->setSpacing(12);

  auto *title = new QLabel(QStringLiteral("TẠO ALBUM MỚI"), this);
  // Plain text keeps the title from being read as rich text markup.
  title->setTextFormat(Qt::PlainText);
  title->setAlignment(Qt::AlignCenter);
  title->setStyleSheet(QStringLiteral("font-size: 18px; font-weight: 800;"));
  input = new QLineEdit(this);
  input->setPlaceholderText(QStringLiteral("Tên khách hàng"));

  auto *row = new QHBoxLayout();
  ok_btn = new QPushButton(QStringLiteral("OK"), this);
  ok_btn->setCursor(Qt::PointingHandCursor);
  ok_btn->setStyleSheet(QStringLiteral(
      "background: #FAFAFA; color: #09090B; font-weight: 700; border-radius: 8px; padding: 8px;"));
  cancel_btn = new QPushButton(QStringLiteral("Hủy"), this);
  cancel_btn->setCursor(Qt::PointingHandCursor);
  cancel_btn->setStyleSheet(QStringLiteral("background: #27272A; color: #FAFAFA; border-radius: 8px; padding: 8px;"));
  row->addWidget(ok_btn);
  row->addWidget(cancel_btn);

  layout->addWidget(title);
  layout->addWidget(input);
  layout->addLayout(row);

  // accept and reject end exec() with the matching result; the field's text stays readable
  // afterwards because the widgets live as long as the dialog.
  connect(ok_btn, &QPushButton::clicked, this, &QDialog::accept);
  connect(cancel_btn, &QPushButton::clicked, this, &QDialog::reject);
}

QString NameDialog::get_value() const { return input->text(); }

}  // namespace kestrin::ui
