/*
 * Runs each background body on a QThread of its own and keeps a process-wide count of bodies still
 * running. Results are posted to the application object, so they run on the GUI thread's event
 * loop.
 */
#include "ui/shell/background_call.h"

#include <QCoreApplication>
#include <QThread>

#include <atomic>

namespace kestrin::ui {

namespace {
std::atomic_int in_flight{0};
}  // namespace

int background_calls_in_flight() {
  return in_flight.load();
}

namespace detail {

void start_background_thread(std::function<void()> body) {
  // Counted before the thread starts and dropped only after body returns, so the count covers all
  // of body's work.
  in_flight.fetch_add(1);
  QThread *thread = QThread::create([body = std::move(body)] {
    body();
    in_flight.fetch_sub(1);
  });
  // The thread deletes itself once it has finished; no caller keeps or joins it.
  QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
  thread->start();
}

void post_to_gui_thread(std::function<void()> deliver) {
  QCoreApplication *app = QCoreApplication::instance();
  // With no application object, the result is dropped without a word.
  if (app == nullptr) return;
  QMetaObject::invokeMethod(app, std::move(deliver), Qt::QueuedConnection);
}

QString failure_text(const std::exception_ptr &failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception &e) {
    return QString::fromUtf8(e.what());
  } catch (...) {
    return QStringLiteral("unknown error");
  }
}

}  // namespace detail

}  // namespace kestrin::ui
