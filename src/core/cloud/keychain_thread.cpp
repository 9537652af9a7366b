#include "core/cloud/keychain_thread.h"

#include <qt6keychain/keychain.h>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QObject>
#include <QThread>

#include <condition_variable>
#include <memory>
#include <mutex>

namespace kestrin {

CredentialStoreError::CredentialStoreError(Kind kind, const QString &text)
    : std::runtime_error(text.toStdString()), kind_(kind) {}

struct KeychainThread::Outcome {
  QKeychain::Error error = QKeychain::NoError;
  QString error_text;
  QString data;
};

namespace {

// Shared between the caller and the keychain thread: a caller that gave up
// after its time-out must not leave the finishing job writing into freed memory.
struct Pending {
  std::mutex mutex;
  std::condition_variable done_cv;
  bool done = false;
  QKeychain::Error error = QKeychain::NoError;
  QString error_text;
  QString data;
};

CredentialStoreError to_store_error(QKeychain::Error error, const QString &text) {
  using Kind = CredentialStoreError::Kind;
  const QString message = QStringLiteral("credential store: %1").arg(text);
  switch (error) {
    case QKeychain::AccessDenied:
    case QKeychain::AccessDeniedByUser:
      return {Kind::AccessDenied, message};
    // No session bus, no Secret Service provider or no backend at all all
    // arrive as these on Linux.
    case QKeychain::NoBackendAvailable:
    case QKeychain::NotImplemented:
    case QKeychain::OtherError:
      return {Kind::Unavailable, message};
    default:
      return {Kind::Other, message};
  }
}

std::mutex shared_mutex;
KeychainThread *shared_instance = nullptr;
bool shared_stopped = false;

}  // namespace

// Runs when the application object goes away.
void stop_shared_keychain() {
  const std::lock_guard lock(shared_mutex);
  delete shared_instance;
  shared_instance = nullptr;
  shared_stopped = true;
}

KeychainThread::KeychainThread() : thread_(new QThread), context_(new QObject) {
  thread_->setObjectName(QStringLiteral("keychain"));
  context_->moveToThread(thread_);
  QObject::connect(thread_, &QThread::finished, context_, &QObject::deleteLater);
  thread_->start();
}

KeychainThread::~KeychainThread() {
  thread_->quit();
  // A job stuck in the store must not hold up the exit: after a short wait
  // the thread and its context are left to the end of the process.
  if (thread_->wait(QDeadlineTimer(2000))) {
    delete thread_;
  }
}

KeychainThread &KeychainThread::shared() {
  const std::lock_guard lock(shared_mutex);
  if (shared_instance == nullptr) {
    if (shared_stopped) throw std::logic_error("the credential store is used after the application object ended");
    shared_instance = new KeychainThread();
    qAddPostRoutine(&stop_shared_keychain);
  }
  return *shared_instance;
}

KeychainThread::Outcome KeychainThread::run(Op op, const QString &service, const QString &key, const QString &value) {
  if (QThread::currentThread() == thread_) {
    throw std::logic_error("a keychain job may not wait on the keychain thread itself");
  }
  auto pending = std::make_shared<Pending>();
  QObject *context = context_;
  const bool queued = QMetaObject::invokeMethod(
      context_,
      [pending, context, op, service, key, value]() {
        QKeychain::Job *job = nullptr;
        switch (op) {
          case Op::Read:
            job = new QKeychain::ReadPasswordJob(service);
            break;
          case Op::Write: {
            auto *write = new QKeychain::WritePasswordJob(service);
            write->setTextData(value);
            job = write;
            break;
          }
          case Op::Delete:
            job = new QKeychain::DeletePasswordJob(service);
            break;
        }
        job->setAutoDelete(false);
        job->setInsecureFallback(false);
        job->setKey(key);
        QObject::connect(job, &QKeychain::Job::finished, context, [pending, job, op]() {
          {
            const std::lock_guard lock(pending->mutex);
            pending->error = job->error();
            pending->error_text = job->errorString();
            if (op == Op::Read && job->error() == QKeychain::NoError) {
              pending->data = static_cast<QKeychain::ReadPasswordJob *>(job)->textData();
            }
            pending->done = true;
          }
          pending->done_cv.notify_all();
          job->deleteLater();
        });
        job->start();
      },
      Qt::QueuedConnection);
  if (!queued) {
    throw CredentialStoreError(CredentialStoreError::Kind::Unavailable,
                               QStringLiteral("credential store: the keychain thread is not running"));
  }

  std::unique_lock lock(pending->mutex);
  const std::chrono::milliseconds timeout = job_timeout_.load();
  if (!pending->done_cv.wait_for(lock, timeout, [&] { return pending->done; })) {
    throw CredentialStoreError(CredentialStoreError::Kind::TimedOut,
                               QStringLiteral("credential store: timed out after %1 ms").arg(timeout.count()));
  }
  return Outcome{pending->error, pending->error_text, std::move(pending->data)};
}

std::optional<QString> KeychainThread::read(const QString &service, const QString &key) {
  const Outcome out = run(Op::Read, service, key, {});
  if (out.error == QKeychain::EntryNotFound) return std::nullopt;
  if (out.error != QKeychain::NoError) throw to_store_error(out.error, out.error_text);
  return out.data;
}

void KeychainThread::write(const QString &service, const QString &key, const QString &value) {
  const Outcome out = run(Op::Write, service, key, value);
  if (out.error != QKeychain::NoError) throw to_store_error(out.error, out.error_text);
}

void KeychainThread::remove(const QString &service, const QString &key) {
  const Outcome out = run(Op::Delete, service, key, {});
  if (out.error != QKeychain::NoError && out.error != QKeychain::EntryNotFound) {
    throw to_store_error(out.error, out.error_text);
  }
}

}  // namespace kestrin
