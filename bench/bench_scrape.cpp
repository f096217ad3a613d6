// The exporter as Prometheus meets it: a process of its own scraped over
// HTTP, reading 50 simulated controllers in another process. Beside each
// figure stands its floor: one poll loop of bare sockets reading the same 50
// devices, getdatafromdevice inline in this process, the same probe without
// load, the memory before the scrapes. The exporter runs on CPUs 0 and 1,
// the simulator on 2 and 3, this process on 4.
#include "device/devicelink.h"
#include "device/httpclient.h"
#include "device/replyreader.h"
#include "tests/support/loopbackdevice.h"
#include "tests/support/runprocess.h"
#include "tests/support/temphome.h"

#include <benchmark/benchmark.h>
#include <httplib.h>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <regex>
#include <sstream>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono;

void pin(std::initializer_list<int> cpus) {
    cpu_set_t set;
    CPU_ZERO(&set);
    for (const int cpu : cpus)
        CPU_SET(cpu, &set);
    pthread_setaffinity_np(pthread_self(), sizeof set, &set);
}

// The exporter's user and system time so far, in seconds.
double cputime(int pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    double ticks = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i)
        if (i >= 14)
            ticks += std::stod(field);
    return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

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
                   "127.0.0.1:0", "--timeout", timeout},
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

// The floor: the 50 devices read at once from one poll loop, each device's
// five requests one after another on new connections, the same bytes.
void pollfloor(const std::vector<std::string> &urls) {
    struct TRead {
        std::vector<std::string> addresses;
        std::size_t next = 0;
        int fd = -1;
        std::string request;
        std::size_t sent = 0;
        TReplyReader reader;
    };
    std::vector<TRead> reads(urls.size());
    const auto open = [](TRead &read) {
        const auto address = parseaddress(read.addresses[read.next]);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<std::uint16_t>(std::stoi(address->port)));
        inet_pton(AF_INET, address->host.c_str(), &to.sin_addr);
        read.fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        connect(read.fd, reinterpret_cast<sockaddr *>(&to), sizeof to);
        read.request = requesttext(*address);
        read.sent = 0;
        read.reader = TReplyReader();
    };
    for (std::size_t i = 0; i < urls.size(); ++i) {
        reads[i].addresses = readaddresses(urls[i], "1234");
        open(reads[i]);
    }
    std::size_t left = urls.size();
    std::vector<pollfd> waiting;
    char buffer[65536];
    while (left > 0) {
        waiting.clear();
        for (const TRead &read : reads)
            if (read.fd >= 0)
                waiting.push_back(
                    {read.fd,
                     static_cast<short>(read.sent < read.request.size() ? POLLOUT : POLLIN), 0});
        poll(waiting.data(), waiting.size(), 5000);
        for (const pollfd &ready : waiting) {
            if (ready.revents == 0)
                continue;
            TRead &read = *std::find_if(reads.begin(), reads.end(),
                                        [&](const TRead &r) { return r.fd == ready.fd; });
            if (read.sent < read.request.size()) {
                const ssize_t sent = send(read.fd, read.request.data() + read.sent,
                                          read.request.size() - read.sent, MSG_NOSIGNAL);
                if (sent > 0)
                    read.sent += static_cast<std::size_t>(sent);
                continue;
            }
            const ssize_t got = recv(read.fd, buffer, sizeof buffer, 0);
            if (got > 0)
                read.reader.feed({buffer, static_cast<std::size_t>(got)});
            else
                read.reader.finish();
            if (read.reader.status() == TReplyStatus::needmore)
                continue;
            close(read.fd);
            read.fd = -1;
            if (++read.next < read.addresses.size())
                open(read);
            else
                --left;
        }
    }
}

void scrapeoffifty(benchmark::State &state) {
    TFifty &rig = fifty();
    for (auto _ : state)
        benchmark::DoNotOptimize(rig.exporter->get("/metrics"));
}

void floorfifty(benchmark::State &state) {
    TFifty &rig = fifty();
    for (auto _ : state)
        pollfloor(rig.urls);
}

// CPU per device read: the exporter's process over 100 scrapes, against
// getdatafromdevice inline on this thread.
void cpuperread(benchmark::State &state) {
    TFifty &rig = fifty();
    double exporter = 0, inlined = 0;
    for (auto _ : state) {
        const int pid = rig.exporter->process.processid();
        const double before = cputime(pid);
        for (int i = 0; i < 100; ++i)
            benchmark::DoNotOptimize(rig.exporter->get("/metrics"));
        exporter = (cputime(pid) - before) / (100 * 50);
        rusage start{}, end{};
        getrusage(RUSAGE_THREAD, &start);
        TReplies replies;
        for (int i = 0; i < 100; ++i)
            for (const std::string &url : rig.urls)
                getdatafromdevice(url, "1234", replies, TReadLimits(5000));
        getrusage(RUSAGE_THREAD, &end);
        const auto seconds = [](const timeval &t) { return t.tv_sec + t.tv_usec / 1e6; };
        inlined = (seconds(end.ru_utime) + seconds(end.ru_stime) - seconds(start.ru_utime) -
                   seconds(start.ru_stime)) /
                  (100 * 50);
    }
    state.counters["exporter_us"] = exporter * 1e6;
    state.counters["inline_us"] = inlined * 1e6;
    state.counters["ratio"] = exporter / inlined;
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

BENCHMARK(scrapeoffifty)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5);
BENCHMARK(floorfifty)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5);
BENCHMARK(cpuperread)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(probeunderload)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(residentafterscrapes)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(tenthousandsilent)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

} // namespace

BENCHMARK_MAIN();
