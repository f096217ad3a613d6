/*
 * Reads number fields from the proc status file of a process and resets this process's memory
 * peak.
 */
#include "tests/support/memory.h"

#include <fstream>

long statusfield(const std::string &name) {
    return statusfield(0, name);
}

long statusfield(int pid, const std::string &name) {
    std::ifstream status("/proc/" + (pid > 0 ? std::to_string(pid) : std::string("self")) +
                         "/status");
    std::string key;
    long value = -1;
    while (status >> key) {
        // The key read includes its colon.
        if (key == name + ":") {
            status >> value;
            return value;
        }
        status.ignore(1 << 20, '\n');
    }
    return value;
}

bool resetpeak() {
    std::ofstream refs("/proc/self/clear_refs");
    refs << "5";
    // The write is buffered, so only the flush shows whether the kernel took it.
    return static_cast<bool>(refs.flush());
}
