#pragma once

#include <unistd.h>

// Owns a file descriptor and closes it when it goes.
class TDescriptor {
public:
    explicit TDescriptor(int fd) : fd(fd) {}
    ~TDescriptor() { closenow(); }
    TDescriptor(const TDescriptor &) = delete;
    TDescriptor &operator=(const TDescriptor &) = delete;

    int get() const { return fd; }

    // Closes it before its time; false when close reports an error, which
    // for a written file can be the first word of a failed write.
    bool closenow() {
        const bool closed = fd < 0 || close(fd) == 0;
        fd = -1;
        return closed;
    }

private:
    int fd;
};
