#pragma once

#include "device/readloop.h"

#include <memory>
#include <string>
#include <thread>
#include <vector>

// A fixed number of read loops, each on a thread of its own that starts with
// the engine and ends with it. A caller picks the loop for each fetch, so
// that the reads of one device always share a loop.
class TReadEngine {
public:
    explicit TReadEngine(std::size_t loops);
    ~TReadEngine(); // fetches still under way end as stopped
    TReadEngine(const TReadEngine &) = delete;
    TReadEngine &operator=(const TReadEngine &) = delete;

    std::size_t size() const { return loops.size(); }

    // From any thread: the fetch runs on loop which % size(), and done on
    // that loop's thread. When the engine goes, a fetch under way ends as
    // stopped, its done running on the thread that destroys the engine; a
    // fetch posted after the loops' stop is dropped, its done never run.
    void fetch(std::size_t which, std::vector<std::string> addresses, const TReadLimits &limits,
               TReadLoop::TDone done);

private:
    std::vector<std::unique_ptr<TReadLoop>> loops;
    std::vector<std::thread> threads;
};

// The loops a program starts with: the smaller of 4 and the number of cores.
std::size_t defaultreadloops();
