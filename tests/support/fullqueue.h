#pragma once

#include <string>
#include <vector>

// A listening port whose accept queue is full: a further connect is never
// answered, since the kernel drops its SYN, as a filtered address would.
class TFullQueue {
public:
    // On a free port of the IPv4 loopback address given.
    explicit TFullQueue(const std::string &host = "127.0.0.1");
    ~TFullQueue();
    TFullQueue(const TFullQueue &) = delete;
    TFullQueue &operator=(const TFullQueue &) = delete;
    std::string url() const { return "http://" + host + ":" + std::to_string(portnumber); }
    int port() const { return portnumber; }

private:
    std::string host;
    int listener = -1;
    int portnumber = 0;
    std::vector<int> fillers;
};
