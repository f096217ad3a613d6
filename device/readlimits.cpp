#include "device/readlimits.h"

#include <cstdint>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

TCancel::TCancel() : eventfd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

TCancel::~TCancel() {
    if (eventfd >= 0)
        close(eventfd);
}

void TCancel::request() {
    const std::uint64_t one = 1;
    // A full counter is still readable, which is all a waiter looks at.
    [[maybe_unused]] const ssize_t written = write(eventfd, &one, sizeof one);
}

bool TCancel::requested() const {
    pollfd waiter{eventfd, POLLIN, 0};
    return poll(&waiter, 1, 0) > 0;
}
