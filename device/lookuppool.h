#pragma once

#include "device/endpoint.h"

#include <atomic>
#include <functional>
#include <memory>
#include <string>

// Name lookups through getaddrinfo, for hosts whose names come from sources
// only the C library reaches: a fixed pool of threads for the whole process,
// however many reads, hosts or loops there are. Nothing stops its threads,
// which live as long as the process: a job reaches only what it holds
// itself (a read loop's shared mailbox, which drops posts once closed).
inline constexpr int lookupthreads = 4;

struct TLookupJob {
    std::string host, port;
    // Cleared when no read waits for the answer any more: a job still queued
    // then is dropped, unrun, when a pool thread takes it up (until then
    // it holds what deliver holds); one under way still delivers.
    std::shared_ptr<std::atomic<bool>> wanted;
    // Runs on a pool thread with the answer; it hands it to its loop.
    std::function<void(TLookupAnswer)> deliver;
};

// Queues the job; the pool's threads start with the first job, or with
// startlookuppool() for a program that starts all its threads at once.
void submitlookup(TLookupJob job);
void startlookuppool();
