#pragma once

#include <string>

// A field of /proc/self/status in kB (VmRSS, VmHWM), or -1.
long statusfield(const std::string &name);

// Starts counting the peak resident memory (VmHWM) afresh.
bool resetpeak();
