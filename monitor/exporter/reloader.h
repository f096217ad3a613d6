#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// Runs the reloads of a service one at a time on a thread of its own. A
// request made while a reload runs joins the next one, which every request
// made meanwhile shares: a flood of requests costs one reload at a time.
class TReloader {
public:
    using TResult = std::optional<std::string>; // why the reload failed
    using TDone = std::function<void(const TResult &)>;

    explicit TReloader(std::function<TResult()> reload);
    ~TReloader(); // requests still waiting get no answer
    TReloader(const TReloader &) = delete;
    TReloader &operator=(const TReloader &) = delete;

    // From any thread; done, if given, gets the result of the reload the
    // request joined, on the reloader's thread.
    void request(TDone done = {});

private:
    void run();

    const std::function<TResult()> reload;
    std::mutex lock;
    std::condition_variable changed;
    bool wanted = false, stopping = false;
    std::vector<TDone> waiting;
    std::thread worker; // last: it starts once the rest exists
};
