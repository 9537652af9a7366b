#pragma once

#include <chrono>

namespace kestrin::test {

// How long a test waits for something that has to happen. It is reached only
// when that never happens: a machine loaded by parallel builds can take many
// times longer than an idle one, and the wait itself must never be what fails.
inline constexpr std::chrono::milliseconds PATIENCE{60000};
inline constexpr int PATIENCE_MS = static_cast<int>(PATIENCE.count());

}  // namespace kestrin::test
