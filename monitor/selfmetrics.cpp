/*
 * Builds the exporter's metrics about itself as Prometheus text. selfmetrics joins two sources:
 * the process figures, read afresh from Linux's /proc and the system's limits on each call, and
 * the TSelfFigures its caller hands in. TRequestCounts gathers request counts under a lock, and
 * its snapshot gives a copy as a map from path and status to count.
 */
#include "monitor/selfmetrics.h"

#include "common/version.h"

#include <prometheus/counter.h>
#include <prometheus/gauge.h>
#include <prometheus/registry.h>
#include <prometheus/text_serializer.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/resource.h>
#include <unistd.h>

namespace {

struct TProcess {
    double cpuseconds = 0, virtualbytes = 0, residentbytes = 0, starttime = 0;
    double openfds = 0, maxfds = 0;
};

TProcess process() {
    TProcess figures;
    const double ticks = static_cast<double>(sysconf(_SC_CLK_TCK));
    std::ifstream statfile("/proc/self/stat");
    std::string stat((std::istreambuf_iterator<char>(statfile)), std::istreambuf_iterator<char>());
    // The fields after the program's name, which may hold spaces: the
    // third of them is field 3 of the file.
    const auto close = stat.rfind(')');
    if (close != std::string::npos) {
        // Skips the parenthesis and the space after it.
        std::istringstream fields(stat.substr(close + 2));
        // Three empty places put each value at the index of its field number in proc(5): the first
        // value read lands at 3.
        std::vector<std::string> field(3);
        for (std::string value; fields >> value;)
            field.push_back(value);
        const auto number = [&](std::size_t at) {
            return at < field.size() ? std::stod(field[at]) : 0.0;
        };
        // Fields 14 and 15 are user and system time in clock ticks: 250 and 50 at 100 ticks a
        // second make 3 seconds.
        figures.cpuseconds = (number(14) + number(15)) / ticks;
        // Field 22 counts ticks from boot, so the boot time, btime in seconds since the epoch, has
        // to be added to get a date.
        double boot = 0;
        std::ifstream system("/proc/stat");
        for (std::string line; std::getline(system, line);)
            if (line.starts_with("btime "))
                boot = std::stod(line.substr(6));
        figures.starttime = boot + number(22) / ticks;
        figures.virtualbytes = number(23);
        // Field 24 counts pages, unlike field 23, which is in bytes already.
        figures.residentbytes = number(24) * static_cast<double>(sysconf(_SC_PAGESIZE));
    }
    // With an error_code the iterator does not throw when the directory cannot be opened but
    // equals the end, and the count is 0.
    std::error_code error;
    figures.openfds = static_cast<double>(
        std::distance(std::filesystem::directory_iterator("/proc/self/fd", error),
                      std::filesystem::directory_iterator()));
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0)
        figures.maxfds = static_cast<double>(limit.rlim_cur);
    return figures;
}

} // namespace

// Paths outside the list are counted as "other", so requests for made-up paths cannot add series
// without end.
void TRequestCounts::count(std::string_view path, int status) {
    const bool served = std::find(paths.begin(), paths.end(), path) != paths.end();
    const std::lock_guard<std::mutex> guard(lock);
    ++counts[{served ? std::string(path) : "other", status}];
}

// Copies under the lock, so the caller can walk the result while count goes on.
std::map<std::pair<std::string, int>, double> TRequestCounts::snapshot() const {
    const std::lock_guard<std::mutex> guard(lock);
    return counts;
}

std::string selfmetrics(const TSelfFigures &figures) {
    prometheus::Registry registry;
    const auto gauge = [&registry](const std::string &name, const std::string &help) -> auto & {
        return prometheus::BuildGauge().Name(name).Help(help).Register(registry);
    };
    gauge("tq7v_exporter_build_info", "The exporter's version")
        .Add({{"version", std::string(version)}})
        .Set(1);
    // Read once, so that the figures below belong to the same moment.
    const TProcess now = process();
    // A counter can only be raised; as this one is new in each call, Increment with the total sets
    // it.
    prometheus::BuildCounter()
        .Name("process_cpu_seconds_total")
        .Help("Total user and system CPU time spent in seconds.")
        .Register(registry)
        .Add({})
        .Increment(now.cpuseconds);
    gauge("process_resident_memory_bytes", "Resident memory size in bytes.")
        .Add({})
        .Set(now.residentbytes);
    gauge("process_virtual_memory_bytes", "Virtual memory size in bytes.")
        .Add({})
        .Set(now.virtualbytes);
    gauge("process_open_fds", "Number of open file descriptors.").Add({}).Set(now.openfds);
    gauge("process_max_fds", "Maximum number of open file descriptors.").Add({}).Set(now.maxfds);
    gauge("process_start_time_seconds", "Start time of the process since unix epoch in seconds.")
        .Add({})
        .Set(now.starttime);
    auto &requests = prometheus::BuildCounter()
                         .Name("tq7v_exporter_requests_total")
                         .Help("Requests to the exporter, by path and status code")
                         .Register(registry);
    for (const auto &[key, count] : figures.requests)
        requests.Add({{"path", key.first}, {"code", std::to_string(key.second)}}).Increment(count);
    auto &checks = prometheus::BuildCounter()
                       .Name("tq7v_exporter_password_checks_total")
                       .Help("bcrypt runs of password checks, by cost")
                       .Register(registry);
    for (const auto &[cost, count] : figures.passwordchecks)
        checks.Add({{"cost", std::to_string(cost)}}).Increment(count);
    gauge("tq7v_exporter_reads_in_flight", "Reads of controllers under way")
        .Add({})
        .Set(static_cast<double>(figures.readsinflight));
    gauge("tq7v_exporter_config_last_reload_successful",
          "1 when the last reload of the configuration succeeded")
        .Add({})
        .Set(figures.lastreloadok ? 1 : 0);
    gauge("tq7v_exporter_config_last_reload_success_timestamp_seconds",
          "When the configuration was last read successfully")
        .Add({})
        .Set(figures.lastreloadsuccess);
    return prometheus::TextSerializer().Serialize(registry.Collect());
}
