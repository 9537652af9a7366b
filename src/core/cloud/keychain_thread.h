#pragma once

#include "core/cloud/credential_store.h"

#include <QtGlobal>

#include <atomic>
#include <chrono>

class QObject;
class QThread;

namespace kestrin {

// The operating system's credential store through qtkeychain. qtkeychain 0.13
// runs every job through one executor that is not thread-safe, so all jobs run
// on this object's one thread and callers on any other thread block until
// their job has finished or its time-out has passed. Each call is a fresh job:
// nothing is cached. The plain-text fallback of qtkeychain is never enabled.
//
// There is one per process: qtkeychain's executor stays bound to the thread
// that ran the first job, so a second keychain thread would queue jobs that
// never start.
class KeychainThread final : public CredentialStore {
 public:
  ~KeychainThread() override;
  Q_DISABLE_COPY_MOVE(KeychainThread)

  std::optional<QString> read(const QString &service, const QString &key) override;
  void write(const QString &service, const QString &key, const QString &value) override;
  void remove(const QString &service, const QString &key) override;

  // The process's one keychain thread, started on first use and stopped when
  // the application object goes away.
  static KeychainThread &shared();

  // How long a caller waits for one job (15 s unless changed).
  void set_job_timeout(std::chrono::milliseconds timeout) { job_timeout_.store(timeout); }

 private:
  KeychainThread();
  friend void stop_shared_keychain();

  struct Outcome;
  enum class Op { Read, Write, Delete };
  Outcome run(Op op, const QString &service, const QString &key, const QString &value);

  std::atomic<std::chrono::milliseconds> job_timeout_{std::chrono::seconds(15)};
  QThread *thread_;
  QObject *context_;  // lives on thread_; jobs are queued onto it
};

}  // namespace kestrin
