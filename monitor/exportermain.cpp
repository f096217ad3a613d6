// da7daruz-exporter: serves the state of the controllers of a devices file
// to Prometheus.
#include "device/lookuppool.h"
#include "device/nameservice.h"
#include "monitor/commandline.h"
#include "monitor/exporter.h"
#include "monitor/listensocket.h"
#include "monitor/report.h"
#include "monitor/safetext.h"
#include "monitor/webconfig.h"
#include "monitor/webserver.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <pthread.h>
#include <sys/resource.h>

namespace {

// The values here are the defaults. addoptions() also prints some of them in the help, so changing
// one here changes both.
struct TOptions {
    std::string devices;
    std::vector<TListenAddress> listen{{"", 9733}};
    double wait = 90, timeout = 10, mininterval = 1;
    std::size_t readthreads = defaultreadloops();
    TWebLimits web;
    int backlog = 128;
    std::string webconfig;
};

// Every device read in flight needs a socket: the soft limit of descriptors
// goes up to the hard one.
void raisedescriptorlimit() {
    rlimit limit{};
    // Raising the soft limit up to the hard one needs no privilege. If the call is refused, the
    // old limit stays in force and the exporter runs on.
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

// Adds an option for a whole number from 1 to most. The default in the help is read from target
// now, before parsing overwrites it. Target and most must have exactly the same type, or the
// template does not compile, which is why callers write std::size_t{1} or 65536u.
template <class TNumber>
void count(TCommandLine &line, const std::string &name, TNumber &target, TNumber most,
           const std::string &help) {
    line.app()
        .add_option(name, target, help + " (default " + std::to_string(target) + ")")
        ->option_text("N")
        ->check(CLI::Range(TNumber{1}, most));
}

// Ties each option to a field of options, which parsing then fills in, so options must outlive the
// parse. An option that is not given leaves its field's default standing.
void addoptions(TCommandLine &line, TOptions &options) {
    line.file("--devices", options.devices,
              "the devices file (default: devices.ini in\n"
              "$CREDENTIALS_DIRECTORY when that is set)");
    line.listenaddresses("--web.listen-address,--listen", options.listen, ":9733",
                         "where to listen, once for each address: an empty\n"
                         "host is every address, IPv6 and IPv4, port 0 a\n"
                         "free one");
    line.file("--web.config.file", options.webconfig,
              "TLS and passwords, in the exporters' web\n"
              "configuration format (default: none, plain HTTP)");
    line.seconds("--wait", options.wait, "the longest single wait for data");
    line.seconds("--timeout", options.timeout, "the longest read of one device");
    line.seconds("--min-interval", options.mininterval,
                 "the shortest time from the end of a read of a\n"
                 "device to the start of its next");
    line.app()
        .add_option("--read-threads", options.readthreads,
                    "the loops that read the devices (default: the smaller\n"
                    "of 4 and the number of cores)")
        ->option_text("N")
        ->check(CLI::Range(std::size_t{1}, std::size_t{64}));
    // The upper bound is 1048576 bytes, 1 MiB.
    count(line, "--web.max-request-bytes", options.web.maxrequestbytes, std::size_t{1} << 20,
          "the longest request line and header\n"
          "together");
    count(line, "--web.max-connections", options.web.maxconnections, 65536u,
          "the most connections at once");
    count(line, "--web.max-connections-per-ip", options.web.maxconnectionsperip, 65536u,
          "the most connections at once from one\n"
          "address");
    line.seconds("--web.idle-timeout", options.web.idletimeout,
                 "how long a connection may send nothing");
    line.seconds("--web.header-timeout", options.web.headertimeout,
                 "how long a request head may take to come\n"
                 "whole");
    count(line, "--web.max-requests", options.web.maxrequests, 65536u,
          "the most scrapes in flight; one more gets\n"
          "503");
    // The backlog is an int, so its bound is a plain int as well.
    count(line, "--web.listen-backlog", options.backlog, 65535,
          "connections the system may hold before they are\n"
          "accepted");
}

TWebAnswer text(int status, std::string body) {
    return {status, "text/plain; charset=utf-8", std::move(body)};
}

// Both /metrics and /probe answer through here, so they share one format and content type. The
// version in the content type is that of the Prometheus text format.
TWebAnswer metrics(const std::vector<TReadout> &readouts, const TFailureCounts &failures) {
    return {200, "text/plain; version=0.0.4; charset=utf-8", metricsreport(readouts, failures)};
}

// Until SIGTERM or SIGINT, blocked in every thread from the start.
void awaitstop(const sigset_t &stops) {
    // sigwait takes a pending signal of the set instead of letting its default action end the
    // process, which works only while the signals are blocked. A result other than 0 is an error,
    // and the wait starts again.
    int signal = 0;
    while (sigwait(&stops, &signal) != 0) {
    }
}

} // namespace

// The order of the steps matters: options and files are checked first, then signals are blocked,
// sockets opened, threads started and handlers registered, and only then are connections served. A
// mistake in the configuration thus ends the program before any device is read.
int main(int argc, char **argv) {
    TCommandLine line("da7daruz-exporter", "  da7daruz-exporter [OPTIONS] --devices FILE\n",
                      "Serves the state of the TQ7V controllers of FILE to Prometheus:\n"
                      "  GET /metrics             every device, read at once\n"
                      "  GET /probe?device=NAME   one device\n"
                      "  GET /                    a page naming the devices\n"
                      "  GET /-/healthy           200\n",
                      "Exit status: 0 stopped, 1 the server failed, 3 a usage or\n"
                      "configuration error.");
    TOptions options;
    // Set before the command line is parsed, so that --devices still overrides it.
    if (const char *credentials = std::getenv("CREDENTIALS_DIRECTORY"))
        options.devices = std::string(credentials) + "/devices.ini";
    addoptions(line, options);
    // A value means the program is to end here with that status.
    if (const auto status = line.parse(argc, argv))
        return *status;
    if (options.devices.empty())
        return line.usageerror("--devices FILE is needed");
    const TDevicesFile file = readdevicesfile(options.devices);
    if (file.error)
        return line.usageerror(*file.error);
    // Unlike an error, a warning is printed and the start goes on.
    if (file.warning)
        std::fprintf(stderr, "da7daruz-exporter: warning: %s\n", file.warning->c_str());

    TWebConfig web;
    if (!options.webconfig.empty()) {
        auto read = readwebconfig(options.webconfig);
        // Without the option this block is skipped and web stays empty: no TLS and no users.
        if (!read.config)
            return line.usageerror(read.error);
        web = std::move(*read.config);
        // Passwords without TLS are allowed, with a warning only.
        if (!web.users.empty() && !web.tls)
            std::fprintf(stderr,
                         "da7daruz-exporter: warning: %s: passwords without TLS cross "
                         "the network in the clear\n",
                         options.webconfig.c_str());
    }

    raisedescriptorlimit();
    // Every thread of its own malloc arena would keep what a scrape freed:
    // one arena holds the exporter's memory near what it needs.
    mallopt(M_ARENA_MAX, 1);
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGTERM);
    sigaddset(&stops, SIGINT);
    // A new thread inherits the signal mask of the one that starts it, so this has to come before
    // the first thread. Otherwise a SIGTERM could reach a thread that does not block it and end
    // the process at once. A signal that comes during the start stays pending until awaitstop()
    // takes it.
    pthread_sigmask(SIG_BLOCK, &stops, nullptr);

    std::vector<TListening> sockets;
    // Every address is opened before any is served, so one that cannot be opened stops the start
    // as a whole.
    for (const TListenAddress &address : options.listen) {
        auto listening = listenon(address, options.backlog);
        // listenon() gives either a socket or a text saying why there is none.
        if (const auto *why = std::get_if<std::string>(&listening))
            return line.usageerror(*why);
        sockets.push_back(std::get<TListening>(listening));
    }
    // All the threads the exporter will have start now.
    if (!onlyfilesanddns())
        startlookuppool();
    TScraper scraper(file.devices, millisecondsof(options.wait), options.readthreads,
                     options.mininterval);
    TWebServer server(options.web, web);
    // Worked out for each request, from --timeout and the header in which Prometheus states its
    // own scrape timeout.
    const auto bound = [&](const TWebRequest &request) {
        return scrapebound(options.timeout, request.header("X-Prometheus-Scrape-Timeout-Seconds"));
    };
    // These pointers are gathered once and used for every scrape of /metrics, so the devices they
    // point to must stay in place while the server answers.
    std::vector<const TDevice *> all;
    for (const TDevice &device : scraper.all())
        all.push_back(&device);
    // The answer is given through reply when the readouts are in, not by returning. The callback
    // holds its own copy of reply, because this handler may have returned by then. The failure
    // counts are also fetched at that point, not when the request arrives.
    server.slow("/metrics", [&](const TWebRequest &request, TWebServer::TReply reply) {
        scraper.scrape(all, bound(request), [&scraper, reply](std::vector<TReadout> readouts) {
            reply(metrics(readouts, scraper.failurecounts()));
        });
    });
    server.slow("/probe", [&](const TWebRequest &request, TWebServer::TReply reply) {
        const std::string name = request.argument("device");
        const TDevice *device = scraper.find(name);
        // The name comes from the client, so it is made valid UTF-8 and then cut to at most 256
        // before it is repeated in the answer.
        if (!device)
            return reply(text(404, "unknown device \"" +
                                       std::string(cututf8(validutf8(name), 256)) + "\"\n"));
        // The same path as /metrics with a list of one device, so the bound and the form of the
        // answer are the same.
        scraper.scrape({device}, bound(request), [&scraper, reply](std::vector<TReadout> readouts) {
            reply(metrics(readouts, scraper.failurecounts()));
        });
    });
    // Quick handlers return their answer directly. This one reads no device, so 200 says that the
    // server answers, not that the controllers do.
    server.quick("/-/healthy", [](const TWebRequest &) { return text(200, "ok\n"); });
    server.quick("/", [&](const TWebRequest &) {
        // Device names are letters, digits, "_", "-" and "." only.
        std::string page = "<!DOCTYPE html>\n<html><head><title>DA7DAruz exporter</title></head>"
                           "<body><h1>DA7DAruz exporter</h1>\n<p><a href=\"/metrics\">All "
                           "devices</a></p>\n<ul>\n";
        // Names go into the link and the text unescaped, which relies on that set of characters:
        // if names could hold more, they would need escaping here.
        for (const TDevice &device : scraper.all())
            page +=
                "<li><a href=\"/probe?device=" + device.name + "\">" + device.name + "</a></li>\n";
        return TWebAnswer{200, "text/html; charset=utf-8", page + "</ul></body></html>\n"};
    });
    // All handlers are in place before the first socket is served, so no early request finds a
    // path missing.
    for (const TListening &listening : sockets) {
        if (!server.serve(listening)) {
            std::fprintf(stderr, "da7daruz-exporter: cannot serve on %s\n",
                         listening.shown.c_str());
            return 1;
        }
        std::fprintf(stderr, "da7daruz-exporter: listening on %s for %s\n", listening.shown.c_str(),
                     counted(scraper.all().size(), "device").c_str());
    }
    // The main thread does nothing more until a stop signal, which counts as a normal end with
    // status 0.
    awaitstop(stops);
    return 0;
}
