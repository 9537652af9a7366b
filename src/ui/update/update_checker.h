#pragma once

#include "core/config/deployment_settings.h"
#include "core/update/update_manifest.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class QProgressDialog;
class QThread;
class QWidget;

namespace kestrin::ui {

// The once-per-run update check and the installer download, on behalf of the
// main window. The manifest is fetched on a thread of its own so the window
// never freezes; the offer, the progress and the boxes are on the GUI thread.
class UpdateChecker final : public QObject {
  Q_OBJECT
  Q_DISABLE_COPY_MOVE(UpdateChecker)

 public:
  // `window` parents the progress dialog and the error box.
  UpdateChecker(DeploymentSettings settings, QWidget *window, QObject *parent = nullptr);
  // Waits for a check still under way.
  ~UpdateChecker() override;

  // Starts the check; the offer follows once the manifest is in. Never lets a
  // failure escape: failures are written to standard output.
  void check_for_update();
  // Downloads, checks and starts the installer, then asks to quit. Reports its
  // own failures in the "Lỗi cập nhật" box.
  void download_and_run_update(const QString &download_url);

  // Where things happen; tests point these elsewhere.
  QString app_version;
  QString platform;
  QString temp_dir;
  // Starts a program directly (no shell) without waiting; false when it
  // could not be started.
  std::function<bool(const QString &program, const QStringList &arguments)> start_detached;

 Q_SIGNALS:
  // The program should end (installer started, or a forced update done).
  void quit_requested();
  // The check's answer has been handled, whatever it was.
  void check_finished();
  // The download's progress dialog is open (tests cancel through it).
  void progress_shown(QProgressDialog *dialog);

 private:
  void on_manifest(const UpdateManifest &manifest);
  void request_quit();

  DeploymentSettings settings_;
  QPointer<QWidget> window_;
  std::unique_ptr<QThread> check_thread_;
  bool quit_sent_ = false;
};

}  // namespace kestrin::ui
