#pragma once

#include <QFileDialog>
#include <QString>

namespace kestrin::ui {

// Qt's own folder chooser, as Linux gets it without a desktop theme: dark,
// in Vietnamese (the translation the entry installs), and taking a typed
// folder name however its letters are composed. Qt's dialog compares the
// typed text with the disk byte for byte, so "Ảnh" typed decomposed is "not
// found" next to a folder named in composed form; this one accepts the
// folder as the disk spells it.
class FolderChooser final : public QFileDialog {
  Q_OBJECT

 public:
  FolderChooser(QWidget *parent, const QString &caption, const QString &start_dir);

  // The folder accepted, as the disk spells it.
  QString chosen() const;

  void accept() override;

 private:
  QString chosen_;
};

// Where a folder chooser opens when the caller names no folder: the user's
// Pictures folder, or the home folder where there is none.
QString pictures_folder();

}  // namespace kestrin::ui
