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
  // Deletes the stored sign-in and the data folder; reports nothing.
  std::function<void()> logout_google;
  // Ends the program.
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

  void on_watermark_changed(const QString &text);
  void logout_account();

 private:
  DBManager &db_;
  WindowState &state_;
  QWidget *window_;
  AccountHooks hooks_;
};

}  // namespace kestrin::ui
