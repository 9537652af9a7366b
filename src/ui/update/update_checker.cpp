#include "ui/update/update_checker.h"

#include "core/paths/app_paths.h"
#include "core/update/installer.h"
#include "ui/shell/modal.h"
#include "ui/update/update_dialog.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QProcess>
#include <QProgressDialog>
#include <QThread>
#include <QTimer>

#include <cstdio>
#include <exception>
#include <optional>

namespace kestrin::ui {

namespace {

const QString TITLE = QStringLiteral("Cập nhật Kestrin");

void report_check_failure(const QString &error) {
  std::printf("Check update failed: %s\n", qPrintable(error));
  std::fflush(stdout);
}

}  // namespace

UpdateChecker::UpdateChecker(DeploymentSettings settings, QWidget *window, QObject *parent)
    : QObject(parent),
      app_version(QStringLiteral("1.0.2")),
      platform(current_platform_name()),
      temp_dir(QDir::tempPath()),
      start_detached([](const QString &program, const QStringList &arguments) {
        return QProcess::startDetached(program, arguments);
      }),
      settings_(std::move(settings)),
      window_(window) {}

UpdateChecker::~UpdateChecker() {
  if (check_thread_) check_thread_->wait();
}

void UpdateChecker::check_for_update() {
  if (check_thread_) return;  // once per run
  std::optional<QString> url = settings_.value(DeploymentSettings::VERSION_URL);
  if (!url) {
    report_check_failure(QString::fromStdString(MissingSettingError(DeploymentSettings::VERSION_URL).what()));
    Q_EMIT check_finished();
    return;
  }
  check_thread_.reset(QThread::create([this, url = *url] {
    std::optional<UpdateManifest> manifest;
    QString error;
    try {
      manifest = fetch_update_manifest(url);
    } catch (const std::exception &e) {
      error = QString::fromUtf8(e.what());
    } catch (...) {
      error = QStringLiteral("unknown error");
    }
    // Back on the GUI thread; dropped if this object is gone by then.
    QMetaObject::invokeMethod(
        this,
        [this, manifest, error] {
          if (manifest) {
            on_manifest(*manifest);
          } else {
            report_check_failure(error);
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
    if (manifest.version.isEmpty() || manifest.version == app_version) return;
    UpdateDialog dialog(app_version, manifest.version, manifest.changelog, manifest.force_update);
    Modal::exec(dialog);
    should_update = dialog.should_update;
  } catch (const std::exception &e) {
    report_check_failure(QString::fromUtf8(e.what()));
    return;
  }
  if (!should_update) return;
  if (!manifest.download_url.isEmpty()) download_and_run_update(manifest.download_url);
  if (manifest.force_update) request_quit();
}

void UpdateChecker::download_and_run_update(const QString &download_url) {
  QProgressDialog progress(QStringLiteral("Đang tải bản cập nhật..."), QStringLiteral("Hủy"), 0, 100, window_);
  progress.setWindowTitle(TITLE);
  progress.setWindowModality(Qt::ApplicationModal);
  progress.setMinimumDuration(0);
  // The dialog stays up at 100 while the file is checked.
  progress.setAutoClose(false);
  progress.setAutoReset(false);
  progress.setValue(0);
  progress.show();
  Q_EMIT progress_shown(&progress);

  const QString file_name = installer_file_name(platform);
  const QString path = QDir(temp_dir).filePath(file_name);
  try {
    if (!is_allowed_download_url(download_url)) {
      throw std::runtime_error("chỉ tải bản cập nhật qua https, không tải từ " + download_url.toStdString());
    }
    const std::unique_ptr<InstallerVerifier> verifier = make_installer_verifier(platform, settings_);

    // The transfer runs on a thread with its own connection, so handlers the
    // event processing below lets run can make requests of their own.
    DownloadProgress shared;
    std::optional<DownloadedFile> downloaded;
    std::exception_ptr failure;
    const std::string url = download_url.toStdString();
    const std::filesystem::path target = path.toStdString();
    std::unique_ptr<QThread> worker(QThread::create([&] {
      try {
        verifier->prepare(url);
        downloaded = download_installer(url, target, verifier->max_bytes(), shared);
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

    if (failure) std::rethrow_exception(failure);
    if (!downloaded) return;  // cancelled: the partial file stays, nothing starts
    progress.setValue(100);

    verifier->verify(target, *downloaded);

    const InstallerLaunch launch = installer_launch_for(platform, path);
    if (!start_detached(launch.program, launch.arguments)) {
      throw std::runtime_error("không chạy được " + launch.program.toStdString());
    }
  } catch (const std::exception &e) {
    progress.close();
    Modal::warning(window_, QStringLiteral("Lỗi cập nhật"),
                   QStringLiteral("Không thể tải bản cập nhật:\n") + QString::fromUtf8(e.what()));
    return;
  }
  progress.close();
  request_quit();
}

void UpdateChecker::request_quit() {
  if (quit_sent_) return;
  quit_sent_ = true;
  Q_EMIT quit_requested();
}

}  // namespace kestrin::ui
