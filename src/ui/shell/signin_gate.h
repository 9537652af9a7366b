#pragma once

namespace kestrin::ui {

// Runs before the main window is built. True lets the start go on; false ends
// the program with status 0. Until the sign-in screen exists it always passes.
bool run_signin_gate();

}  // namespace kestrin::ui
