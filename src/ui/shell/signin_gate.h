#pragma once

namespace kestrin {
class CredentialStore;
}

namespace kestrin::ui {

// Runs before the main window is built. True when a usable Google sign-in is
// stored or the sign-in screen ended with one; false when the user closed the
// screen, and the program then ends with status 0 at once. `store` replaces
// the process's keychain thread (tests); null: the real one.
bool run_signin_gate(CredentialStore *store = nullptr);

}  // namespace kestrin::ui
