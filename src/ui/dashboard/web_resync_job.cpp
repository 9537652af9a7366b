#include "ui/dashboard/web_resync_job.h"

#include "core/upload/web_resync.h"

#include <atomic>
#include <exception>
#include <utility>

namespace kestrin::ui {

namespace {

std::atomic_int abandoned_count{0};

}  // namespace

WebResyncJob::WebResyncJob(DriveConfig drive, BackendClient backend, QString public_id, QString original_folder_id,
                           QString final_folder_id, QObject *parent)
    : QThread(parent),
      drive_(std::move(drive)),
      backend_(std::move(backend)),
      public_id_(std::move(public_id)),
      original_folder_id_(std::move(original_folder_id)),
      final_folder_id_(std::move(final_folder_id)) {}

WebResyncJob::~WebResyncJob() {
  // The last guard: never destroy a running thread.
  if (isRunning()) wait();
}

int WebResyncJob::abandoned_jobs() {
  return abandoned_count.load();
}

void WebResyncJob::release(WebResyncJob *job, int wait_ms) {
  if (job == nullptr) return;
  if (!job->isRunning() || job->wait(wait_ms)) {
    delete job;
    return;
  }
  job->disconnect();
  job->setParent(nullptr);
  // Deleted by its own thread's end, should the process live that long.
  connect(job, &QThread::finished, job, &QObject::deleteLater);
  abandoned_count.fetch_add(1);
}

void WebResyncJob::run() {
  QString error;
  try {
    // Built on this thread: a Drive client belongs to the thread that made it.
    const std::unique_ptr<DriveClient> drive = get_drive_service(drive_);
    resync_album_web(*drive, backend_, public_id_, original_folder_id_, final_folder_id_);
  } catch (const std::exception &e) {
    error = QString::fromUtf8(e.what());
    if (error.isEmpty()) error = QStringLiteral("unknown error");
  } catch (...) {
    error = QStringLiteral("unknown error");
  }
  Q_EMIT done(error);
}

}  // namespace kestrin::ui
