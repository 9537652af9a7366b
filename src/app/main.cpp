// The entry: the application object, the sign-in gate, the main window and
// the event loop. Nothing else lives here.
#include "core/catalog/db_manager.h"
#include "core/net/http_client.h"
#include "core/photos/thumbnail.h"
#include "ui/shell/main_window.h"
#include "ui/shell/modal.h"
#include "ui/shell/signin_gate.h"
#include "ui/shell/theme.h"

#include <QApplication>
#include <QDir>

#include <cstdio>
#include <memory>

int main(int argc, char *argv[]) {
  // Before any thread starts: libcurl's global set-up is not thread-safe.
  kestrin::init_http();
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Kestrin"));
  kestrin::ui::apply_app_font();
  try {
    kestrin::init_image_library(argv[0]);
  } catch (const std::exception &e) {
    std::fprintf(stderr, "Kestrin: %s\n", e.what());
    return 1;
  }

  if (!kestrin::ui::run_signin_gate()) return 0;

  std::unique_ptr<kestrin::ui::MainWindow> window;
  try {
    window = std::make_unique<kestrin::ui::MainWindow>();
  } catch (const kestrin::CatalogOpenError &e) {
    std::fprintf(stderr, "Kestrin: %s\n", e.what());
    kestrin::ui::Modal::critical(
        nullptr, QStringLiteral("Không mở được dữ liệu Kestrin"),
        QStringLiteral("Không mở được danh mục album:\n%1\n\nLý do: %2")
            .arg(QDir::toNativeSeparators(e.path()), e.cause()));
    return 1;
  }
  return QApplication::exec();
}
