#include "ui/shell/qt_texts.h"

#include <QCoreApplication>
#include <QTranslator>

namespace kestrin::ui {

bool install_qt_texts() {
  // Lives as long as the application that uses it.
  static QTranslator *translator = nullptr;
  if (translator != nullptr) return true;
  auto *loaded = new QTranslator(QCoreApplication::instance());
  if (!loaded->load(QStringLiteral(":/translations/qt_vi.qm"))) {
    delete loaded;
    return false;
  }
  QCoreApplication::installTranslator(loaded);
  translator = loaded;
  return true;
}

}  // namespace kestrin::ui
