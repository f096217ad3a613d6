/*
 * Runs posted jobs on a set of threads that share one time-ordered map of jobs and a stopping
 * flag, both guarded by one mutex. post() adds a job and wakes one thread, run() takes the
 * earliest out, and stop() raises the flag, wakes them all and joins them.
 */
#include "common/workers.h"

#include <algorithm>

TWorkers::TWorkers(std::size_t count) {
    try {
        for (std::size_t i = 0; i < std::max<std::size_t>(count, 1); ++i)
            threads.emplace_back([this] { run(); });
    } catch (...) {
        // The destructor does not run when a constructor throws, and destroying a joinable
        // std::thread ends the process.
        stop();
        throw;
    }
}

TWorkers::~TWorkers() {
    stop();
}

void TWorkers::stop() {
    decltype(jobs) dropped; // let go of outside the lock
    {
        const std::lock_guard<std::mutex> guard(lock);
        stopping = true;
        dropped.swap(jobs);
    }
    changed.notify_all();
    for (std::thread &thread : threads)
        if (thread.joinable())
            thread.join();
}

void TWorkers::post(TClock::time_point by, std::function<void()> job) {
    {
        const std::lock_guard<std::mutex> guard(lock);
        if (stopping)
            return;
        jobs.emplace(by, std::move(job));
    }
    changed.notify_one();
}

void TWorkers::run() {
    std::unique_lock<std::mutex> guard(lock);
    for (;;) {
        changed.wait(guard, [this] { return stopping || !jobs.empty(); });
        if (stopping)
            return;
        std::function<void()> job = std::move(jobs.begin()->second);
        jobs.erase(jobs.begin());
        // Unlocked, so that a job can itself post and other threads can take theirs.
        guard.unlock();
        job();
        guard.lock();
    }
}
