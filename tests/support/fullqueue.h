#pragma once

#include <string>
#include <vector>

// A listening port whose accept queue is full: a further connect is never
// answered, since the kernel drops its SYN, as a filtered address would.
class TFullQueue {
public:
    // On the IPv4 loopback address given, at the port given (0: a free one).
    explicit TFullQueue(const std::string &host = "127.0.0.1", int port = 0);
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
