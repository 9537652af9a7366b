#pragma once

#include <QDialog>
#include <QStringList>

class QLabel;
class QPushButton;

namespace kestrin::ui {

// The update offer: the two versions and the list of changes. Modal, without
// a parent window; `should_update` tells afterwards whether the user chose to
// update. A forced offer has no "Để sau"; Esc still rejects it.
class UpdateDialog final : public QDialog {
  Q_OBJECT
  Q_DISABLE_COPY_MOVE(UpdateDialog)

 public:
  // Lines shown before the rest are summed up in "+ {n} thay đổi khác".
  static constexpr int MAX_CHANGELOG_LINES = 6;

  UpdateDialog(const QString &current_version, const QString &latest_version, const QStringList &changelog,
               bool force_update = false);

  void accept_update();

  bool should_update = false;
  bool force_update = false;
  QPushButton *btn_update = nullptr;
  QPushButton *btn_later = nullptr;  // none when forced
  // The change lines as shown, and the "+ {n} thay đổi khác" line (or none).
  QList<QLabel *> changelog_labels;
  QLabel *more_label = nullptr;
};

}  // namespace kestrin::ui
