// Reads of simulated controllers by the exporter, scraped as Prometheus
// scrapes it, against a floor that uses none of the exporter's code: one
// epoll loop on one thread of non-blocking sockets that sends each
// controller the same five requests, byte for byte (checked against what
// the exporter sends), one after another on new connections, and reads each
// reply to its Content-Length. Both sides read the same simulator, run
// alternately in this one process, and must make it answer five requests
// per controller per scrape (counted at the simulator), so no side can be
// served from a cache. Prints each side's median, the ratio and its bound,
// and exits 1 past a bound or on a read that was not whole.
//
// The exporter runs on CPU 0 with one read loop (as the floor), and again
// on CPUs 0 and 1 with its default loops; the simulator on CPUs 2 to 13;
// this process on CPU 14, but for the floor's reads, on CPU 0 like the
// exporter's.
#include "bench/pin.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <spawn.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char **environ;

namespace {

using namespace std::chrono;

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// A program of its own whose standard output is read line by line.
struct TChild {
    explicit TChild(std::vector<std::string> args) {
        int pipes[2];
        if (pipe2(pipes, O_CLOEXEC) != 0)
            throw std::runtime_error("no pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipes[1], 1);
        posix_spawn_file_actions_adddup2(&actions, pipes[1], 2);
        std::vector<char *> argv;
        for (std::string &arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
            throw std::runtime_error("cannot start " + args[0]);
        posix_spawn_file_actions_destroy(&actions);
        close(pipes[1]);
        output = fdopen(pipes[0], "r");
    }
    ~TChild() {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
        fclose(output);
    }
    std::string line() {
        char text[4096];
        return fgets(text, sizeof text, output) ? text : "";
    }
    pid_t pid = 0;
    FILE *output = nullptr;
};

// The time a process has run so far, all its threads, in seconds (the
// scheduler's count, in nanoseconds).
double cputime(pid_t pid) {
    double seconds = 0;
    for (const auto &task :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
        std::ifstream stat(task.path() / "schedstat");
        double ran = 0;
        stat >> ran;
        seconds += ran * 1e-9;
    }
    return seconds;
}

// The user part of that, all threads, in seconds (the kernel's ticks).
double usertime(pid_t pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    const std::string stat((std::istreambuf_iterator<char>(file)),
                           std::istreambuf_iterator<char>());
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string field;
    for (int i = 3; i <= 14 && fields >> field; ++i) {
    }
    return std::stod(field) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

double threaduser() {
    rusage used{};
    getrusage(RUSAGE_THREAD, &used);
    return static_cast<double>(used.ru_utime.tv_sec) +
           static_cast<double>(used.ru_utime.tv_usec) * 1e-6;
}

double threadcpu() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

int connectto(int port, bool blocking) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | (blocking ? 0 : SOCK_NONBLOCK), 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connect(fd, reinterpret_cast<sockaddr *>(&to), sizeof to);
    return fd;
}

// What a controller's read sends: five requests, value 0 to 4.
std::string request(int port, int value) {
    return "GET /cgi-bin/getdata.cgi?uid=1234&value=" + std::to_string(value) +
           " HTTP/1.0\r\nHost: 127.0.0.1:" + std::to_string(port) +
           "\r\nKeep-Alive: 300\r\nConnection: keep-alive\r\nUser-Agent: DA7DAruz/0.3\r\n\r\n";
}

// The whole answer of a blocking GET, to the end of the connection.
std::string get(int port, const std::string &path) {
    const int fd = connectto(port, true);
    const std::string text = "GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
    send(fd, text.data(), text.size(), MSG_NOSIGNAL);
    std::string answer;
    char buffer[65536];
    for (ssize_t got; (got = recv(fd, buffer, sizeof buffer, 0)) > 0;)
        answer.append(buffer, static_cast<std::size_t>(got));
    close(fd);
    return answer;
}

// The simulator's count of status replies; -1 when it does not say.
long served(int port) {
    const std::string answer = get(port, "/served");
    const std::size_t body = answer.find("\r\n\r\n");
    return body == std::string::npos ? -1 : std::strtol(answer.c_str() + body + 4, nullptr, 10);
}

// The floor: every controller read at once from one epoll loop; gives how
// many were read whole (five replies of status 200).
std::size_t floorread(const std::vector<int> &ports) {
    struct TRead {
        int port = 0, value = 0, fd = -1;
        std::string out, in;
        std::size_t sent = 0;
        bool whole = true;
    };
    std::vector<TRead> reads(ports.size());
    const int poller = epoll_create1(EPOLL_CLOEXEC);
    const auto open = [&](TRead &read, std::size_t index) {
        read.fd = connectto(read.port, false);
        read.out = request(read.port, read.value);
        read.sent = 0;
        read.in.clear();
        epoll_event event{EPOLLOUT, {.u64 = index}};
        epoll_ctl(poller, EPOLL_CTL_ADD, read.fd, &event);
    };
    for (std::size_t i = 0; i < ports.size(); ++i) {
        reads[i].port = ports[i];
        open(reads[i], i);
    }
    std::size_t left = ports.size(), whole = 0;
    std::vector<epoll_event> events(1024);
    char buffer[65536];
    while (left > 0) {
        const int ready = epoll_wait(poller, events.data(), static_cast<int>(events.size()), 10000);
        if (ready <= 0)
            break;
        for (int e = 0; e < ready; ++e) {
            TRead &read = reads[events[e].data.u64];
            if (read.sent < read.out.size()) {
                const ssize_t sent = send(read.fd, read.out.data() + read.sent,
                                          read.out.size() - read.sent, MSG_NOSIGNAL);
                if (sent > 0 && (read.sent += static_cast<std::size_t>(sent)) == read.out.size()) {
                    epoll_event event{EPOLLIN, {.u64 = events[e].data.u64}};
                    epoll_ctl(poller, EPOLL_CTL_MOD, read.fd, &event);
                }
                continue;
            }
            const ssize_t got = recv(read.fd, buffer, sizeof buffer, 0);
            if (got > 0)
                read.in.append(buffer, static_cast<std::size_t>(got));
            const std::size_t head = read.in.find("\r\n\r\n");
            const std::size_t length = read.in.find("Content-Length: ");
            const bool done =
                got <= 0 || (head != std::string::npos && length != std::string::npos &&
                             read.in.size() >= head + 4 + std::stoul(read.in.substr(length + 16)));
            if (!done)
                continue;
            read.whole = read.whole && read.in.starts_with("HTTP/1.1 200");
            close(read.fd);
            if (++read.value < 5) {
                open(read, events[e].data.u64);
            } else {
                whole += read.whole;
                --left;
            }
        }
    }
    close(poller);
    return whole;
}

// What the exporter sends a controller, caught on a socket of this process.
std::string exportersends(const std::string &exporter, const std::string &folder) {
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    bind(listener, reinterpret_cast<sockaddr *>(&address), size);
    listen(listener, 4);
    getsockname(listener, reinterpret_cast<sockaddr *>(&address), &size);
    const int port = ntohs(address.sin_port);
    const std::string devices = folder + "/catch.ini";
    std::ofstream(devices) << "[room]\nurl=http://127.0.0.1:" << port << "\nuid=1234\n";
    chmod(devices.c_str(), 0600);
    TChild running({exporter, "--devices", devices, "--listen", "127.0.0.1:0", "--timeout", "2"});
    const std::string start = running.line();
    const auto at = start.find("127.0.0.1:");
    if (at == std::string::npos)
        return "the exporter did not start: " + start;
    const int scraper = connectto(std::stoi(start.substr(at + 10)), true);
    const std::string scrape = "GET /metrics HTTP/1.0\r\n\r\n";
    send(scraper, scrape.data(), scrape.size(), MSG_NOSIGNAL);
    const int taken = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    std::string text;
    char buffer[4096];
    while (text.find("\r\n\r\n") == std::string::npos) {
        const ssize_t got = recv(taken, buffer, sizeof buffer, 0);
        if (got <= 0)
            break;
        text.append(buffer, static_cast<std::size_t>(got));
    }
    close(taken);
    close(listener);
    close(scraper);
    return text == request(port, 0) ? "" : text;
}

bool failed = false;

struct TRig {
    TRig(const std::string &exporter, const std::string &simulator, const std::string &folder,
         int count, int slowms, bool oneloop)
        : sim(simargs(simulator, count, slowms)) {
        for (int i = 0; i < count; ++i) {
            const std::string line = sim.line();
            const auto at = line.find("127.0.0.1:");
            if (at == std::string::npos)
                throw std::runtime_error("the simulator did not start: " + line);
            ports.push_back(std::stoi(line.substr(at + 10)));
        }
        const std::string devices = folder + "/devices.ini";
        std::ofstream file(devices);
        for (std::size_t i = 0; i < ports.size(); ++i)
            file << "[room-" << i << "]\nurl=http://127.0.0.1:" << ports[i] << "\nuid=1234\n";
        file.close();
        chmod(devices.c_str(), 0600);
        std::vector<std::string> args = {"/usr/bin/taskset",
                                         "-c",
                                         oneloop ? "0" : "0,1",
                                         exporter,
                                         "--devices",
                                         devices,
                                         "--listen",
                                         "127.0.0.1:0",
                                         "--timeout",
                                         "10",
                                         "--min-interval",
                                         "0.000001"};
        if (oneloop)
            args.insert(args.end(), {"--read-threads", "1"});
        running = std::make_unique<TChild>(args);
        const std::string start = running->line();
        const auto at = start.find("127.0.0.1:");
        if (at == std::string::npos)
            throw std::runtime_error("the exporter did not start: " + start);
        port = std::stoi(start.substr(at + 10));
    }
    static std::vector<std::string> simargs(const std::string &simulator, int count, int slowms) {
        std::vector<std::string> args = {
            "/usr/bin/taskset", "-c", "2-13",    simulator,
            "--port",           "0",  "--count", std::to_string(count)};
        if (slowms > 0)
            args.insert(args.end(), {"--slow", std::to_string(slowms)});
        return args;
    }
    // One scrape, and the floor's read of the same controllers: how long
    // it took, in milliseconds, and whether every controller was read
    // whole with five requests each (counted outside the time).
    double scrape() {
        const long before = served(ports[0]);
        const auto start = steady_clock::now();
        const std::string metrics = get(port, "/metrics");
        const double took = duration<double, std::milli>(steady_clock::now() - start).count();
        std::size_t up = 0;
        for (std::size_t at = 0; (at = metrics.find("\ntq7v_up{", at)) != std::string::npos; ++at)
            up += metrics.compare(metrics.find('\n', at + 1) - 2, 2, " 1") == 0;
        check(up == ports.size(), before);
        return took;
    }
    // The floor reads on the exporter's first CPU, idle meanwhile, so that
    // both sides' reads run on the same core.
    double floor() {
        const long before = served(ports[0]);
        pin({0});
        const auto start = steady_clock::now();
        const double cpu = threadcpu(), user = threaduser();
        const std::size_t whole = floorread(ports);
        floorcpu += threadcpu() - cpu;
        flooruser += threaduser() - user;
        const double took = duration<double, std::milli>(steady_clock::now() - start).count();
        pin({14});
        check(whole == ports.size(), before);
        return took;
    }
    // The same floor split over one loop a core of the exporter's two,
    // both at once: what reading in parallel on those cores costs by itself.
    void floorontwo() {
        const long before = served(ports[0]);
        const std::size_t half = ports.size() / 2;
        const std::vector<int> parts[] = {{ports.begin(), ports.begin() + half},
                                          {ports.begin() + half, ports.end()}};
        std::size_t whole[2] = {};
        double cpu[2] = {}, user[2] = {};
        std::vector<std::thread> loops;
        for (int i = 0; i < 2; ++i)
            loops.emplace_back([&, i] {
                pin({i});
                const double start = threadcpu(), userstart = threaduser();
                whole[i] = floorread(parts[i]);
                cpu[i] = threadcpu() - start;
                user[i] = threaduser() - userstart;
            });
        for (std::thread &loop : loops)
            loop.join();
        floorcpu += cpu[0] + cpu[1];
        flooruser += user[0] + user[1];
        check(whole[0] + whole[1] == ports.size(), before);
    }
    void check(bool whole, long before) {
        if (!whole || before < 0 ||
            served(ports[0]) - before != 5 * static_cast<long>(ports.size())) {
            std::printf("a read was not whole, or not of five requests each\n");
            failed = true;
        }
    }
    TChild sim;
    std::vector<int> ports;
    std::unique_ptr<TChild> running;
    int port = 0;
    double floorcpu = 0;  // seconds of this thread in the floor's reads
    double flooruser = 0; // and of them in user space
};

void report(const char *what, const std::vector<double> &ours, const std::vector<double> &floor,
            const char *unit, double bound) {
    const double ratio = median(ours) / median(floor);
    std::printf("%-44s %10.3f %10.3f %s %6.2fx (bound %.1fx)%s\n", what, median(ours),
                median(floor), unit, ratio, bound, ratio > bound ? "  PAST THE BOUND" : "");
    failed = failed || ratio > bound;
}

// The exporter's CPU per controller read against the floor's, alternated
// in 10 blocks of 20 scrapes and 20 floor reads of 50 controllers, and of
// it the part in user space: what is left is the kernel's.
void cpublocks(TRig &rig, const char *what, const std::function<void()> &floorread) {
    std::vector<double> ours, floor, oursuser, flooruser;
    for (int block = 0; block < 10; ++block) {
        const double before = cputime(rig.running->pid);
        const double user = usertime(rig.running->pid);
        for (int i = 0; i < 20; ++i)
            rig.scrape();
        ours.push_back((cputime(rig.running->pid) - before) / (20 * 50) * 1e6);
        oursuser.push_back((usertime(rig.running->pid) - user) / (20 * 50) * 1e6);
        rig.floorcpu = rig.flooruser = 0;
        for (int i = 0; i < 20; ++i)
            floorread();
        floor.push_back(rig.floorcpu / (20 * 50) * 1e6);
        flooruser.push_back(rig.flooruser / (20 * 50) * 1e6);
    }
    report(what, ours, floor, "us", 1.3);
    std::printf("%-44s %10.3f %10.3f us\n", "  of it in user space", median(oursuser),
                median(flooruser));
}

} // namespace

int main(int argc, char **argv) {
    // The parts to run, by name: wall, cpu, slow; all without one.
    const auto wanted = [&](const char *part) {
        return argc < 2 || std::find_if(argv + 1, argv + argc, [part](const char *arg) {
                               return std::strcmp(arg, part) == 0;
                           }) != argv + argc;
    };
    const std::string exporter = DA7DARUZ_EXPORTER_EXE, simulator = TQ7VSIM_EXE;
    rlimit files{};
    getrlimit(RLIMIT_NOFILE, &files);
    files.rlim_cur = files.rlim_max = std::max<rlim_t>(files.rlim_max, 1 << 16);
    if (setrlimit(RLIMIT_NOFILE, &files) != 0) {
        getrlimit(RLIMIT_NOFILE, &files);
        files.rlim_cur = files.rlim_max;
        setrlimit(RLIMIT_NOFILE, &files);
        std::printf("could not raise the descriptor limit past %llu\n",
                    static_cast<unsigned long long>(files.rlim_max));
    }
    pin({14});
    char folder[] = "/tmp/bench_reads.XXXXXX";
    if (!mkdtemp(folder))
        return 2;
    if (const std::string other = exportersends(exporter, folder); !other.empty()) {
        std::printf("the floor's request is not the exporter's:\n%s", other.c_str());
        return 1;
    }
    std::printf("%-44s %10s %10s\n", "", "exporter", "floor");
    for (const bool oneloop : {true, false}) {
        const char *loops = oneloop ? "1 loop" : "default loops";
        for (const int count : {10, 50, 200, 1000}) {
            if (!wanted("wall"))
                break;
            TRig rig(exporter, simulator, folder, count, 0, oneloop);
            std::vector<double> ours, floor;
            for (int run = 0; run < 20; ++run) {
                ours.push_back(rig.scrape());
                floor.push_back(rig.floor());
            }
            const std::string what =
                "scrape of " + std::to_string(count) + " controllers, " + loops;
            report(what.c_str(), ours, floor, "ms", 1.2);
        }
        if (wanted("cpu")) {
            // CPU per controller read, in blocks of 20 scrapes, 200 each side.
            TRig rig(exporter, simulator, folder, 50, 0, oneloop);
            const std::string what = std::string("CPU per read of 50 controllers, ") + loops;
            cpublocks(rig, what.c_str(), [&rig] { rig.floor(); });
            if (!oneloop)
                // Our two loops against a floor of two loops on the same
                // two cores, alternated as above.
                cpublocks(rig, "CPU per read of 50, against a floor on two loops",
                          [&rig] { rig.floorontwo(); });
        }
        if (wanted("slow")) {
            // Controllers that each answer after 2 ms: the waits overlap.
            TRig rig(exporter, simulator, folder, 1000, 2, oneloop);
            std::vector<double> ours, floor;
            for (int run = 0; run < 10; ++run) {
                ours.push_back(rig.scrape());
                floor.push_back(rig.floor());
            }
            const std::string what = std::string("scrape of 1000 slow controllers, ") + loops;
            report(what.c_str(), ours, floor, "ms", 1.2);
        }
    }
    std::filesystem::remove_all(folder);
    return failed ? 1 : 0;
}
