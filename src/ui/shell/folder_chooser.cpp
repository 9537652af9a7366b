/*
 * Sets up a directory-only Qt file dialog and changes what acceptance means. A typed path that
 * does not exist is passed to existing_spelling, and the answer is kept in chosen_ when it differs
 * and names a directory. chosen() reports that spelling, or the dialog's own first selection
 * otherwise.
 */
#include "ui/shell/folder_chooser.h"

#include "core/paths/typed_path.h"
#include "ui/shell/theme.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace kestrin::ui {

FolderChooser::FolderChooser(QWidget *parent, const QString &caption, const QString &start_dir)
    : QFileDialog(parent, caption, start_dir) {
  setFileMode(QFileDialog::Directory);
  setOptions(QFileDialog::ShowDirsOnly | QFileDialog::DontUseNativeDialog);
  // A warning it opens (a folder not found) is a standard box: dark too.
  setStyleSheet(FOLDER_CHOOSER_STYLE + MESSAGE_BOX_STYLE);
}

// An empty chosen_ means the last accept went through the dialog's normal path, so its first
// selected file is the answer.
QString FolderChooser::chosen() const {
  return chosen_.isEmpty() ? selectedFiles().value(0) : chosen_;
}

void FolderChooser::accept() {
  const QString typed = selectedFiles().value(0);
  if (!typed.isEmpty() && !QFileInfo::exists(typed)) {
    const QString found = existing_spelling(typed);
    // This calls QDialog::accept directly, which skips QFileDialog's own check of the typed name.
    if (found != typed && QFileInfo(found).isDir()) {
      chosen_ = found;
      QDialog::accept();
      return;
    }
  }
  // This is cleared so a spelling kept by an earlier accept does not outlive this one.
  chosen_.clear();
  QFileDialog::accept();
}

QString pictures_folder() {
  const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
  // An empty result or a missing Pictures folder falls back to the home folder.
  return !pictures.isEmpty() && QFileInfo(pictures).isDir() ? pictures : QDir::homePath();
}

}  // namespace kestrin::ui
