#pragma once

#include <chrono>

// How long something that must happen at once (a way out, a cancellation,
// an answer past a limit) may still take in a test. It is wide on purpose:
// a loaded machine or ThreadSanitizer's slowdown stretches a prompt end to
// a second or two without any fault, while what the tests catch is a wait
// for a limit of 20 s or more. How fast it really is belongs to bench/.
inline constexpr std::chrono::seconds prompt{5};
