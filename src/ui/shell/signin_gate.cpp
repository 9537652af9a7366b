#include "ui/shell/signin_gate.h"

namespace kestrin::ui {

bool run_signin_gate() { return true; }

}  // namespace kestrin::ui
