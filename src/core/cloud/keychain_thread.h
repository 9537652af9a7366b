#pragma once

#include "core/cloud/credential_store.h"

#include <QString>
#include <QtGlobal>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

class QObject;
class QThread;

namespace kestrin {

// One job of the credential store as the keychain thread hands it to its
// backend, and the backend's answer.
struct KeychainJob {
  enum class Op { Read, Write, Delete };
  enum class Result { Ok, NotFound, Unavailable, AccessDenied, Other };
  Op op = Op::Read;
  QString service;
  QString key;
  QString value;  // the text to write
};
struct KeychainAnswer {
  KeychainJob::Result result = KeychainJob::Result::Ok;
  QString data;        // what a read found
  QString error_text;  // the store's own words
};

// What carries out the jobs, on the keychain thread: qtkeychain by default.
// start() must answer through `done`, on the keychain thread, exactly once;
// it may take as long as the store takes (an unlock prompt waits for a
// person).
class KeychainBackend {
 public:
  virtual ~KeychainBackend() = default;
  virtual void start(const KeychainJob &job, QObject *context, std::function<void(KeychainAnswer)> done) = 0;
};

// The operating system's credential store: through qtkeychain, and on Windows
// through Credential Manager's own calls (keychain_backend_windows.cpp).
std::unique_ptr<KeychainBackend> make_system_keychain_backend();

// The operating system's credential store through qtkeychain. qtkeychain 0.13
// runs every job through one executor that is not thread-safe, so all jobs run
// on this object's one thread, one after the other in the order callers issued
// them; callers on any other thread block until their own job has finished.
// There is no time-out: a locked keyring's unlock prompt may wait minutes for
// the user, and a caller that gave up would leave a job behind that still
// lands later. Each call is a fresh job: nothing is cached. The plain-text
// fallback of qtkeychain is never enabled.
//
// There is one per process for the real store: qtkeychain's executor stays
// bound to the thread that ran the first job, so a second keychain thread
// would queue jobs that never start.
class KeychainThread final : public CredentialStore {
 public:
  // A keychain thread over another backend (tests' stand-in stores).
  explicit KeychainThread(std::unique_ptr<KeychainBackend> backend);
  // Refuses new calls, waits until every caller already inside has its
  // answer, then stops the thread.
  ~KeychainThread() override;
  Q_DISABLE_COPY_MOVE(KeychainThread)

  std::optional<QString> read(const QString &service, const QString &key) override;
  void write(const QString &service, const QString &key, const QString &value) override;
  void remove(const QString &service, const QString &key) override;

  // The process's one keychain thread over qtkeychain, started on first use
  // and stopped when the application object goes away.
  static KeychainThread &shared();

  // From now on every write is refused with CredentialStoreError (the
  // account is signing out): also writes already queued and not yet begun.
  // Reads and deletes go on. `refuse` false lifts it (tests).
  void refuse_writes(bool refuse = true);
  bool refusing_writes() const { return refuse_writes_.load(); }

  // True once the shutdown has begun: new calls are refused from then on.
  bool closing() const;
  // Callers whose job is queued or running.
  int callers() const;

 private:
  friend void stop_shared_keychain();
  class Runner;

  KeychainAnswer run(KeychainJob job);

  std::atomic_bool refuse_writes_{false};
  mutable std::mutex mutex_;
  std::condition_variable callers_cv_;
  int callers_ = 0;
  bool closing_ = false;
  QThread *thread_;
  Runner *runner_;  // lives on thread_
};

}  // namespace kestrin
