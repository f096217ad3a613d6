#pragma once

#include "device/readlimits.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// What a fetch of a few addresses came to.
struct TFetchResult {
    // Each address's body, or nothing where its request failed.
    std::vector<std::optional<std::string>> bodies;
    // The deadline passed or the fetch was called off: the request under
    // way failed and the ones after it were never made.
    bool stopped = false;
    // The errno of a request that found no descriptor or memory for its
    // socket (EMFILE, ENFILE, ENOBUFS, ENOMEM), else 0.
    int lackedresource = 0;
};

// Requests to devices as state machines on one epoll loop, many at once:
// each fetch asks its addresses one after another, each over a new
// connection, by the same rules as httpget: the same bytes, framing and
// limits. Its deadline and its cancellation are events of the loop. A fetch
// with either stops at the first request they fail and makes no other.
//
// Names are looked up once per fetch, and fetches of one host share a
// lookup under way: with c-ares on the loop where the names come from files
// and DNS, else on the process's lookup pool. A loop that runs on the
// caller's thread for one fetch without deadline or cancellation looks names
// up inline, once, and so starts no thread at all.
class TReadLoop {
public:
    // inlinelookups: the loop serves only its caller, who may wait.
    explicit TReadLoop(bool inlinelookups = false);
    ~TReadLoop(); // a fetch still under way ends as stopped
    TReadLoop(const TReadLoop &) = delete;
    TReadLoop &operator=(const TReadLoop &) = delete;

    using TDone = std::function<void(TFetchResult)>;
    // On the loop's thread: starts the fetch; done runs on that thread when
    // it has ended. The cancellation, when given, must outlive the fetch.
    void fetch(std::vector<std::string> addresses, const TReadLimits &limits, TDone done);

    // Runs until no fetch is left.
    void runall();
    // Runs until stop().
    void run();

    // From any thread.
    void post(std::function<void()> job);
    void stop();

    std::size_t inflight() const;

private:
    struct TImpl;
    std::unique_ptr<TImpl> impl;
};
