#pragma once

#include "core/cloud/backend_client.h"
#include "core/cloud/drive_service.h"

#include <QString>
#include <QThread>

namespace kestrin::ui {

// The card menu's "Đồng bộ lại web" on a thread of its own: ten thousand
// photos are ten pages of Drive listing and two large backend calls, which
// must not hold the window. It reports once, through `done`.
class WebResyncJob final : public QThread {
  Q_OBJECT
  Q_DISABLE_COPY_MOVE(WebResyncJob)

 public:
  // How long closing the window waits for a re-sync still in a request.
  static constexpr int QUIT_WAIT_MS = 3000;

  WebResyncJob(DriveConfig drive, BackendClient backend, QString public_id, QString original_folder_id,
               QString final_folder_id, QObject *parent = nullptr);
  ~WebResyncJob() override;

  // Re-syncs left running when their owner went (see UploadPage::abandoned_jobs).
  static int abandoned_jobs();
  // The owner's way out: waits at most `wait_ms`, then leaves a job still in
  // a request to itself rather than destroy it running.
  static void release(WebResyncJob *job, int wait_ms = QUIT_WAIT_MS);

 Q_SIGNALS:
  // `error` is empty on success.
  void done(const QString &error);

 protected:
  void run() override;

 private:
  DriveConfig drive_;
  BackendClient backend_;
  QString public_id_;
  QString original_folder_id_;
  QString final_folder_id_;
};

}  // namespace kestrin::ui
