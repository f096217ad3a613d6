// The exporter as Prometheus meets it: a process of its own scraped over
// HTTP, reading 50 simulated controllers in another process. Beside each
// figure stands its own baseline: the same probe without load, the memory
// before the scrapes. Every probe reads its device (the shortest interval
// between reads is far below the probes' spacing). The exporter runs on
// CPUs 0 and 1, the simulator on 2 and 3, this process on 4. The reads
// against a floor of none of the exporter's code are bench_reads.
#include "bench/pin.h"
#include "tests/support/runprocess.h"
#include "tests/support/temphome.h"

#include <benchmark/benchmark.h>
#include <httplib.h>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <fstream>
#include <netinet/in.h>
#include <regex>
#include <sstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono;

long residentkib(int pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("VmRSS:"))
            return std::stol(line.substr(6));
    return 0;
}

std::string writedevices(const TTempHome &home, const std::string &name,
                         const std::vector<std::string> &urls) {
    const auto path = (home.path() / name).string();
    std::ofstream file(path);
    for (std::size_t i = 0; i < urls.size(); ++i)
        file << "[room-" << i << "]\nurl=" << urls[i] << "\nuid=1234\n";
    file.close();
    chmod(path.c_str(), 0600);
    return path;
}

// An exporter pinned to CPUs 0 and 1.
struct TExporter {
    TExporter(const std::string &devices, const std::string &timeout)
        : process("/usr/bin/taskset",
                  {"taskset", "-c", "0,1", DA7DARUZ_EXPORTER_EXE, "--devices", devices, "--listen",
                   "127.0.0.1:0", "--timeout", timeout, "--min-interval", "0.000001"},
                  true) {
        std::smatch found;
        const std::string start = process.readline();
        if (!std::regex_search(start, found, std::regex("127\\.0\\.0\\.1:([0-9]+)")))
            throw std::runtime_error("the exporter did not start: " + start);
        client = std::make_unique<httplib::Client>("127.0.0.1", std::stoi(found[1]));
        client->set_read_timeout(60);
    }
    std::string get(const std::string &path) {
        const auto answer = client->Get(path);
        return answer ? answer->body : std::string();
    }
    TBackgroundProcess process;
    std::unique_ptr<httplib::Client> client;
};

// Fifty simulated controllers on CPUs 2 and 3 and an exporter that reads them.
struct TFifty {
    TFifty()
        : simulator("/usr/bin/taskset",
                    {"taskset", "-c", "2,3", TQ7VSIM_EXE, "--port", "0", "--count", "50"}) {
        pin({4});
        for (int i = 0; i < 50; ++i) {
            std::smatch found;
            const std::string line = simulator.readline();
            if (std::regex_search(line, found, std::regex("http://[^ ]+")))
                urls.push_back(found.str());
        }
        exporter = std::make_unique<TExporter>(writedevices(home, "fifty.ini", urls), "10");
    }
    TTempHome home;
    TBackgroundProcess simulator;
    std::vector<std::string> urls;
    std::unique_ptr<TExporter> exporter;
};

TFifty &fifty() {
    static TFifty shared;
    return shared;
}

// A one-device probe, with as many busy threads as the exporter has CPUs
// pinned to them, and without.
void probeunderload(benchmark::State &state) {
    TFifty &rig = fifty();
    const auto median = [&] {
        std::vector<double> times;
        for (int i = 0; i < 200; ++i) {
            const auto start = steady_clock::now();
            benchmark::DoNotOptimize(rig.exporter->get("/probe?device=room-0"));
            times.push_back(duration<double, std::milli>(steady_clock::now() - start).count());
        }
        std::nth_element(times.begin(), times.begin() + 100, times.end());
        return times[100];
    };
    double quiet = 0, loaded = 0;
    for (auto _ : state) {
        quiet = median();
        std::atomic<bool> busy{true};
        std::vector<std::thread> spinners;
        for (const int cpu : {0, 1})
            spinners.emplace_back([&busy, cpu] {
                pin({cpu});
                while (busy.load(std::memory_order_relaxed)) {
                }
            });
        loaded = median();
        busy = false;
        for (std::thread &spinner : spinners)
            spinner.join();
    }
    state.counters["quiet_ms"] = quiet;
    state.counters["loaded_ms"] = loaded;
    state.counters["ratio"] = loaded / quiet;
}

// Resident memory of the exporter after 1000 scrapes, above what it had
// after its first.
void residentafterscrapes(benchmark::State &state) {
    TFifty &rig = fifty();
    long idle = 0, after = 0;
    for (auto _ : state) {
        TExporter fresh(writedevices(rig.home, "again.ini", rig.urls), "10");
        const int pid = fresh.process.processid();
        idle = residentkib(pid);
        for (int i = 0; i < 1000; ++i)
            benchmark::DoNotOptimize(fresh.get("/metrics"));
        after = residentkib(pid);
    }
    state.counters["idle_kib"] = static_cast<double>(idle);
    state.counters["after_kib"] = static_cast<double>(after);
    state.counters["above_mib"] = static_cast<double>(after - idle) / 1024;
}

// 10,000 devices behind 100 ports that listen and never accept: one scrape
// with --timeout 2, every device down for its timeout, none for lack of a
// descriptor.
void tenthousandsilent(benchmark::State &state) {
    std::vector<int> listeners;
    std::vector<std::string> urls;
    for (int i = 0; i < 100; ++i) {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        bind(fd, reinterpret_cast<sockaddr *>(&address), size);
        listen(fd, 16);
        getsockname(fd, reinterpret_cast<sockaddr *>(&address), &size);
        listeners.push_back(fd);
        for (int k = 0; k < 100; ++k)
            urls.push_back("http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)));
    }
    TTempHome home;
    double seconds = 0;
    std::size_t down = 0;
    for (auto _ : state) {
        TExporter exporter(writedevices(home, "silent.ini", urls), "2");
        const auto start = steady_clock::now();
        const std::string metrics = exporter.get("/metrics");
        seconds = duration<double>(steady_clock::now() - start).count();
        std::istringstream lines(metrics);
        down = 0;
        for (std::string line; std::getline(lines, line);)
            down += line.starts_with("tq7v_up{") && line.ends_with("} 0");
        // Its log: one line per device; none may say it found no descriptor.
        for (std::string line; !(line = exporter.process.readline(milliseconds(200))).empty();)
            if (line.find("no descriptor or memory") != std::string::npos)
                state.SkipWithError("a device lacked a descriptor");
    }
    for (const int fd : listeners)
        close(fd);
    state.counters["seconds"] = seconds;
    state.counters["down"] = static_cast<double>(down);
}

BENCHMARK(probeunderload)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(residentafterscrapes)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(tenthousandsilent)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

} // namespace

BENCHMARK_MAIN();
