/*
 * Runs blocking name lookups on a fixed set of detached threads shared by the process.
 * submitlookup queues a job under the mutex and wakes one thread, which takes the oldest job,
 * looks the name up and passes the answer to deliver.
 */
#include "device/lookuppool.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace {

class TLookupPool {
public:
    void start() {
        // Every submit comes through here, but call_once starts the threads a single time even
        // when callers race.
        std::call_once(started, [this] {
            for (int i = 0; i < lookupthreads; ++i)
                std::thread([this] { serve(); }).detach();
        });
    }
    void submit(TLookupJob job) {
        start();
        {
            const std::lock_guard guard(lock);
            queue.push_back(std::move(job));
        }
        ready.notify_one();
    }

private:
    void serve() {
        for (;;) {
            std::unique_lock guard(lock);
            ready.wait(guard, [this] { return !queue.empty(); });
            TLookupJob job = std::move(queue.front());
            queue.pop_front();
            // The lock is released before the lookup, which may block for long; otherwise no other
            // thread could take or queue a job.
            guard.unlock();
            // A job without a flag is always looked up.
            if (job.wanted && !job.wanted->load())
                continue;
            job.deliver(lookupnow(job.host, job.port));
        }
    }

    std::once_flag started;
    std::mutex lock;
    std::condition_variable ready;
    std::deque<TLookupJob> queue;
};

// Never destroyed: its threads wait for work until the process ends.
TLookupPool &pool() {
    static TLookupPool *const shared = new TLookupPool;
    return *shared;
}

} // namespace

void submitlookup(TLookupJob job) {
    pool().submit(std::move(job));
}

void startlookuppool() {
    pool().start();
}
