#pragma once

#include "device/endpoint.h"
#include "device/readlimits.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// Why a request failed.
enum class TRequestFailure : std::uint8_t {
    none,
    address,     // the address does not parse, or its scheme is not http
    name,        // the host name did not resolve
    refused,     // the connection was refused
    unreachable, // no route, or the system's connect timeout
    timeout,     // the deadline passed, or the fetch was called off
    noanswer,    // a single wait for data ran out
    closed,      // the connection failed or ended before the reply's end
    resource,    // no descriptor or memory for a socket
};

// How one request ended.
struct TRequestEnd {
    TRequestFailure failure = TRequestFailure::none;
    int code = 0;          // the reply's status code; 0 without a status line
    int error = 0;         // the errno behind a failure, where there is one
    bool secure = false;   // the address asked for https
    bool made = false;     // false for a request never started
    bool toolarge = false; // closed: the reply grew past the limit
    TNameFailure namefailure = TNameFailure::notfound; // why, for a name failure
};

// What a fetch of a few addresses came to.
struct TFetchResult {
    // Each address's body, or nothing where its request failed.
    std::vector<std::optional<std::string>> bodies;
    std::vector<TRequestEnd> ends;
    // The deadline passed or the fetch was called off: the request under
    // way failed and the ones after it were never made.
    bool stopped = false;
    // How long it waited for its host's name to be looked up, in seconds:
    // 0 for a numeric host.
    double lookupseconds = 0;
};

// Requests to devices as state machines on one epoll loop, many at once:
// each fetch asks its addresses one after another, each over a new
// connection with the bytes of requesttext, each reply read to the end its
// own framing gives, every single wait for data within the limits' wait. Its deadline and its
// cancellation are events of the loop. A fetch with either stops at the first request they fail and
// makes no other.
//
// Names are looked up once per fetch, and fetches of one host share a
// lookup under way: with c-ares on the loop where the names come from files
// and DNS, else each on a lookup thread of its own (lookupworkers.h); a
// name of the hosts file at once. A loop that runs on the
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

private:
    struct TImpl;
    std::unique_ptr<TImpl> impl;
};
