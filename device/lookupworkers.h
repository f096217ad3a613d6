#pragma once

#include "device/endpoint.h"

#include <atomic>
#include <functional>
#include <memory>
#include <string>

// Name lookups through getaddrinfo, for hosts whose names come from sources
// only the C library reaches. Each lookup has a thread of its own, so that
// no name waits behind another that hangs, up to lookupworkers at once in
// the process: past that a lookup waits for a thread that ends. A thread
// is detached and never joined: one inside getaddrinfo runs on alone when
// nobody waits for its answer, and what it delivers to (a read loop's
// shared mailbox) drops posts once closed.
inline constexpr int lookupworkers = 32;

struct TLookupJob {
    std::string host, port;
    // Cleared when no read waits for the answer any more: a job still
    // waiting for a thread is then dropped, unrun (until then it holds what
    // deliver holds); one under way still delivers.
    std::shared_ptr<std::atomic<bool>> wanted;
    // Set while the job waits for a thread, so that a read past its
    // deadline can tell why it had no answer.
    std::shared_ptr<std::atomic<bool>> waiting;
    // Runs on the lookup's thread with the answer; it hands it to its loop.
    std::function<void(TLookupAnswer)> deliver;
};

// Starts the job on a thread of its own, or queues it for the next thread
// that ends. A thread that cannot be had delivers TNameFailure::busy.
void submitlookup(TLookupJob job);
