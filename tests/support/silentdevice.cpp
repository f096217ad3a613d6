#include "tests/support/silentdevice.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

int loopbacklistener(int backlog, int &port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof at;
    bind(fd, reinterpret_cast<sockaddr *>(&at), sizeof at);
    listen(fd, backlog);
    getsockname(fd, reinterpret_cast<sockaddr *>(&at), &length);
    port = ntohs(at.sin_port);
    return fd;
}

TSilentDevice::TSilentDevice() : fd(loopbacklistener(1024, port)) {}

TSilentDevice::~TSilentDevice() {
    close(fd);
}
