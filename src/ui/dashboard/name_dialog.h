#pragma once

#include <QDialog>

class QLineEdit;
class QPushButton;

namespace kestrin::ui {

// The prompt for a new album's client name.
class NameDialog final : public QDialog {
  Q_OBJECT
  Q_DISABLE_COPY_MOVE(NameDialog)

 public:
  NameDialog();

  // The field's text as typed (not trimmed).
  QString get_value() const;

  QLineEdit *input = nullptr;
  QPushButton *ok_btn = nullptr;
  QPushButton *cancel_btn = nullptr;
};

}  // namespace kestrin::ui
