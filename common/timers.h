#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

// Calls given at given moments, all on one thread of its own: the deadlines
// of scrapes and of connections wait here, not each on a thread.
class TTimers {
public:
    using TClock = std::chrono::steady_clock;
    using TId = std::uint64_t;

    TTimers();
    ~TTimers(); // calls not yet due are dropped
    TTimers(const TTimers &) = delete;
    TTimers &operator=(const TTimers &) = delete;

    // From any thread; what runs at that moment must not block. The id
    // cancels it.
    TId at(TClock::time_point when, std::function<void()> call);
    // Whether the call was still to come; once it has begun, it runs to its end.
    bool cancel(TId id);

private:
    void run();

    std::mutex lock;
    std::condition_variable changed;
    std::multimap<TClock::time_point, std::pair<TId, std::function<void()>>> due;
    std::map<TId, decltype(due)::iterator> byid;
    TId last = 0;
    bool stopping = false;
    std::thread worker; // last: it starts once the rest exists
};
