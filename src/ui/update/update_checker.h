#pragma once

#include "core/config/deployment_settings.h"
#include "core/update/installer.h"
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
// main window. The manifest, the download and the signature checks run on
// threads of their own so the window never freezes; the offer, the progress
// and the boxes are on the GUI thread.
class UpdateChecker final : public QObject {
  Q_OBJECT
  Q_DISABLE_COPY_MOVE(UpdateChecker)

 public:
  // What became of the last download_and_run_update.
  enum class Outcome { None, Started, Cancelled, NotStarted };

  // `window` parents the progress dialog and the boxes.
  UpdateChecker(DeploymentSettings settings, QWidget *window, QObject *parent = nullptr);
  // Waits for a check still under way.
  ~UpdateChecker() override;

  // Starts the check; the offer follows once the manifest is in. Never lets a
  // failure escape: failures are written to standard output.
  void check_for_update();
  // Downloads `offered_version`'s installer, checks it and starts it, then
  // asks to quit. Reports its own failures in the "Lỗi cập nhật" box.
  void download_and_run_update(const QString &download_url);
  Outcome last_outcome() const { return outcome_; }
  // The account is signing out: a check still under way offers nothing.
  void stop() { stopped_ = true; }

  // Where things happen; tests point these elsewhere.
  QString app_version;
  QString platform;
  // The running AppImage (APPIMAGE), empty for an installed program.
  QString appimage;
  // The per-user folder downloads go to.
  QString download_dir;
  // Folders searched for a package installer (PATH).
  QStringList search_path;
  // The version the manifest offered (set by the check).
  QString offered_version;
  // Starts a verified installer without waiting; throws with the reason.
  std::function<void(const InstallerLaunch &)> start_installer;

 Q_SIGNALS:
  // The program should end (an installer was started, or a forced update was
  // cancelled by the user).
  void quit_requested();
  // The check's answer has been handled, whatever it was.
  void check_finished();
  // The download's progress dialog is open (tests cancel through it).
  void progress_shown(QProgressDialog *dialog);

 private:
  InstallKind kind() const;
  void on_manifest(const UpdateManifest &manifest);
  void launch(const VerifiedInstaller &installer);
  void fail(const QString &error);
  void request_quit();

  DeploymentSettings settings_;
  QPointer<QWidget> window_;
  std::unique_ptr<QThread> check_thread_;
  Outcome outcome_ = Outcome::None;
  bool quit_sent_ = false;
  bool stopped_ = false;
};

}  // namespace kestrin::ui
