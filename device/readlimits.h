#pragma once

#include "device/replyreader.h"

#include <chrono>
#include <cstddef>
#include <optional>

// The longest a single wait for data from the device may last.
inline constexpr int defaultwaitms = 90000;

// A request to give a read up, from any thread. The read waits on its
// descriptor beside the socket, so a request wakes it at once.
class TCancel {
public:
    TCancel();
    ~TCancel();
    TCancel(const TCancel &) = delete;
    TCancel &operator=(const TCancel &) = delete;

    void request();
    bool requested() const;
    // Readable once the read is to be given up.
    int fd() const { return eventfd; }

private:
    int eventfd;
};

// How long a read may take and how it can be called off. Without a deadline
// and a cancellation only the single waits for data are limited, and a
// connect takes the system's own timeout.
struct TReadLimits {
    TReadLimits(int waitms = defaultwaitms) : waitms(waitms) {}

    int waitms;
    std::size_t replybytes = replylimit; // the most a reply may have
    // The moment the whole read fails, name lookup and connect included.
    std::optional<std::chrono::steady_clock::time_point> deadline;
    const TCancel *cancel = nullptr;
};
