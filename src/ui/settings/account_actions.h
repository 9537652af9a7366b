#pragma once

#include "core/catalog/db_manager.h"
#include "core/cloud/backend_client.h"
#include "ui/shell/window_state.h"

#include <QObject>
#include <QString>

#include <functional>

class QWidget;

namespace kestrin::ui {

// What the settings handlers ask of the rest of the program.
struct AccountHooks {
  // A backend client from the deployment's settings; may throw when one is missing.
  std::function<BackendClient()> backend;
  // Shows the watermark's save as under way (true) or done (false).
  std::function<void(bool busy)> watermark_busy;

  // The sign-out's steps, in the order they run:
  // stops every timer and keeps background steps from starting;
  std::function<void()> stop_background;
  // stops every upload (a transfer in flight is aborted) and calls `ended`
  // once every job's thread has ended;
  std::function<void(std::function<void()> ended)> stop_uploads;
  // makes the credential store refuse every later write;
  std::function<void()> refuse_credential_writes;
  // closes the catalog: nothing writes to it afterwards;
  std::function<void()> close_catalog;
  // deletes the stored sign-in and the data folder; reports nothing;
  std::function<void()> logout_google;
  // the data folder, checked afterwards;
  std::function<QString()> data_folder;
  // ends the program.
  std::function<void()> quit;
};

// The two settings the page hands to the window that reach beyond it: the
// gallery watermark (stored, then sent for every album of the owner) and the
// Google sign-out.
class AccountActions final : public QObject {
  Q_OBJECT
  Q_DISABLE_COPY_MOVE(AccountActions)

 public:
  // Boxes open over `window`.
  AccountActions(DBManager &db, WindowState &state, QWidget *window, AccountHooks hooks, QObject *parent = nullptr);

  // Stores the watermark, then sends it off the GUI thread; the box that
  // tells the outcome follows when the backend has answered.
  void on_watermark_changed(const QString &text);
  // Confirms, then signs out in steps; the program ends at the last one.
  void logout_account();

  bool signing_out() const { return signing_out_; }

 Q_SIGNALS:
  // The watermark's outcome has been shown (tests wait for it).
  void watermark_done();

 private:
  void finish_sign_out();

  DBManager &db_;
  WindowState &state_;
  QWidget *window_;
  AccountHooks hooks_;
  bool signing_out_ = false;
};

}  // namespace kestrin::ui
