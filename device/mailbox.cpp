#include "device/mailbox.h"

#include <cstdint>
#include <sys/eventfd.h>
#include <unistd.h>

TMailbox::TMailbox() : wakeup(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

TMailbox::~TMailbox() {
    if (wakeup >= 0)
        ::close(wakeup);
}

void TMailbox::post(std::function<void()> job) {
    const std::lock_guard guard(lock);
    if (closed)
        return;
    jobs.push_back(std::move(job));
    // Jobs waiting means the loop has a wake-up waiting too: take() empties
    // both under the lock. So only the first job since then wakes it.
    if (jobs.size() > 1)
        return;
    const std::uint64_t one = 1;
    // A full counter is still readable, which is all the loop looks at.
    [[maybe_unused]] const ssize_t written = write(wakeup, &one, sizeof one);
}

std::vector<std::function<void()>> TMailbox::take() {
    const std::lock_guard guard(lock);
    std::uint64_t count = 0;
    // Reading sets the counter to zero; with EFD_NONBLOCK it returns at once even when nothing was
    // posted.
    [[maybe_unused]] const ssize_t got = read(wakeup, &count, sizeof count);
    std::vector<std::function<void()>> taken;
    taken.swap(jobs);
    return taken;
}

void TMailbox::close() {
    const std::lock_guard guard(lock);
    closed = true;
    jobs.clear();
}
