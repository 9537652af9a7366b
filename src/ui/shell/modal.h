#pragma once

#include <QDialog>
#include <QMessageBox>
#include <QString>

#include <functional>

class QWidget;

namespace kestrin::ui {

// Every modal message box, confirmation and folder chooser goes through here,
// so a test can answer it ahead of time instead of hanging in a modal loop.
class Modal final {
 public:
  // What a test answers with. `exec` runs a dialog modally and returns its
  // result; `choose_folder` returns the chosen folder or empty for "cancel".
  struct Hooks {
    std::function<int(QDialog &)> exec;
    std::function<QMessageBox::StandardButton(QMessageBox::Icon, const QString &title, const QString &text,
                                              QMessageBox::StandardButtons)>
        message;
    std::function<QString(const QString &caption, const QString &start_dir)> choose_folder;
  };

  // Installs test answers; an empty function keeps the real behaviour.
  static void set_hooks(Hooks hooks);
  static void clear_hooks();

  static int exec(QDialog &dialog);
  static QMessageBox::StandardButton information(QWidget *parent, const QString &title, const QString &text);
  static QMessageBox::StandardButton warning(QWidget *parent, const QString &title, const QString &text);
  static QMessageBox::StandardButton critical(QWidget *parent, const QString &title, const QString &text);
  static QMessageBox::StandardButton question(QWidget *parent, const QString &title, const QString &text,
                                              QMessageBox::StandardButtons buttons = QMessageBox::Yes |
                                                                                     QMessageBox::No);
  static QString choose_folder(QWidget *parent, const QString &caption, const QString &start_dir = QString());

 private:
  static QMessageBox::StandardButton show(QWidget *parent, QMessageBox::Icon icon, const QString &title,
                                          const QString &text, QMessageBox::StandardButtons buttons);
};

}  // namespace kestrin::ui
