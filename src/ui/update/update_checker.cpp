#include "ui/update/update_checker.h"

#include "core/paths/app_paths.h"
#include "core/update/version.h"
#include "ui/shell/modal.h"
#include "ui/update/update_dialog.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QProgressDialog>
#include <QThread>
#include <QTimer>

#include <cstdio>
#include <exception>
#include <optional>

namespace kestrin::ui {

namespace {

void report_check_failure(const QString &error) {
  std::printf("Check update failed: %s\n", qPrintable(error));
  std::fflush(stdout);
}

QString text_of(const std::exception_ptr &failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception &e) {
    return QString::fromUtf8(e.what());
  } catch (...) {
    return QStringLiteral("unknown error");
  }
}

// What the check thread makes of a manifest: offer it, or why not.
struct Decision {
  std::optional<UpdateManifest> offer;
  QString error;  // empty: nothing to say
};

}  // namespace

UpdateChecker::UpdateChecker(DeploymentSettings settings, QWidget *window, QObject *parent)
    : QObject(parent),
      app_version(QStringLiteral("1.0.2")),
      platform(current_platform_name()),
      appimage(qEnvironmentVariable("APPIMAGE")),
      download_dir(update_dir()),
      search_path(executable_search_path()),
      start_installer([](const InstallerLaunch &launch) { kestrin::start_installer(launch); }),
      settings_(std::move(settings)),
      window_(window) {}

UpdateChecker::~UpdateChecker() {
  if (check_thread_) check_thread_->wait();
}

InstallKind UpdateChecker::kind() const {
  return install_kind_for(platform, appimage);
}

void UpdateChecker::check_for_update() {
  if (check_thread_ || stopped_) return;  // once per run
  const std::optional<QString> url = version_url_of(settings_);
  const InstallKind install_kind = kind();
  const QString current = app_version;
  const QString dir = download_dir;
  const std::string key = settings_.value(DeploymentSettings::UPDATE_PUBLIC_KEY).value_or(QString()).toStdString();
  check_thread_.reset(QThread::create([this, url, install_kind, current, dir, key] {
    // What earlier runs downloaded has been installed or given up by now.
    clear_old_downloads(dir);
    Decision decision;
    try {
      if (!url) throw MissingSettingError(DeploymentSettings::VERSION_URL);
      UpdateManifest manifest = fetch_update_manifest(*url);
      const std::optional<int> order =
          manifest.version.isEmpty() ? std::optional<int>(0) : compare_versions(manifest.version, current);
      if (!order) {
        decision.error = QStringLiteral("the manifest's version \"%1\" is not a version number")
                             .arg(manifest.version.left(MAX_VERSION_LENGTH));
      } else if (manifest.version.isEmpty() || manifest.version == current || *order == 0) {
        // Nothing newer: nothing to say.
      } else if (*order > 0) {
        decision.offer = std::move(manifest);
      } else {
        // An older version is offered only when its release is signed as a
        // rollback to exactly that version.
        const QString installer_url = installer_url_for(manifest, install_kind);
        const ReleaseSignature signature = fetch_release_signature(installer_url, key);
        check_statement_for(signature.statement, manifest.version, current, install_kind);
        decision.offer = std::move(manifest);
      }
    } catch (...) {
      decision.error = text_of(std::current_exception());
    }
    // Back on the GUI thread; dropped if this object is gone by then.
    QMetaObject::invokeMethod(
        this,
        [this, decision] {
          if (stopped_) {
            // Signing out: nothing more is offered.
          } else if (decision.offer) {
            on_manifest(*decision.offer);
          } else if (!decision.error.isEmpty()) {
            report_check_failure(decision.error);
          }
          Q_EMIT check_finished();
        },
        Qt::QueuedConnection);
  }));
  check_thread_->start();
}

void UpdateChecker::on_manifest(const UpdateManifest &manifest) {
  bool should_update = false;
  try {
    UpdateDialog dialog(app_version, manifest.version, manifest.changelog, manifest.force_update);
    Modal::exec(dialog);
    should_update = dialog.should_update;
  } catch (const std::exception &e) {
    report_check_failure(QString::fromUtf8(e.what()));
    return;
  }
  if (!should_update) return;
  offered_version = manifest.version;
  const QString url = installer_url_for(manifest, kind());
  if (url.isEmpty()) {
    outcome_ = Outcome::NotStarted;
    fail(QStringLiteral("máy chủ cập nhật không cho địa chỉ tải bản cài đặt cho máy này."));
  } else {
    download_and_run_update(url);
  }
  // A forced update ends the program once its installer runs, or when the
  // user cancels it; after a failure the program goes on, so a broken or
  // hostile manifest cannot close it at every start.
  if (manifest.force_update && outcome_ == Outcome::Cancelled) request_quit();
}

void UpdateChecker::download_and_run_update(const QString &download_url) {
  outcome_ = Outcome::NotStarted;
  QProgressDialog progress(QStringLiteral("Đang tải bản cập nhật..."), QStringLiteral("Hủy"), 0, 100, window_);
  progress.setWindowTitle(QStringLiteral("Cập nhật Kestrin"));
  progress.setWindowModality(Qt::ApplicationModal);
  progress.setMinimumDuration(0);
  // The dialog stays up at 100 while the file is checked.
  progress.setAutoClose(false);
  progress.setAutoReset(false);
  progress.setValue(0);
  progress.show();
  Q_EMIT progress_shown(&progress);

  UpdateRequest request;
  request.kind = kind();
  request.url = download_url;
  request.version = offered_version;
  request.app_version = app_version;
  request.update_dir = download_dir;
  request.appimage = appimage;
  request.public_key_b64 = settings_.value(DeploymentSettings::UPDATE_PUBLIC_KEY).value_or(QString()).toStdString();
  request.code_check = make_code_signature_check(request.kind, settings_);

  // The statement, the transfer and every check run on a thread with its own
  // connection: Gatekeeper may wait minutes offline, and handlers the event
  // processing below lets run can make requests of their own.
  DownloadProgress shared;
  std::optional<VerifiedInstaller> verified;
  std::exception_ptr failure;
  std::unique_ptr<QThread> worker(QThread::create([&] {
    try {
      verified = fetch_verified_installer(request, shared);
    } catch (...) {
      failure = std::current_exception();
    }
  }));

  QEventLoop loop;
  connect(worker.get(), &QThread::finished, &loop, &QEventLoop::quit);
  connect(&progress, &QProgressDialog::canceled, &loop, [&shared] { shared.cancel.store(true); });
  QTimer tick;
  tick.setInterval(50);
  connect(&tick, &QTimer::timeout, &loop, [&] {
    if (progress.wasCanceled()) shared.cancel.store(true);
    const std::uint64_t total = shared.total.load();
    if (total > 0) {
      const std::uint64_t got = std::min(shared.received.load(), total);
      progress.setValue(static_cast<int>(got * 100 / total));
    }
  });
  worker->start();
  tick.start();
  loop.exec();
  tick.stop();
  // The loop also ends when the application quits; stop the transfer then.
  if (!worker->isFinished()) shared.cancel.store(true);
  worker->wait();

  if (failure) {
    progress.close();
    fail(text_of(failure));
    return;
  }
  if (!verified) {
    // Cancelled: nothing starts.
    outcome_ = Outcome::Cancelled;
    return;
  }
  progress.setValue(100);
  progress.close();
  launch(*verified);
}

void UpdateChecker::launch(const VerifiedInstaller &installer) {
  const QString version = offered_version;
  if (kind() == InstallKind::LinuxPackage) {
    const QString folder = QDir::toNativeSeparators(QFileInfo(installer.path).absolutePath());
    const std::optional<InstallerLaunch> opener = package_installer_for(installer.path, search_path);
    if (!opener) {
      // Nothing can install it for the user: say where it is and how, and
      // keep running.
      Modal::information(
          window_, QStringLiteral("Cập nhật Kestrin"),
          QStringLiteral("Đã tải và kiểm tra chữ ký bản cập nhật Kestrin %1, nhưng máy này không có trình cài đặt "
                         "gói (Ubuntu Software, Discover hoặc GDebi).\n\nTệp cài đặt nằm trong thư mục:\n%2\n\n"
                         "Để cài, mở Terminal trong thư mục đó và chạy:\nsudo apt install ./%3\n\n"
                         "Kestrin vẫn tiếp tục chạy; hãy mở lại Kestrin sau khi cài xong.")
              .arg(version, folder, installer.file_name));
      return;
    }
    try {
      start_installer(*opener);
    } catch (const std::exception &e) {
      fail(QString::fromUtf8(e.what()));
      return;
    }
    outcome_ = Outcome::Started;
    // Started is not installed: the person still has to confirm it there.
    Modal::information(window_, QStringLiteral("Cập nhật Kestrin"),
                       QStringLiteral("Đã mở trình cài đặt gói với bản cập nhật Kestrin %1.\n"
                                      "Trình cài đặt sẽ hỏi mật khẩu của bạn trước khi cài. Kestrin sẽ đóng lại; "
                                      "sau khi cài xong, hãy mở lại Kestrin.")
                           .arg(version));
    request_quit();
    return;
  }
  try {
    start_installer(installer_launch_for(kind(), installer.path));
  } catch (const std::exception &e) {
    fail(QString::fromUtf8(e.what()));
    return;
  }
  outcome_ = Outcome::Started;
  request_quit();
}

void UpdateChecker::fail(const QString &error) {
  outcome_ = Outcome::NotStarted;
  Modal::warning(window_, QStringLiteral("Lỗi cập nhật"), QStringLiteral("Không thể tải bản cập nhật:\n") + error);
}

void UpdateChecker::request_quit() {
  if (quit_sent_) return;
  quit_sent_ = true;
  Q_EMIT quit_requested();
}

}  // namespace kestrin::ui
