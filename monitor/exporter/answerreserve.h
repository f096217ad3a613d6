#pragma once

#include <cstddef>
#include <mutex>

// How much of a scrape's time its answer needs once the reads have ended:
// the text written and sent. It learns from the answers so far (twice the
// slowest of late, which fades by a tenth an answer), is never less than a
// floor that grows with the devices, and never more than half the time.
class TAnswerReserve {
public:
    // Seconds to keep back from reads of so many devices within bound.
    double reserve(std::size_t devices, double bound) const;
    // One answer's time from its readouts to its reply.
    void took(double seconds);

private:
    mutable std::mutex lock;
    double slowest = 0;
};
