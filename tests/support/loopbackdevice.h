#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// What the scripted device does on one connection.
struct TReplyScript {
    enum class TEnd { close, hold, reset };
    std::vector<std::string> pieces; // sent one after the other
    int gapms = 0;                   // pause before every piece after the first
    TEnd end = TEnd::close;          // hold keeps the connection open until the device stops
    bool readrequest = true;         // false: acts at once, without reading the request
};

TReplyScript replywith(std::string bytes, TReplyScript::TEnd end = TReplyScript::TEnd::close);

// The five replies of a complete read with that title: 23.4 °C, 56.2 %,
// lamps 5, 9, 14, 17 and 18 lit (lines 5 to 19: 1 0 0 0 1 0 0 0 0 1 0 0 1 1 0),
// the outputs off, on, an unknown word and neutral.
std::vector<TReplyScript> goodreplies(const std::string &title);

// A reply that never ends: its status line, then a byte a second for that
// many seconds.
TReplyScript dripping(int seconds);

// A reply of that many numbered lines framed by Content-Length: enough for
// every list of a read with 20.
std::string statusreply(int lines);

// A device on a loopback address (127.0.0.1 or ::1, or any numeric address)
// that accepts connections, records the raw request of each and plays back
// its script; connection i follows script i, and the last script serves
// every later connection.
class TLoopbackDevice {
public:
    // onrequest, when given, runs on the device's thread after each request
    // is read; the port is a free one unless given.
    explicit TLoopbackDevice(std::vector<TReplyScript> scripts, std::string host = "127.0.0.1",
                             std::function<void()> onrequest = {}, int port = 0);
    ~TLoopbackDevice();
    TLoopbackDevice(const TLoopbackDevice &) = delete;
    TLoopbackDevice &operator=(const TLoopbackDevice &) = delete;

    int port() const { return portnumber; }
    std::string url() const; // "http://" host ":" port, the IPv6 host in brackets
    std::vector<std::string> requests() const;
    // Waits until n connections have been answered; false at the deadline.
    bool waitanswered(std::size_t n, std::chrono::milliseconds deadline = std::chrono::seconds(10));

private:
    void serve();
    void answer(int fd, const TReplyScript &script);
    bool pause(int ms); // false when the device is stopping

    std::vector<TReplyScript> scripts;
    std::string host;
    std::function<void()> onrequest;
    int listenfd = -1;
    int stoppipe[2] = {-1, -1};
    int portnumber = 0;
    std::vector<int> held;
    mutable std::mutex lock;
    std::vector<std::string> recorded;
    std::size_t answered = 0;
    std::condition_variable answeredchanged;
    std::thread worker;
};

// A loopback port on which nothing listens, so a connection is refused.
int closedport();
// A loopback port held bound but not listening, for as long as this lives:
// a connection to it is refused, and no other socket can take it meanwhile
// (it does not share its address), as one of closedport() can be taken.
class TRefusedPort {
public:
    TRefusedPort();
    ~TRefusedPort();
    TRefusedPort(const TRefusedPort &) = delete;
    TRefusedPort &operator=(const TRefusedPort &) = delete;
    int port() const { return number; }

private:
    int fd = -1;
    int number = 0;
};
// As many such ports, each a different one: they are taken at once.
std::vector<int> closedports(std::size_t count);
