#pragma once

#include <QString>

#include <optional>
#include <stdexcept>

namespace kestrin {

// A failure of the operating system's credential store itself (no Secret
// Service, a locked or refusing store). Distinct from "no entry", which is not
// an error, and never a sign that the user cancelled anything.
class CredentialStoreError : public std::runtime_error {
 public:
  enum class Kind { Unavailable, AccessDenied, Other };
  CredentialStoreError(Kind kind, const QString &text);
  Kind kind() const { return kind_; }
  // True when there is no store to keep a sign-in in: none is reachable, or it
  // refuses access (a keyring left locked). The user has to fix the desktop
  // (install, start or unlock a keyring), not sign in again.
  bool unreachable() const { return kind_ == Kind::Unavailable || kind_ == Kind::AccessDenied; }

 private:
  Kind kind_;
};

// One entry by service and account name, read, written and deleted.
class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  // The entry's password; nothing when there is no entry.
  virtual std::optional<QString> read(const QString &service, const QString &key) = 0;
  // Replaces the entry whole.
  virtual void write(const QString &service, const QString &key, const QString &value) = 0;
  // Deletes the entry; a missing entry is no error.
  virtual void remove(const QString &service, const QString &key) = 0;
};

}  // namespace kestrin
