#include "monitor/core/earliestfirst.h"

TEarliestFirst::TEarliestFirst() : worker([this] { run(); }) {}

TEarliestFirst::~TEarliestFirst() {
    {
        const std::lock_guard<std::mutex> guard(lock);
        stopping = true;
    }
    changed.notify_one();
    worker.join();
}

void TEarliestFirst::post(TClock::time_point deadline, std::function<void()> call) {
    bool idle = false;
    {
        const std::lock_guard<std::mutex> guard(lock);
        idle = calls.empty();
        calls.emplace(deadline, std::move(call));
    }
    // Calls waiting mean the thread is at work and comes back for them.
    if (idle)
        changed.notify_one();
}

void TEarliestFirst::run() {
    std::unique_lock<std::mutex> guard(lock);
    while (!stopping) {
        if (calls.empty()) {
            changed.wait(guard);
            continue;
        }
        std::function<void()> call = std::move(calls.begin()->second);
        calls.erase(calls.begin());
        guard.unlock();
        call();
        guard.lock();
    }
}
