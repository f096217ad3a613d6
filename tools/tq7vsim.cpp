// A stand-in for a TQ7V climate controller on 127.0.0.1, for trying the
// program without a device.
#include "monitor/cli/commandline.h"
#include "tools/simulation.h"

#include <httplib.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Filled by addoptions() during parsing and only read afterwards. The request handlers keep a
// reference to it and read it without a lock, so it must outlive the servers and stay unchanged
// while they run.
struct TOptions {
    int port = 8080;
    std::string uid = "1234";
    unsigned seed = 1;
    int slowms = 0;
    bool shortreplies = false;
    // 0 forces no status; the accepted range of 100 to 599 keeps it apart from a real one.
    int status = 0;
    int count = 1;
    int misbehaving = -1; // -1: all of them
    bool steady = false;
    std::vector<std::string> sets; // NAME=VALUE, --temperature and --humidity among them
};

// Applies NAME=VALUE settings to a copy of the simulation, and takes it only
// when every one will do; why not, otherwise.
std::optional<std::string> applied(TSimulation &simulation,
                                   const std::vector<std::pair<std::string, std::string>> &sets) {
    // The copy carries the whole state, so for temperature=35 followed by an unusable heating
    // value the first setting is lost with the copy and the simulation keeps its old temperature.
    // Once the servers run, the caller must hold the controller's lock.
    TSimulation changed = simulation;
    for (const auto &[name, value] : sets)
        if (auto why = changed.set(name, value))
            return why;
    simulation = changed;
    return std::nullopt;
}

// Splits at the first equals sign: "a=b=c" becomes "a" and "b=c". Without one, find() gives npos,
// so the whole text is the name and the value is empty; judging that is left to set().
std::vector<std::pair<std::string, std::string>> pairsof(const std::vector<std::string> &sets) {
    std::vector<std::pair<std::string, std::string>> pairs;
    for (const std::string &set : sets) {
        const auto equals = set.find('=');
        pairs.emplace_back(set.substr(0, equals),
                           equals == std::string::npos ? "" : set.substr(equals + 1));
    }
    return pairs;
}

// The options and lambdas registered here keep references to the options object and write to it
// only when the line is parsed, so it must still exist then.
void addoptions(TCommandLine &line, TOptions &options) {
    CLI::App &app = line.app();
    line.port("--port", options.port, "listen on PORT; 0 picks a free one");
    app.add_option("--uid", options.uid,
                   "the UID the device answers to (default 1234); other\n"
                   "UIDs get a one-line error reply with status 403")
        ->option_text("TEXT");
    app.add_option("--seed", options.seed, "start the drifting readings from seed N (default 1)")
        ->option_text("N")
        ->check(CLI::Range(0u, 1000000u));
    app.add_option("--slow", options.slowms, "wait MS milliseconds before every reply")
        ->option_text("MS")
        ->check(CLI::Range(0, 1000000));
    app.add_flag("--short", options.shortreplies, "send a value2 reply one line short");
    app.add_option("--status", options.status,
                   "answer every request with HTTP status N and an\n"
                   "error page")
        ->option_text("N")
        ->check(CLI::Range(100, 599));
    app.add_option("--count", options.count,
                   "serve N controllers on consecutive ports from --port\n"
                   "(with port 0 each picks a free one), each drifting on\n"
                   "its own (default 1)")
        ->option_text("N")
        ->check(CLI::Range(1, 1000));
    // An index at or past --count matches no controller: with --count 3 --misbehaving 5, none is
    // slow, short or failing.
    app.add_option("--misbehaving", options.misbehaving,
                   "only controller I (from 0) is slow, short or failing")
        ->option_text("I")
        ->check(CLI::Range(0, 999));
    app.add_flag("--steady", options.steady,
                 "keep the readings, lamps and modes as they are set:\n"
                 "no drift and no passing change");
    // The value stays text and joins the --set entries, so "missing" gets through and set() alone
    // decides what is a usable reading.
    app.add_option_function<std::string>(
           "--temperature",
           [&options](const std::string &value) { options.sets.push_back("temperature=" + value); },
           "the temperature in degrees Celsius")
        ->option_text("C");
    app.add_option_function<std::string>(
           "--humidity",
           [&options](const std::string &value) { options.sets.push_back("humidity=" + value); },
           "the relative humidity in percent")
        ->option_text("PERCENT");
    // Each --set takes exactly one value, and repeated ones are all kept; without the last two
    // calls a single --set could swallow the arguments after it.
    app.add_option_function<std::vector<std::string>>(
           "--set",
           [&options](const std::vector<std::string> &values) {
               options.sets.insert(options.sets.end(), values.begin(), values.end());
           },
           "set a lamp or a mode by its name in the JSON report,\n"
           "as heating=1 or lighting_mode=off; also phase=hyphae\n"
           "or mushroom, temperature=C, humidity=PERCENT, and\n"
           "temperature=missing or humidity=missing for none")
        ->option_text("NAME=VALUE")
        ->take_all()
        ->allow_extra_args(false);
}

} // namespace

int main(int argc, char **argv) {
    TCommandLine line("tq7vsim", "  tq7vsim [OPTIONS]\n",
                      "Serves the status of a simulated TQ7V climate controller on 127.0.0.1 at\n"
                      "/cgi-bin/getdata.cgi?uid=UID&value=0..4. While it runs, a POST to\n"
                      "/control on a controller's port with NAME=VALUE pairs as a form\n"
                      "(curl -d temperature=35 -d heating=0 URL/control) sets what --set\n"
                      "sets; 400 and why, changing nothing, when one will not do.\n"
                      "A GET of /served on any port answers how many status requests\n"
                      "all its controllers have answered so far.\n",
                      "On start it prints the URL to type into the program.");
    TOptions options;
    addoptions(line, options);
    if (const auto status = line.parse(argc, argv))
        return *status;
    const auto settings = pairsof(options.sets);
    {
        // Tries the settings before any port is bound, so a bad one ends as a usage error. The
        // seed does not matter, as this simulation is thrown away.
        TSimulation trial(0);
        if (const auto why = applied(trial, settings))
            return line.usageerror("--set: " + *why);
    }

    // Stop cleanly on INT and TERM: a thread of its own waits for them.
    sigset_t stopsignals;
    sigemptyset(&stopsignals);
    sigaddset(&stopsignals, SIGINT);
    sigaddset(&stopsignals, SIGTERM);
    // Must come before the first thread starts, because threads inherit the mask. A thread with
    // these signals unblocked could receive one and end the process by its default action,
    // bypassing sigwait().
    pthread_sigmask(SIG_BLOCK, &stopsignals, nullptr);

    struct TController {
        explicit TController(unsigned seed) : simulation(seed) {}
        TSimulation simulation;
        // Guards the simulation, which handlers on different server threads both read and change.
        // The misbehaves flag needs no guard: it is set before the server listens.
        std::mutex lock;
        httplib::Server server;
        bool misbehaves = false;
    };
    // Held by pointer because the mutex cannot be moved and the handlers keep references to their
    // controller; growth of the vector moves only the pointers.
    std::vector<std::unique_ptr<TController>> controllers;
    // Atomic because each controller's lock covers only its own simulation, while all of them add
    // to this count.
    std::atomic<long> served{0}; // status replies of every controller
    for (int n = 0; n < options.count; ++n) {
        // Seed 5 with three controllers gives seeds 5, 6 and 7, so each drifts differently but
        // repeatably.
        auto controller = std::make_unique<TController>(options.seed + static_cast<unsigned>(n));
        TController &c = *controller;
        c.misbehaves = options.misbehaving < 0 || options.misbehaving == n;
        c.simulation.shortreplies = options.shortreplies && c.misbehaves;
        c.simulation.steady = options.steady;
        // The result can be dropped, since the same settings have already passed the trial.
        applied(c.simulation, settings);
        // Changes while it runs, for rehearsing what a room does.
        c.server.Post("/control",
                      [&c](const httplib::Request &request, httplib::Response &response) {
                          std::vector<std::pair<std::string, std::string>> sets(
                              request.params.begin(), request.params.end());
                          // Held across the whole copy and write-back; otherwise a status reply in
                          // between would have its changes overwritten by the older copy.
                          std::lock_guard guard(c.lock);
                          if (const auto why = applied(c.simulation, sets)) {
                              response.status = 400;
                              response.set_content(*why + "\n", "text/plain");
                              return;
                          }
                          response.set_content("set\n", "text/plain");
                      });
        c.server.Get("/served", [&served](const httplib::Request &, httplib::Response &response) {
            response.set_content(std::to_string(served.load()) + "\n", "text/plain");
        });
        c.server.Get(
            "/cgi-bin/getdata.cgi",
            [&options, &c, &served](const httplib::Request &request, httplib::Response &response) {
                // The wait comes before the lock is taken, so slow requests do not hold up others
                // to the same controller. It also delays the error replies below.
                if (c.misbehaves && options.slowms > 0)
                    std::this_thread::sleep_for(std::chrono::milliseconds(options.slowms));
                // Checked ahead of the UID and value, so even a wrong request gets the forced
                // status. Returning here leaves the served count alone.
                if (c.misbehaves && options.status != 0) {
                    response.status = options.status;
                    response.set_content("simulated error\n", "text/plain");
                    return;
                }
                const std::string value = request.get_param_value("value");
                // An absent parameter reads as an empty string and is refused like "12" or "7".
                // The size test comes first, so value[0] is a real character.
                if (request.get_param_value("uid") != options.uid || value.size() != 1 ||
                    value[0] < '0' || value[0] > '4') {
                    response.status = 403;
                    response.set_content("wrong uid or value\n", "text/plain");
                    return;
                }
                // Covers one reply, not a whole read of five: another client asking for value 0
                // starts a new read in the middle of this one's.
                std::lock_guard guard(c.lock);
                response.set_content(c.simulation.reply(value[0] - '0'), "text/plain");
                ++served;
            });
        // No SO_REUSEPORT, which the library sets by default: a second
        // simulator on a taken port fails instead of sharing it.
        c.server.set_socket_options([](socket_t sock) {
            // Lets a restarted simulator bind its port again while old connections are still in
            // TIME_WAIT.
            const int on = 1;
            setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        });
        const int wanted = options.port == 0 ? 0 : options.port + n;
        // Cleared so that the message below cannot report an error left by an earlier call.
        errno = 0;
        // With --port 65535 --count 2 the second controller wants 65536, which is turned down
        // without trying to bind.
        const int port = wanted > 65535 ? -1
                         : wanted == 0  ? c.server.bind_to_any_port("127.0.0.1")
                                       : (c.server.bind_to_port("127.0.0.1", wanted) ? wanted : -1);
        if (port <= 0) {
            std::fprintf(stderr, "tq7vsim: cannot listen on 127.0.0.1:%d: %s\n", wanted,
                         wanted > 65535 ? "past the last port"
                         : errno        ? std::strerror(errno)
                                        : "no such address");
            return 1;
        }
        std::printf("tq7vsim: serving http://127.0.0.1:%d with UID %s\n", port,
                    options.uid.c_str());
        controllers.push_back(std::move(controller));
    }
    // Output to a pipe is fully buffered, so without this a program waiting for the URL would not
    // see it while the servers run.
    std::fflush(stdout);

    // A stop that comes before a server's loop has begun is lost: a signal
    // right after the lines above stops the servers until every loop ended.
    std::atomic<std::size_t> listening{controllers.size()};
    std::thread stopper([&] {
        int received = 0;
        sigwait(&stopsignals, &received);
        while (listening > 0) {
            for (auto &controller : controllers)
                controller->server.stop();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    std::vector<std::thread> serving;
    for (auto &controller : controllers)
        serving.emplace_back([&server = controller->server, &listening] {
            server.listen_after_bind();
            // Reached only when the server's loop has returned; the stopper keeps calling stop()
            // until every thread has got here.
            --listening;
        });
    for (std::thread &thread : serving)
        thread.join();
    // The stopper must be done with the servers before they go; a server that
    // ended by itself lets it go on.
    kill(getpid(), SIGTERM);
    // If the stopper was already woken by a signal, the extra SIGTERM stays blocked and pending,
    // and the exit status is still 0.
    stopper.join();
    return 0;
}
