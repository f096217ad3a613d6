#include "common/timers.h"

TTimers::TTimers() : worker([this] { run(); }) {}

TTimers::~TTimers() {
    {
        const std::lock_guard<std::mutex> guard(lock);
        stopping = true;
    }
    changed.notify_one();
    worker.join();
}

TTimers::TId TTimers::at(TClock::time_point when, std::function<void()> call) {
    TId id = 0;
    bool first = false;
    {
        const std::lock_guard<std::mutex> guard(lock);
        id = ++last;
        const auto placed = due.emplace(when, std::make_pair(id, std::move(call)));
        byid[id] = placed;
        first = placed == due.begin();
    }
    // The thread waits for the first call due; a later one changes nothing
    // of its wait, and a wake-up for each would cost a scrape of one device
    // at a time (the bridge's) a thread switch per read.
    if (first)
        changed.notify_one();
    return id;
}

bool TTimers::cancel(TId id) {
    const std::lock_guard<std::mutex> guard(lock);
    const auto found = byid.find(id);
    if (found == byid.end())
        return false;
    due.erase(found->second);
    byid.erase(found);
    return true;
}

void TTimers::run() {
    std::unique_lock<std::mutex> guard(lock);
    while (!stopping) {
        if (due.empty()) {
            changed.wait(guard);
            continue;
        }
        const auto next = due.begin();
        // A copy: the wait lets go of the lock, and the call may be cancelled meanwhile.
        if (const TClock::time_point when = next->first; when > TClock::now()) {
            changed.wait_until(guard, when);
            continue;
        }
        std::function<void()> call = std::move(next->second.second);
        byid.erase(next->second.first);
        due.erase(next);
        guard.unlock();
        call();
        guard.lock();
    }
}
