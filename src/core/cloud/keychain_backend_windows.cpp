// The credential store on Windows: Credential Manager, through its documented
// Win32 calls (CredReadW, CredWriteW, CredDeleteW). A generic credential named
// "<service>/<key>", kept on this machine for this user (not roamed to other
// machines of a domain), its password the value's UTF-8 bytes.
#include "core/cloud/keychain_thread.h"

#if defined(_WIN32)

// clang-format off
#include <windows.h>
#include <wincred.h>
// clang-format on

#include <QByteArray>
#include <QObject>

#include <string>
#include <utility>

namespace kestrin {

namespace {

KeychainAnswer failure_of(DWORD code) {
  using R = KeychainJob::Result;
  KeychainAnswer answer;
  switch (code) {
    case ERROR_NOT_FOUND:
      answer.result = R::NotFound;
      break;
    // No profile loaded for this user (a service account, a remote session
    // without one): there is no store to keep anything in.
    case ERROR_NO_SUCH_LOGON_SESSION:
      answer.result = R::Unavailable;
      break;
    case ERROR_ACCESS_DENIED:
      answer.result = R::AccessDenied;
      break;
    default:
      answer.result = R::Other;
      break;
  }
  answer.error_text = QStringLiteral("Credential Manager error %1").arg(code);
  return answer;
}

KeychainAnswer run_job(const KeychainJob &job) {
  std::wstring target = QString(job.service + QLatin1Char('/') + job.key).toStdWString();
  KeychainAnswer answer;
  switch (job.op) {
    case KeychainJob::Op::Read: {
      PCREDENTIALW found = nullptr;
      if (CredReadW(target.c_str(), CRED_TYPE_GENERIC, 0, &found) == FALSE) return failure_of(GetLastError());
      answer.data = QString::fromUtf8(reinterpret_cast<const char *>(found->CredentialBlob),
                                      static_cast<qsizetype>(found->CredentialBlobSize));
      CredFree(found);
      break;
    }
    case KeychainJob::Op::Write: {
      QByteArray blob = job.value.toUtf8();
      if (blob.size() > CRED_MAX_CREDENTIAL_BLOB_SIZE) {
        answer.result = KeychainJob::Result::Other;
        answer.error_text = QStringLiteral("Credential Manager keeps at most %1 bytes; the entry has %2")
                                .arg(CRED_MAX_CREDENTIAL_BLOB_SIZE)
                                .arg(blob.size());
        return answer;
      }
      std::wstring user = job.key.toStdWString();
      CREDENTIALW credential{};
      credential.Type = CRED_TYPE_GENERIC;
      credential.TargetName = target.data();
      credential.UserName = user.data();
      credential.CredentialBlobSize = static_cast<DWORD>(blob.size());
      credential.CredentialBlob = reinterpret_cast<LPBYTE>(blob.data());
      credential.Persist = CRED_PERSIST_LOCAL_MACHINE;
      if (CredWriteW(&credential, 0) == FALSE) return failure_of(GetLastError());
      break;
    }
    case KeychainJob::Op::Delete:
      if (CredDeleteW(target.c_str(), CRED_TYPE_GENERIC, 0) == FALSE) return failure_of(GetLastError());
      break;
  }
  return answer;
}

// The calls answer at once (no unlock prompt), so each job is done before
// start() returns.
class CredentialManagerBackend final : public KeychainBackend {
 public:
  void start(const KeychainJob &job, QObject *, std::function<void(KeychainAnswer)> done) override {
    done(run_job(job));
  }
};

}  // namespace

std::unique_ptr<KeychainBackend> make_system_keychain_backend() {
  return std::make_unique<CredentialManagerBackend>();
}

}  // namespace kestrin

#endif
