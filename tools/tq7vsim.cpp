// A stand-in for a TQ7V climate controller on 127.0.0.1, for trying the
// program without a device.
#include "tools/simulation.h"

#include <httplib.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

const char *const usage =
    "Usage: tq7vsim [options]\n"
    "Serves the status of a simulated TQ7V climate controller on 127.0.0.1 at\n"
    "/cgi-bin/getdata.cgi?uid=UID&value=0..4.\n"
    "\n"
    "  --port N      listen on port N (default 8080; 0 picks a free port)\n"
    "  --uid TEXT    the UID the device answers to (default 1234); other UIDs\n"
    "                get a one-line error reply with status 403\n"
    "  --seed N      start the drifting readings from seed N (default 1)\n"
    "  --slow MS     wait MS milliseconds before every reply\n"
    "  --short       send a value2 reply one line short\n"
    "  --status N    answer every request with HTTP status N and an error page\n"
    "  --count N     serve N controllers on consecutive ports from --port (with\n"
    "                port 0 each picks a free one), each drifting on its own\n"
    "  --misbehaving I  only controller I (from 0) is slow, short or failing\n"
    "  -h, --help    show this text\n"
    "\n"
    "On start it prints the URL to type into the program.\n";

struct TOptions {
    int port = 8080;
    std::string uid = "1234";
    unsigned seed = 1;
    int slowms = 0;
    bool shortreplies = false;
    int status = 0;
    int count = 1;
    int misbehaving = -1; // -1: all of them
};

bool number(const char *text, int &value) {
    char *end = nullptr;
    const long parsed = std::strtol(text, &end, 10);
    if (!*text || *end || parsed < 0 || parsed > 1000000)
        return false;
    value = static_cast<int>(parsed);
    return true;
}

// Gives 0 to go on, else the exit status.
int parse(int argc, char **argv, TOptions &options) {
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        const bool hasvalue = i + 1 < argc;
        int value = 0;
        if (option == "-h" || option == "--help") {
            std::fputs(usage, stdout);
            return -1;
        } else if (option == "--short") {
            options.shortreplies = true;
        } else if (option == "--port" && hasvalue && number(argv[++i], value) && value < 65536) {
            options.port = value;
        } else if (option == "--uid" && hasvalue) {
            options.uid = argv[++i];
        } else if (option == "--seed" && hasvalue && number(argv[++i], value)) {
            options.seed = static_cast<unsigned>(value);
        } else if (option == "--slow" && hasvalue && number(argv[++i], value)) {
            options.slowms = value;
        } else if (option == "--status" && hasvalue && number(argv[++i], value) && value >= 100 &&
                   value < 600) {
            options.status = value;
        } else if (option == "--count" && hasvalue && number(argv[++i], value) && value >= 1 &&
                   value <= 1000) {
            options.count = value;
        } else if (option == "--misbehaving" && hasvalue && number(argv[++i], value)) {
            options.misbehaving = value;
        } else {
            std::fprintf(stderr, "tq7vsim: bad option %s\n%s", option.c_str(), usage);
            return 2;
        }
    }
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    TOptions options;
    if (const int stop = parse(argc, argv, options))
        return stop < 0 ? 0 : stop;

    // Stop cleanly on INT and TERM: a thread of its own waits for them.
    sigset_t stopsignals;
    sigemptyset(&stopsignals);
    sigaddset(&stopsignals, SIGINT);
    sigaddset(&stopsignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopsignals, nullptr);

    struct TController {
        explicit TController(unsigned seed) : simulation(seed) {}
        TSimulation simulation;
        std::mutex lock;
        httplib::Server server;
        bool misbehaves = false;
    };
    std::vector<std::unique_ptr<TController>> controllers;
    for (int n = 0; n < options.count; ++n) {
        auto controller = std::make_unique<TController>(options.seed + static_cast<unsigned>(n));
        TController &c = *controller;
        c.misbehaves = options.misbehaving < 0 || options.misbehaving == n;
        c.simulation.shortreplies = options.shortreplies && c.misbehaves;
        c.server.Get("/cgi-bin/getdata.cgi",
                     [&options, &c](const httplib::Request &request, httplib::Response &response) {
                         if (c.misbehaves && options.slowms > 0)
                             std::this_thread::sleep_for(std::chrono::milliseconds(options.slowms));
                         if (c.misbehaves && options.status != 0) {
                             response.status = options.status;
                             response.set_content("simulated error\n", "text/plain");
                             return;
                         }
                         const std::string value = request.get_param_value("value");
                         if (request.get_param_value("uid") != options.uid || value.size() != 1 ||
                             value[0] < '0' || value[0] > '4') {
                             response.status = 403;
                             response.set_content("wrong uid or value\n", "text/plain");
                             return;
                         }
                         std::lock_guard guard(c.lock);
                         response.set_content(c.simulation.reply(value[0] - '0'), "text/plain");
                     });
        const int wanted = options.port == 0 ? 0 : options.port + n;
        const int port = wanted == 0 ? c.server.bind_to_any_port("127.0.0.1")
                                     : (c.server.bind_to_port("127.0.0.1", wanted) ? wanted : -1);
        if (port <= 0 || wanted > 65535) {
            std::fprintf(stderr, "tq7vsim: cannot listen on 127.0.0.1:%d\n", wanted);
            return 1;
        }
        std::printf("tq7vsim: serving http://127.0.0.1:%d with UID %s\n", port,
                    options.uid.c_str());
        controllers.push_back(std::move(controller));
    }
    std::fflush(stdout);

    std::thread stopper([&] {
        int received = 0;
        sigwait(&stopsignals, &received);
        for (auto &controller : controllers)
            controller->server.stop();
    });
    stopper.detach();
    std::vector<std::thread> serving;
    for (auto &controller : controllers)
        serving.emplace_back([&server = controller->server] { server.listen_after_bind(); });
    for (std::thread &thread : serving)
        thread.join();
    return 0;
}
