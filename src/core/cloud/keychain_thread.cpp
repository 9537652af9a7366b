#include "core/cloud/keychain_thread.h"

#if !defined(_WIN32)
#include <qt6keychain/keychain.h>
#endif
#include <QCoreApplication>
#include <QObject>
#include <QThread>

#include <deque>
#include <utility>

namespace kestrin {

CredentialStoreError::CredentialStoreError(Kind kind, const QString &text)
    : std::runtime_error(text.toStdString()), kind_(kind) {}

namespace {

// Shared between a caller and the keychain thread.
struct Pending {
  std::mutex mutex;
  std::condition_variable done_cv;
  bool done = false;
  KeychainAnswer answer;
};

#if !defined(_WIN32)
KeychainJob::Result to_result(QKeychain::Error error) {
  using R = KeychainJob::Result;
  switch (error) {
    case QKeychain::NoError:
      return R::Ok;
    case QKeychain::EntryNotFound:
      return R::NotFound;
    case QKeychain::AccessDenied:
    case QKeychain::AccessDeniedByUser:
      return R::AccessDenied;
    // No session bus, no Secret Service provider or no backend at all all
    // arrive as these on Linux.
    case QKeychain::NoBackendAvailable:
    case QKeychain::NotImplemented:
    case QKeychain::OtherError:
      return R::Unavailable;
    default:
      return R::Other;
  }
}

// qtkeychain's jobs; autoDelete off so the answer can be read when it ends.
class QtKeychainBackend final : public KeychainBackend {
 public:
  void start(const KeychainJob &job, QObject *context, std::function<void(KeychainAnswer)> done) override {
    QKeychain::Job *qjob = nullptr;
    switch (job.op) {
      case KeychainJob::Op::Read:
        qjob = new QKeychain::ReadPasswordJob(job.service);
        break;
      case KeychainJob::Op::Write: {
        auto *write = new QKeychain::WritePasswordJob(job.service);
        write->setTextData(job.value);
        qjob = write;
        break;
      }
      case KeychainJob::Op::Delete:
        qjob = new QKeychain::DeletePasswordJob(job.service);
        break;
    }
    qjob->setAutoDelete(false);
    qjob->setInsecureFallback(false);
    qjob->setKey(job.key);
    const bool is_read = job.op == KeychainJob::Op::Read;
    QObject::connect(qjob, &QKeychain::Job::finished, context, [qjob, is_read, done = std::move(done)]() {
      KeychainAnswer answer;
      answer.result = to_result(qjob->error());
      answer.error_text = qjob->errorString();
      if (is_read && qjob->error() == QKeychain::NoError) {
        answer.data = static_cast<QKeychain::ReadPasswordJob *>(qjob)->textData();
      }
      qjob->deleteLater();
      done(std::move(answer));
    });
    qjob->start();
  }
};
#endif

CredentialStoreError to_store_error(const KeychainAnswer &answer) {
  using Kind = CredentialStoreError::Kind;
  const QString message = QStringLiteral("credential store: %1").arg(answer.error_text);
  switch (answer.result) {
    case KeychainJob::Result::AccessDenied:
      return {Kind::AccessDenied, message};
    case KeychainJob::Result::Unavailable:
      return {Kind::Unavailable, message};
    default:
      return {Kind::Other, message};
  }
}

std::mutex shared_mutex;
KeychainThread *shared_instance = nullptr;
bool shared_stopped = false;

}  // namespace

// Lives on the keychain thread: runs one job at a time, in arrival order, so
// that writes and deletes land in the order callers issued them.
class KeychainThread::Runner final : public QObject {
 public:
  Runner(std::unique_ptr<KeychainBackend> backend, const std::atomic_bool &refuse_writes)
      : backend_(std::move(backend)), refuse_writes_(refuse_writes) {}

  void enqueue(KeychainJob job, std::shared_ptr<Pending> pending) {
    queue_.emplace_back(std::move(job), std::move(pending));
    start_next();
  }

 private:
  void start_next() {
    if (running_ || queue_.empty()) return;
    running_ = true;
    auto [job, pending] = std::move(queue_.front());
    queue_.pop_front();
    const auto finish = [this, pending](KeychainAnswer answer) {
      {
        const std::lock_guard lock(pending->mutex);
        pending->answer = std::move(answer);
        pending->done = true;
      }
      pending->done_cv.notify_all();
      running_ = false;
      start_next();
    };
    if (job.op == KeychainJob::Op::Write && refuse_writes_.load()) {
      // Checked as the job starts, so a write queued before the refusal
      // cannot land after the deletion that follows it.
      KeychainAnswer refused;
      refused.result = KeychainJob::Result::Unavailable;
      refused.error_text = QStringLiteral("the account is signing out; nothing is stored");
      finish(std::move(refused));
      return;
    }
    backend_->start(job, this, finish);
  }

  std::unique_ptr<KeychainBackend> backend_;
  const std::atomic_bool &refuse_writes_;
  std::deque<std::pair<KeychainJob, std::shared_ptr<Pending>>> queue_;
  bool running_ = false;
};

#if !defined(_WIN32)
std::unique_ptr<KeychainBackend> make_system_keychain_backend() {
  return std::make_unique<QtKeychainBackend>();
}
#endif

// Runs when the application object goes away.
void stop_shared_keychain() {
  const std::lock_guard lock(shared_mutex);
  delete shared_instance;
  shared_instance = nullptr;
  shared_stopped = true;
}

KeychainThread::KeychainThread(std::unique_ptr<KeychainBackend> backend)
    : thread_(new QThread), runner_(new Runner(std::move(backend), refuse_writes_)) {
  thread_->setObjectName(QStringLiteral("keychain"));
  runner_->moveToThread(thread_);
  QObject::connect(thread_, &QThread::finished, runner_, &QObject::deleteLater);
  thread_->start();
}

KeychainThread::~KeychainThread() {
  {
    // Upload threads may still be inside at quit: each gets its answer first.
    std::unique_lock lock(mutex_);
    closing_ = true;
    callers_cv_.wait(lock, [this] { return callers_ == 0; });
  }
  // Every job had a caller waiting for it, so none is running now.
  thread_->quit();
  thread_->wait();
  delete thread_;
}

void KeychainThread::refuse_writes(bool refuse) {
  refuse_writes_.store(refuse);
}

bool KeychainThread::closing() const {
  const std::lock_guard lock(mutex_);
  return closing_;
}

int KeychainThread::callers() const {
  const std::lock_guard lock(mutex_);
  return callers_;
}

KeychainThread &KeychainThread::shared() {
  const std::lock_guard lock(shared_mutex);
  if (shared_instance == nullptr) {
    if (shared_stopped) throw std::logic_error("the credential store is used after the application object ended");
    shared_instance = new KeychainThread(make_system_keychain_backend());
    qAddPostRoutine(&stop_shared_keychain);
  }
  return *shared_instance;
}

KeychainAnswer KeychainThread::run(KeychainJob job) {
  if (QThread::currentThread() == thread_) {
    throw std::logic_error("a keychain job may not wait on the keychain thread itself");
  }
  auto pending = std::make_shared<Pending>();
  {
    // Queued under the lock, so the order of the queue is the order in which
    // callers were counted in.
    const std::lock_guard lock(mutex_);
    if (closing_) {
      throw CredentialStoreError(CredentialStoreError::Kind::Unavailable,
                                 QStringLiteral("credential store: the program is closing"));
    }
    Runner *runner = runner_;
    const bool queued = QMetaObject::invokeMethod(
        runner_, [runner, job = std::move(job), pending]() mutable { runner->enqueue(std::move(job), pending); },
        Qt::QueuedConnection);
    if (!queued) {
      throw CredentialStoreError(CredentialStoreError::Kind::Unavailable,
                                 QStringLiteral("credential store: the keychain thread is not running"));
    }
    ++callers_;
  }
  const struct Leave {
    KeychainThread *self;
    ~Leave() {
      {
        const std::lock_guard lock(self->mutex_);
        --self->callers_;
      }
      self->callers_cv_.notify_all();
    }
  } leave{this};

  // No time-out: an unlock prompt waits for the user, and a job left behind
  // by a caller that gave up would still land after it.
  std::unique_lock lock(pending->mutex);
  pending->done_cv.wait(lock, [&] { return pending->done; });
  return std::move(pending->answer);
}

std::optional<QString> KeychainThread::read(const QString &service, const QString &key) {
  const KeychainAnswer out = run({KeychainJob::Op::Read, service, key, {}});
  if (out.result == KeychainJob::Result::NotFound) return std::nullopt;
  if (out.result != KeychainJob::Result::Ok) throw to_store_error(out);
  return out.data;
}

void KeychainThread::write(const QString &service, const QString &key, const QString &value) {
  if (refuse_writes_.load()) {
    throw CredentialStoreError(CredentialStoreError::Kind::Unavailable,
                               QStringLiteral("credential store: the account is signing out; nothing is stored"));
  }
  const KeychainAnswer out = run({KeychainJob::Op::Write, service, key, value});
  if (out.result != KeychainJob::Result::Ok) throw to_store_error(out);
}

void KeychainThread::remove(const QString &service, const QString &key) {
  const KeychainAnswer out = run({KeychainJob::Op::Delete, service, key, {}});
  if (out.result != KeychainJob::Result::Ok && out.result != KeychainJob::Result::NotFound) {
    throw to_store_error(out);
  }
}

}  // namespace kestrin
