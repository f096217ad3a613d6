/*
 * Spreads fetches over loops that each run on their own thread. fetch() only posts a job, so the
 * fetch itself starts on the chosen loop's thread. The threads are joined before the loops are
 * destroyed, and fetches still left then end in the loops' destructors.
 */
#include "device/readengine.h"

#include <algorithm>
#include <sched.h>

TReadEngine::TReadEngine(std::size_t count) {
    for (std::size_t i = 0; i < std::max<std::size_t>(count, 1); ++i)
        loops.push_back(std::make_unique<TReadLoop>());
    for (const auto &loop : loops)
        threads.emplace_back([&loop = *loop] { loop.run(); });
}

TReadEngine::~TReadEngine() {
    // Every loop is told to stop before the first join, so they wind down side by side.
    for (const auto &loop : loops)
        loop->stop();
    for (std::thread &thread : threads)
        thread.join();
}

void TReadEngine::fetch(std::size_t which, std::vector<std::string> addresses,
                        const TReadLimits &limits, TReadLoop::TDone done) {
    TReadLoop &loop = *loops[which % loops.size()];
    loop.post([&loop, addresses = std::move(addresses), limits, done = std::move(done)]() mutable {
        loop.fetch(std::move(addresses), limits, std::move(done));
    });
}

std::size_t defaultreadloops() {
    // The cores this process may run on (taskset, a service's CPUAffinity),
    // which may be fewer than the machine has.
    cpu_set_t set;
    const std::size_t cores = sched_getaffinity(0, sizeof set, &set) == 0
                                  ? static_cast<std::size_t>(CPU_COUNT(&set))
                                  : std::thread::hardware_concurrency();
    // hardware_concurrency() may return 0 when the count is unknown, which becomes 1 here; 16
    // cores give 4.
    return std::clamp<std::size_t>(cores, 1, 4);
}
