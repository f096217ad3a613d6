#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

// Calls run one at a time on a thread of their own, each as soon as the
// thread is free, the one of the earliest deadline first: an answer due
// soon does not wait behind many that have time.
class TEarliestFirst {
public:
    using TClock = std::chrono::steady_clock;

    TEarliestFirst();
    ~TEarliestFirst(); // calls not yet begun are dropped
    TEarliestFirst(const TEarliestFirst &) = delete;
    TEarliestFirst &operator=(const TEarliestFirst &) = delete;

    // From any thread.
    void post(TClock::time_point deadline, std::function<void()> call);

private:
    void run();

    std::mutex lock;
    std::condition_variable changed;
    std::multimap<TClock::time_point, std::function<void()>> calls;
    bool stopping = false;
    std::thread worker; // last: it starts once the rest exists
};
