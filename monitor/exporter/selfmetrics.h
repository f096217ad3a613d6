#pragma once

#include <cstddef>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Requests by path and status code. Only the paths served are kept apart;
// every other is "other", so no client can make new series.
class TRequestCounts {
public:
    explicit TRequestCounts(std::vector<std::string> paths) : paths(std::move(paths)) {}
    void count(std::string_view path, int status);
    std::map<std::pair<std::string, int>, double> snapshot() const;

private:
    const std::vector<std::string> paths;
    mutable std::mutex lock;
    std::map<std::pair<std::string, int>, double> counts;
};

// What the exporter tells of itself on /metrics.
struct TSelfFigures {
    std::map<std::pair<std::string, int>, double> requests;
    std::map<int, double> passwordchecks; // bcrypt runs by cost
    std::size_t readsinflight = 0;
    bool lastreloadok = true;
    double lastreloadsuccess = 0; // seconds since the epoch
    double logwriteerrors = 0;
};

// The exposition text: build information, the process (from /proc/self, as
// Prometheus's client libraries give it), requests, reads and reloads.
std::string selfmetrics(const TSelfFigures &figures);
