#pragma once

#include <sched.h>

#include <initializer_list>

// Keeps the calling thread on the CPUs given.
inline void pin(std::initializer_list<int> cpus) {
    cpu_set_t set;
    CPU_ZERO(&set);
    for (const int cpu : cpus)
        CPU_SET(cpu, &set);
    sched_setaffinity(0, sizeof set, &set);
}
