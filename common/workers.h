#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

// Jobs run on threads of their own, each as soon as a thread is free, the
// one of the earliest time first: posted without a time, first come, first
// served; with deadlines, the one due soonest, so that a job due soon does
// not wait behind many that have time.
class TWorkers {
public:
    using TClock = std::chrono::steady_clock;

    // Throws std::system_error when a thread cannot start; those started
    // end first.
    explicit TWorkers(std::size_t threads = 1);
    ~TWorkers(); // as stop()
    TWorkers(const TWorkers &) = delete;
    TWorkers &operator=(const TWorkers &) = delete;

    // From any thread.
    void post(std::function<void()> job) { post(TClock::now(), std::move(job)); }
    void post(TClock::time_point by, std::function<void()> job);
    // From another thread: the threads end once their jobs under way have;
    // jobs not begun are dropped, and so are those posted from then on.
    void stop();

private:
    void run();

    std::mutex lock;
    std::condition_variable changed;
    std::multimap<TClock::time_point, std::function<void()>> jobs;
    bool stopping = false;
    std::vector<std::thread> threads; // last: they start once the rest exists
};
