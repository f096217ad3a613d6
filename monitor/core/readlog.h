#pragma once

#include "monitor/core/log.h"
#include "monitor/core/readout.h"

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>

// What the reads of the devices come to, in the log: at info one line when
// a device goes from read to not read or back, or its reason changes, not
// one a scrape; at debug every read. It also keeps since when each device
// is not read.
class TReadLog {
public:
    explicit TReadLog(TLog &log) : log(log) {}
    void read(const TReadout &readout); // from any thread
    // The start of the device's latest run of failed or short reads;
    // nothing while it is read.
    std::optional<std::chrono::system_clock::time_point> failingsince(const std::string &device);

private:
    struct TState {
        std::string reason; // "" read
        std::optional<std::chrono::system_clock::time_point> since;
    };
    TLog &log;
    std::mutex lock;
    std::map<std::string, TState> states;
};
