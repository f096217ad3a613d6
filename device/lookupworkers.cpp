#include "device/lookupworkers.h"

#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

namespace {

// Never destroyed: a thread may still be inside getaddrinfo when the
// process ends.
struct TWorkers {
    std::mutex lock;
    int running = 0;
    std::deque<TLookupJob> queued;
};
TWorkers &workers() {
    static TWorkers *const shared = new TWorkers;
    return *shared;
}

bool wanted(const TLookupJob &job) {
    return !job.wanted || job.wanted->load();
}

// A thread's work: its job, then each queued job still wanted, until none
// is left.
void work(TLookupJob job) {
    for (;;) {
        job.deliver(lookupnow(job.host, job.port));
        TWorkers &all = workers();
        std::lock_guard hold(all.lock);
        while (!all.queued.empty() && !wanted(all.queued.front()))
            all.queued.pop_front();
        if (all.queued.empty()) {
            --all.running;
            return;
        }
        job = std::move(all.queued.front());
        all.queued.pop_front();
        if (job.waiting)
            job.waiting->store(false);
    }
}

} // namespace

void submitlookup(TLookupJob job) {
    TWorkers &all = workers();
    {
        std::lock_guard hold(all.lock);
        if (all.running >= lookupworkers) {
            // Jobs nobody waits for any more go first, so that the queue
            // holds no more than the reads that wait.
            std::erase_if(all.queued, [](const TLookupJob &each) { return !wanted(each); });
            if (job.waiting)
                job.waiting->store(true);
            all.queued.push_back(std::move(job));
            return;
        }
        ++all.running;
    }
    // The job is moved into the thread only once it has started.
    auto handed = std::make_shared<TLookupJob>(std::move(job));
    try {
        std::thread([handed] { work(std::move(*handed)); }).detach();
    } catch (const std::system_error &) {
        {
            std::lock_guard hold(all.lock);
            --all.running;
        }
        handed->deliver({{}, TNameFailure::busy});
    }
}
