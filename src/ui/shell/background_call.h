#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace kestrin::ui {

// What work run off the GUI thread came to: its value, or what it threw.
template <typename T>
struct BackgroundResult {
  std::optional<T> value;
  QString error;               // the failure's text
  std::exception_ptr failure;  // for callers that tell failures apart by type
  bool ok() const { return value.has_value(); }
};

namespace detail {
// Runs `body` on a new thread of its own, which ends with it.
void start_background_thread(std::function<void()> body);
// Hands `deliver` to the GUI thread.
void post_to_gui_thread(std::function<void()> deliver);
QString failure_text(const std::exception_ptr &failure);
}  // namespace detail

// Calls still running off the GUI thread (the entry does not tear the
// process down under one).
int background_calls_in_flight();

// Runs `work` on a thread of its own, so a slow or stalled server never holds
// the window, and gives its result to `done` on the GUI thread, but only if
// `receiver` still exists then. Call on the GUI thread. `work` must not
// touch widgets or the catalog.
template <typename T>
void run_in_background(QObject *receiver, std::function<T()> work, std::function<void(BackgroundResult<T>)> done) {
  // Made and read on the GUI thread only; the worker merely carries it.
  auto guard = std::make_shared<QPointer<QObject>>(receiver);
  detail::start_background_thread([guard, work = std::move(work), done = std::move(done)]() mutable {
    auto result = std::make_shared<BackgroundResult<T>>();
    try {
      result->value.emplace(work());
    } catch (...) {
      result->failure = std::current_exception();
      result->error = detail::failure_text(result->failure);
    }
    detail::post_to_gui_thread([guard, result, done = std::move(done)]() mutable {
      if (!guard->isNull()) done(std::move(*result));
    });
  });
}

}  // namespace kestrin::ui
