/*
 * Binds a listener with backlog 0 to a port the kernel picks, then fills its queue with two
 * connections that are not accepted. The fillers stay open until the destructor, which keeps the
 * queue full.
 */
#include "tests/support/fullqueue.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

TFullQueue::TFullQueue(const std::string &host) : host(host) {
    listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    inet_pton(AF_INET, host.c_str(), &address.sin_addr);
    socklen_t size = sizeof address;
    bind(listener, reinterpret_cast<sockaddr *>(&address), size);
    listen(listener, 0);
    // The zero port asked for any free one; the filled-in address also serves the connects below.
    getsockname(listener, reinterpret_cast<sockaddr *>(&address), &size);
    portnumber = ntohs(address.sin_port);
    // The queue takes one connection more than its backlog.
    for (int i = 0; i < 2; ++i) {
        // Non-blocking, as a connect that gets no answer would hang the constructor.
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        connect(fd, reinterpret_cast<sockaddr *>(&address), size);
        fillers.push_back(fd);
    }
}

TFullQueue::~TFullQueue() {
    for (const int fd : fillers)
        close(fd);
    close(listener);
}
