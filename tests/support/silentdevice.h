#pragma once

#include <string>

// A socket listening on a free port of 127.0.0.1, which it sets.
int loopbacklistener(int backlog, int &port);

// A device that takes connections and never accepts them: every read of it
// waits until its deadline.
class TSilentDevice {
public:
    TSilentDevice();
    ~TSilentDevice();
    TSilentDevice(const TSilentDevice &) = delete;
    TSilentDevice &operator=(const TSilentDevice &) = delete;
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port); }

private:
    int port = 0; // before fd, which sets it
    int fd;
};
