// The entry: the application object, the sign-in gate, the main window and
// the event loop. Nothing else lives here.
#include "core/catalog/db_manager.h"
#include "core/net/http_client.h"
#include "core/paths/app_paths.h"
#include "core/photos/thumbnail.h"
#include "ui/dashboard/web_resync_job.h"
#include "ui/selection/selection_sync.h"
#include "ui/shell/background_call.h"
#include "ui/shell/main_window.h"
#include "ui/shell/modal.h"
#include "ui/shell/qt_texts.h"
#include "ui/shell/signin_gate.h"
#include "ui/shell/theme.h"
#include "ui/upload/upload_page.h"

#include <QApplication>
#include <QDir>
#include <QProcessEnvironment>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

// The start cannot go on: say where and why, then end with a failure status.
int start_error(const QString &what, const QString &path, const QString &cause) {
  std::fprintf(stderr, "Kestrin: %s: %s\n", qPrintable(QDir::toNativeSeparators(path)), qPrintable(cause));
  kestrin::ui::Modal::critical(nullptr, QStringLiteral("Không mở được dữ liệu Kestrin"),
                               QStringLiteral("%1:\n%2\n\nLý do: %3").arg(what, QDir::toNativeSeparators(path), cause));
  return 1;
}

}  // namespace

int main(int argc, char *argv[]) {
  // Before any thread starts: libcurl's global set-up is not thread-safe.
  kestrin::init_http();
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Kestrin"));
  kestrin::ui::apply_app_font();
  kestrin::ui::install_qt_texts();
  try {
    kestrin::init_image_library(argv[0]);
  } catch (const std::exception &e) {
    std::fprintf(stderr, "Kestrin: %s\n", e.what());
    return 1;
  }

  // Everything keeps its files in the data folder, the sign-in included:
  // a folder that cannot be made stops the start before anything else.
  try {
    (void)kestrin::get_app_dir();
  } catch (const std::exception &e) {
    return start_error(QStringLiteral("Không tạo được thư mục dữ liệu"),
                       kestrin::app_dir_for(kestrin::current_platform_name(), QProcessEnvironment::systemEnvironment(),
                                            QDir::homePath()),
                       QString::fromUtf8(e.what()));
  }

  if (!kestrin::ui::run_signin_gate()) {
    // The user closed the sign-in screen. A sign-in may still be running on
    // its worker (waiting for the browser, up to a minute): end the process
    // at once rather than wait for it or tear objects down under it.
    std::fflush(nullptr);
    std::_Exit(0);
  }

  std::unique_ptr<kestrin::ui::MainWindow> window;
  try {
    window = std::make_unique<kestrin::ui::MainWindow>();
  } catch (const kestrin::CatalogOpenError &e) {
    return start_error(QStringLiteral("Không mở được danh mục album"), e.path(), e.cause());
  }
  const int status = QApplication::exec();
  // Destroying the window stops a running upload and waits a few seconds for
  // its requests. A job still inside one then is left running: end the
  // process without tearing down what its thread may still touch.
  window.reset();
  // A backend call still waiting on a stalled server is left the same way.
  if (kestrin::ui::UploadPage::abandoned_jobs() > 0 || kestrin::ui::WebResyncJob::abandoned_jobs() > 0 ||
      kestrin::ui::SelectionSync::abandoned_passes() > 0 || kestrin::ui::background_calls_in_flight() > 0) {
    std::fflush(nullptr);
    std::_Exit(status);
  }
  return status;
}
