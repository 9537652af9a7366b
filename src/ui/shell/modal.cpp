/*
 * Every modal dialog, message box and folder choice is routed through one process-wide Hooks
 * value. When the matching hook is set, its answer is returned and nothing is shown; otherwise the
 * real Qt dialog runs. The four message helpers all funnel into show, which styles the box and
 * forces plain text before running it.
 */
#include "ui/shell/modal.h"

#include "ui/shell/folder_chooser.h"
#include "ui/shell/theme.h"

#include <QFileDialog>

namespace kestrin::ui {

namespace {
// A function-local static is built on first use, so the hooks exist before any caller touches
// them, whatever the order of static initialisation.
Modal::Hooks &hooks() {
  static Modal::Hooks h;
  return h;
}
}  // namespace

// Replaces all three hooks at once: a hook left empty in h falls back to the real dialog even if
// an earlier call had set it.
void Modal::set_hooks(Hooks h) { hooks() = std::move(h); }
void Modal::clear_hooks() { hooks() = Hooks{}; }

int Modal::exec(QDialog &dialog) {
  if (hooks().exec) return hooks().exec(dialog);
  return dialog.exec();
}

QMessageBox::StandardButton Modal::show(QWidget *parent, QMessageBox::Icon icon, const QString &title,
                                        const QString &text, QMessageBox::StandardButtons buttons) {
  // The hook gets no parent and no style; it answers for the whole box.
  if (hooks().message) return hooks().message(icon, title, text, buttons);
  QMessageBox box(icon, title, text, buttons, parent);
  box.setStyleSheet(MESSAGE_BOX_STYLE);
  // Texts carry user and server words: never let them render as markup.
  box.setTextFormat(Qt::PlainText);
  // For a box built from standard buttons, exec returns the clicked button's value, so the cast
  // gives back one of the passed buttons.
  return static_cast<QMessageBox::StandardButton>(box.exec());
}

QMessageBox::StandardButton Modal::information(QWidget *parent, const QString &title, const QString &text) {
  return show(parent, QMessageBox::Information, title, text, QMessageBox::Ok);
}
QMessageBox::StandardButton Modal::warning(QWidget *parent, const QString &title, const QString &text) {
  return show(parent, QMessageBox::Warning, title, text, QMessageBox::Ok);
}
QMessageBox::StandardButton Modal::critical(QWidget *parent, const QString &title, const QString &text) {
  return show(parent, QMessageBox::Critical, title, text, QMessageBox::Ok);
}
QMessageBox::StandardButton Modal::question(QWidget *parent, const QString &title, const QString &text,
                                            QMessageBox::StandardButtons buttons) {
  return show(parent, QMessageBox::Question, title, text, buttons);
}

QString Modal::choose_folder(QWidget *parent, const QString &caption, const QString &start_dir) {
  // Never the process's working folder: a photographer's folders are under Pictures.
  const QString start = start_dir.isEmpty() ? pictures_folder() : start_dir;
  // The hook sees the resolved start folder, so an empty start_dir reaches it as
  // pictures_folder().
  if (hooks().choose_folder) return hooks().choose_folder(caption, start);
#if defined(Q_OS_WIN) || defined(Q_OS_MACOS)
  // The system's own chooser, in the system's language.
  return QFileDialog::getExistingDirectory(parent, caption, start);
#else
  FolderChooser chooser(parent, caption, start);
  // A cancelled chooser gives an empty string, the same "cancel" the hook contract uses.
  if (chooser.exec() != QDialog::Accepted) return {};
  return chooser.chosen();
#endif
}

}  // namespace kestrin::ui
