#pragma once

#include <string>

// Under the sanitizers their own memory makes a bound on memory
// meaningless; what else a test checks still holds.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool measured = false;
#else
inline constexpr bool measured = true;
#endif

// A field of /proc/self/status in kB (VmRSS, VmHWM), or -1; of another
// process by its pid.
long statusfield(const std::string &name);
long statusfield(int pid, const std::string &name);

// Starts counting the peak resident memory (VmHWM) afresh.
bool resetpeak();
