/*
 * request() sets wanted and queues its callback under lock; the worker takes the whole queue, then
 * reloads and answers with the lock released, so callers need not wait for a reload to queue.
 */
#include "monitor/exporter/reloader.h"

TReloader::TReloader(std::function<TResult()> reload)
    : reload(std::move(reload)), worker([this] { run(); }) {}

TReloader::~TReloader() {
    {
        const std::lock_guard<std::mutex> guard(lock);
        stopping = true;
    }
    changed.notify_all();
    // Waits out a reload already running, and its callbacks.
    worker.join();
}

void TReloader::request(TDone done) {
    {
        const std::lock_guard<std::mutex> guard(lock);
        wanted = true;
        if (done)
            waiting.push_back(std::move(done));
    }
    changed.notify_all();
}

void TReloader::run() {
    for (;;) {
        std::vector<TDone> those;
        {
            std::unique_lock<std::mutex> guard(lock);
            changed.wait(guard, [this] { return wanted || stopping; });
            if (stopping)
                return;
            // Cleared before the reload: a request arriving during it sets wanted again and gets
            // another round.
            wanted = false;
            those = std::move(waiting);
            waiting.clear();
        }
        const TResult result = reload();
        for (const TDone &done : those)
            done(result);
    }
}
