#pragma once

#include <QDialog>

class QPushButton;
class QLabel;

namespace kestrin::ui {

// The small frameless dialog that asks to confirm an action or acknowledge a
// message. Accepted through yes_btn; Rejected through no_btn or Esc.
class ConfirmDialog final : public QDialog {
  Q_OBJECT
  Q_DISABLE_COPY_MOVE(ConfirmDialog)

 public:
  ConfirmDialog(const QString &title, const QString &message, const QString &primary_text = QStringLiteral("Xác nhận"),
                const QString &secondary_text = QStringLiteral("Đóng"), bool hide_primary = false);

  QPushButton *yes_btn = nullptr;
  QPushButton *no_btn = nullptr;
  QLabel *title_label = nullptr;
  QLabel *message_label = nullptr;
};

}  // namespace kestrin::ui
