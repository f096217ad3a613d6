#pragma once

#include "monitor/core/log.h"
#include "monitor/core/readout.h"

#include <map>
#include <mutex>
#include <string>

// What the reads of the devices come to, in the log: at info one line when
// a device goes from read to not read or back, or its reason changes, not
// one a scrape; at debug every read.
class TReadLog {
public:
    explicit TReadLog(TLog &log) : log(log) {}
    void read(const TReadout &readout); // from any thread

private:
    TLog &log;
    std::mutex lock;
    std::map<std::string, std::string> states; // "" read, else the reason
};
