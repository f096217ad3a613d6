#pragma once

#include <chrono>
#include <functional>
#include <string>

// Waits until the host takes a TCP connection on the port, trying its
// addresses in turn, each for at most bound, and closes it again. 0 once
// one took it, and when the name does not resolve (the connection that
// follows says why); otherwise the error number of the last failure:
// ETIMEDOUT past the bound, ECANCELED once stop says so, which it is
// asked every 100 ms.
int reachtcp(const std::string &host, int port, std::chrono::milliseconds bound,
             const std::function<bool()> &stop);
