#pragma once

#include <QString>

namespace kestrin {

// The signed-in Google account as the backend client needs it. The sign-in
// code provides the real one; obtaining the address may sign in first and
// fails with an exception carrying a text.
class GoogleAccount {
 public:
  virtual ~GoogleAccount() = default;
  // The account's e-mail address, asked afresh on every call.
  virtual QString email() = 0;
};

}  // namespace kestrin
