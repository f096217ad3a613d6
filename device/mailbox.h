#pragma once

#include <functional>
#include <mutex>
#include <vector>

// Work handed to a loop from other threads: the jobs go through a mutex, and
// an eventfd only wakes the loop. A closed mailbox drops what is posted, so
// a job never reaches a loop that is gone.
class TMailbox {
public:
    TMailbox();
    ~TMailbox();
    TMailbox(const TMailbox &) = delete;
    TMailbox &operator=(const TMailbox &) = delete;

    // From any thread.
    void post(std::function<void()> job);
    // The loop's side: readable when jobs wait, the jobs taken, the end.
    int fd() const { return wakeup; }
    std::vector<std::function<void()>> take();
    void close();

private:
    std::mutex lock;
    std::vector<std::function<void()>> jobs;
    bool closed = false;
    int wakeup;
};
