// A stand-in for a TQ7V climate controller on 127.0.0.1, for trying the
// program without a device.
#include "tools/simulation.h"

#include <httplib.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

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

    TSimulation simulation(options.seed);
    simulation.shortreplies = options.shortreplies;
    std::mutex lock;
    httplib::Server server;
    server.Get("/cgi-bin/getdata.cgi", [&](const httplib::Request &request,
                                           httplib::Response &response) {
        if (options.slowms > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(options.slowms));
        if (options.status != 0) {
            response.status = options.status;
            response.set_content("simulated error\n", "text/plain");
            return;
        }
        const std::string value = request.get_param_value("value");
        if (request.get_param_value("uid") != options.uid || value.size() != 1 || value[0] < '0' ||
            value[0] > '4') {
            response.status = 403;
            response.set_content("wrong uid or value\n", "text/plain");
            return;
        }
        std::lock_guard guard(lock);
        response.set_content(simulation.reply(value[0] - '0'), "text/plain");
    });

    const int port = options.port == 0 ? server.bind_to_any_port("127.0.0.1")
                                       : (server.bind_to_port("127.0.0.1", options.port)
                                              ? options.port
                                              : -1);
    if (port <= 0) {
        std::fprintf(stderr, "tq7vsim: cannot listen on 127.0.0.1:%d\n", options.port);
        return 1;
    }
    std::printf("tq7vsim: serving http://127.0.0.1:%d with UID %s\n", port, options.uid.c_str());
    std::fflush(stdout);

    std::thread stopper([&] {
        int received = 0;
        sigwait(&stopsignals, &received);
        server.stop();
    });
    stopper.detach();
    server.listen_after_bind();
    return 0;
}
