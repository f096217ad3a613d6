/*
 * Builds the exporter's own metrics as one text. selfmetrics() joins two sources: the figures its
 * caller passes in, and the memory, CPU, descriptor and start-time figures that process() reads
 * afresh from the kernel at each call. TRequestCounts is where request figures gather: count()
 * adds to a map and snapshot() copies it, both under one mutex, so text can be rendered from the
 * copy without holding the lock.
 */
#include "monitor/exporter/selfmetrics.h"

#include "common/version.h"
#include "monitor/core/exposition.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/resource.h>
#include <unistd.h>

namespace {

// A figure that could not be read stays 0, and is still published as 0.
struct TProcess {
    double cpuseconds = 0, virtualbytes = 0, residentbytes = 0, starttime = 0;
    double openfds = 0, maxfds = 0;
};

// Nothing is kept between calls, so each call gives the state of that moment.
TProcess process() {
    TProcess figures;
    const double ticks = static_cast<double>(sysconf(_SC_CLK_TCK));
    std::ifstream statfile("/proc/self/stat");
    std::string stat((std::istreambuf_iterator<char>(statfile)), std::istreambuf_iterator<char>());
    // The fields after the program's name, which may hold spaces: the
    // third of them is field 3 of the file.
    const auto close = stat.rfind(')');
    if (close != std::string::npos) {
        // Skips the parenthesis and the space after it, so the first word read is field 3.
        std::istringstream fields(stat.substr(close + 2));
        // Three empty slots stand in for fields 0 to 2, so an index here equals the field number
        // in the proc manual page.
        std::vector<std::string> field(3);
        for (std::string value; fields >> value;)
            field.push_back(value);
        // A field beyond the end of a short file counts as 0 instead of being read out of bounds.
        const auto number = [&](std::size_t at) {
            return at < field.size() ? std::stod(field[at]) : 0.0;
        };
        // User and system time are in clock ticks: with 100 ticks a second, 250 and 50 give 3
        // seconds.
        figures.cpuseconds = (number(14) + number(15)) / ticks;
        double boot = 0;
        std::ifstream system("/proc/stat");
        for (std::string line; std::getline(system, line);)
            if (line.starts_with("btime "))
                boot = std::stod(line.substr(6));
        // Field 22 counts ticks since boot, so the boot time in epoch seconds is added to make it
        // an epoch time.
        figures.starttime = boot + number(22) / ticks;
        figures.virtualbytes = number(23);
        // The kernel gives resident memory in pages, but virtual memory, above, in bytes.
        figures.residentbytes = number(24) * static_cast<double>(sysconf(_SC_PAGESIZE));
    }
    std::error_code error;
    // With an error code the iterator does not throw when the directory cannot be opened: it
    // equals the end iterator, and the count is 0.
    figures.openfds = static_cast<double>(
        std::distance(std::filesystem::directory_iterator("/proc/self/fd", error),
                      std::filesystem::directory_iterator()));
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0)
        figures.maxfds = static_cast<double>(limit.rlim_cur);
    return figures;
}

} // namespace

void TRequestCounts::count(std::string_view path, int status) {
    // The list of paths is const, so it can be searched before the lock is taken.
    const bool served = std::find(paths.begin(), paths.end(), path) != paths.end();
    const std::lock_guard<std::mutex> guard(lock);
    // A key seen for the first time starts at 0 before it is raised.
    ++counts[{served ? std::string(path) : "other", status}];
}

std::map<std::pair<std::string, int>, double> TRequestCounts::snapshot() const {
    const std::lock_guard<std::mutex> guard(lock);
    return counts;
}

std::string selfmetrics(const TSelfFigures &figures) {
    std::string text;
    TExposition out(text);
    // A family of one sample without labels.
    const auto one = [&out](const TExposition::TFamily &family, double value) {
        // The family must come before its sample, as its HELP and TYPE lines are held back until a
        // sample is written.
        out.family(family);
        out.sample(family.name, {}, value);
    };
    out.family({"tq7v_exporter_build_info", "gauge", "The exporter's version"});
    out.sample("tq7v_exporter_build_info", {{"version", TExposition::labelvalue(version)}}, 1);
    const TProcess now = process();
    one({"process_cpu_seconds_total", "counter",
         "Total user and system CPU time spent in seconds."},
        now.cpuseconds);
    one({"process_resident_memory_bytes", "gauge", "Resident memory size in bytes."},
        now.residentbytes);
    one({"process_virtual_memory_bytes", "gauge", "Virtual memory size in bytes."},
        now.virtualbytes);
    one({"process_open_fds", "gauge", "Number of open file descriptors."}, now.openfds);
    one({"process_max_fds", "gauge", "Maximum number of open file descriptors."}, now.maxfds);
    one({"process_start_time_seconds", "gauge",
         "Start time of the process since unix epoch in seconds."},
        now.starttime);
    out.family({"tq7v_exporter_requests_total", "counter",
                "Requests to the exporter, by path and status code"});
    // The map's order makes the output steady: by path, then by status code. With no requests yet
    // the loop writes nothing and the family does not appear.
    for (const auto &[key, count] : figures.requests)
        out.sample(
            "tq7v_exporter_requests_total",
            {{"code", std::to_string(key.second)}, {"path", TExposition::labelvalue(key.first)}},
            count);
    out.family({"tq7v_exporter_password_checks_total", "counter",
                "bcrypt runs of password checks, by cost"});
    for (const auto &[cost, count] : figures.passwordchecks)
        out.sample("tq7v_exporter_password_checks_total", {{"cost", std::to_string(cost)}}, count);
    one({"tq7v_exporter_reads_in_flight", "gauge", "Reads of controllers under way"},
        static_cast<double>(figures.readsinflight));
    one({"tq7v_exporter_config_last_reload_successful", "gauge",
         "1 when the last reload of the configuration succeeded"},
        figures.lastreloadok ? 1 : 0);
    one({"tq7v_exporter_log_write_errors_total", "counter", "Log lines that could not be written"},
        figures.logwriteerrors);
    one({"tq7v_exporter_config_last_reload_success_timestamp_seconds", "gauge",
         "When the configuration was last read successfully"},
        figures.lastreloadsuccess);
    return text;
}
