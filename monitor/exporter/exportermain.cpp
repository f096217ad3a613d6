// da7daruz-exporter: serves the state of the controllers of a devices file
// to Prometheus.
#include "monitor/cli/service.h"
#include "monitor/core/log.h"
#include "monitor/core/readlog.h"
#include "monitor/core/report.h"
#include "monitor/core/safetext.h"
#include "monitor/core/scraper.h"
#include "monitor/exporter/answerreserve.h"
#include "monitor/exporter/reloader.h"
#include "monitor/exporter/selfmetrics.h"
#include "monitor/exporter/statuspage.h"
#include "monitor/web/listensocket.h"
#include "monitor/web/webconfig.h"
#include "monitor/web/webserver.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <malloc.h>
#include <mutex>
#include <optional>
#include <sys/resource.h>

namespace {

struct TOptions {
    std::string devices;
    std::vector<TListenAddress> listen{{"", 9733}};
    double wait = 90, timeout = 10, mininterval = 1, offset = 0.5, pagerefresh = 10;
    std::size_t replybytes = monitorreplybytes;
    std::size_t readthreads = defaultreadloops();
    TWebLimits web;
    int backlog = 128;
    std::string webconfig;
    bool lifecycle = false;
};

// Every device read in flight needs a socket: the soft limit of descriptors
// goes up to the hard one.
void raisedescriptorlimit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

template <class TNumber>
void count(TCommandLine &line, const std::string &name, TNumber &target, TNumber most,
           const std::string &help) {
    line.app()
        .add_option(name, target, help + " (default " + std::to_string(target) + ")")
        ->option_text("N")
        ->check(CLI::Range(TNumber{1}, most));
}

void addoptions(TCommandLine &line, TOptions &options) {
    line.servicedevices(options.devices);
    line.listenaddresses("--web.listen-address,--listen", options.listen, ":9733",
                         "where to listen, once for each address: an empty\n"
                         "host is every address, IPv6 and IPv4, port 0 a\n"
                         "free one");
    line.file("--web.config.file", options.webconfig,
              "TLS and passwords, in the exporters' web\n"
              "configuration format (default: none, plain HTTP)");
    line.app()
        .add_flag("--web.enable-lifecycle", options.lifecycle,
                  "serve POST /-/reload, which reads the files again")
        ->default_str("");
    line.seconds("--wait", options.wait, "the longest single wait for data");
    line.replybytes(options.replybytes);
    line.seconds("--timeout", options.timeout, "the longest read of one device");
    line.seconds("--scrape-timeout-offset", options.offset,
                 "how long before Prometheus's scrape timeout\n"
                 "a scrape is answered");
    line.seconds("--min-interval", options.mininterval,
                 "the shortest time from the end of a read of a\n"
                 "device to the start of its next");
    line.app()
        .add_option("--read-threads", options.readthreads,
                    "the loops that read the devices (default: the smaller\n"
                    "of 4 and the number of cores it may run on)")
        ->option_text("N")
        ->check(CLI::Range(std::size_t{1}, std::size_t{64}));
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
    line.seconds("--web.drain-timeout", options.web.draintimeout,
                 "how long connections made before a new TLS\n"
                 "configuration may stay open");
    count(line, "--web.max-requests", options.web.maxrequests, 65536u,
          "the most scrapes in flight that read; one\n"
          "more gets 503");
    line.app()
        .add_option("--web.max-requests-per-ip", options.web.maxrequestsperip,
                    "the most of those from one address (default\n"
                    "--web.max-requests)")
        ->option_text("N")
        ->check(CLI::Range(1u, 65536u));
    line.seconds("--web.page-refresh", options.pagerefresh,
                 "how often the status page at / reads the rooms\n"
                 "again");
    count(line, "--web.listen-backlog", options.backlog, 65535,
          "connections the system may hold before they are\n"
          "accepted");
}

TWebAnswer text(int status, std::string body) {
    return {status, "text/plain; charset=utf-8", std::move(body)};
}

TWebAnswer metrics(const std::vector<TReadout> &readouts, const TFailureCounts &failures) {
    return {200, "text/plain; version=0.0.4; charset=utf-8", metricsreport(readouts, failures)};
}

// The files of the configuration, read at start and on every reload.
struct TConfiguration {
    std::vector<TDevice> devices;
    TWebConfig web;
    bool operator==(const TConfiguration &) const = default;
};

// The devices file and the web configuration, each error logged; nothing
// when one of them is bad.
std::optional<TConfiguration> readconfiguration(const TOptions &options, TLog &log) {
    TConfiguration configuration;
    auto devices = readdevicesfile(options.devices, log);
    if (!devices)
        return std::nullopt;
    configuration.devices = std::move(*devices);
    if (!options.webconfig.empty()) {
        auto read = readwebconfig(options.webconfig);
        if (!read.config) {
            log.write(TLevel::error, {{"msg", read.error}});
            return std::nullopt;
        }
        configuration.web = std::move(*read.config);
        if (!configuration.web.users.empty() && !configuration.web.tls)
            log.write(TLevel::warn,
                      {{"msg", options.webconfig +
                                   ": passwords without TLS cross the network in the clear"}});
    }
    return configuration;
}

// Every device of the list, which the caller keeps.
std::vector<const TDevice *> every(const std::vector<TDevice> &devices) {
    std::vector<const TDevice *> all;
    for (const TDevice &device : devices)
        all.push_back(&device);
    return all;
}

double secondsnow() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// The exporter's parts. They are made in this order and go in reverse:
// what the server's and the scraper's threads use outlives both. The
// server is stopped first (stop(), or a failed serve()), so nothing new
// reaches the scraper or the reloader; the reloader goes, then the scraper,
// its last answers finding a stopped server, then the server.
class TExporter {
public:
    TExporter(const TOptions &options, TLog &log, const TConfiguration &configuration);
    // Gives the server every path it answers.
    void route();
    // Serves on each socket; false, said in the log and with the server
    // stopped, when one cannot be served.
    bool serve(const std::vector<TListening> &sockets);
    // Until SIGTERM or SIGINT, then the server stops; SIGHUP reads the
    // files again.
    void rununtilstopped(sigset_t &stops);

private:
    std::optional<std::string> reload();
    // Scrapes the devices within the request's bound and answers with what
    // write makes of their readouts; 503 when too many scrapes are in flight.
    template <class TWrite>
    void scrapeandanswer(const std::vector<const TDevice *> &which, const TWebRequest &request,
                         TWebServer::TReply reply, TWrite write);
    TWebAnswer metricswithself(const std::vector<TReadout> &readouts);
    void routescrapes();
    void routelists();

    const TOptions &options;
    TLog &log;
    TReadLog readlog;
    TRequestCounts requests{
        {"/metrics", "/probe", "/sd", "/", "/rooms.json", "/-/healthy", "/-/reload"}};
    std::mutex reloading;
    TConfiguration current; // what the last good read found
    bool lastreloadok = true;
    double lastreloadsuccess = secondsnow();
    TWebServer server;
    // The reads of a scrape end early enough for its text to be written
    // and sent within its bound: what followed the end of the reads of the
    // scrapes so far is kept back. Answers use it until the scraper is gone.
    TAnswerReserve reserve;
    TScraper scraper;
    // Reloads run on the reloader's thread, never on an event thread; a
    // POST waits for the reload it joined.
    TReloader reloader{[this] { return reload(); }};
    // The status page, and what it refreshes itself from: the scrapes'
    // reads, which a page left open in many browsers shares.
    const TStatusPage page;
};

TExporter::TExporter(const TOptions &options, TLog &log, const TConfiguration &configuration)
    : options(options), log(log), readlog(log), current(configuration),
      server(options.web, configuration.web),
      scraper(configuration.devices, {millisecondsof(options.wait), options.replybytes},
              options.readthreads, options.mininterval),
      page(statuspage(options.pagerefresh)) {
    server.onanswer([this](std::string_view path, int status) { requests.count(path, status); });
    scraper.onread([this](const TReadout &readout) { readlog.read(readout); });
}

std::optional<std::string> TExporter::reload() {
    const std::lock_guard<std::mutex> guard(reloading);
    auto next = readconfiguration(options, log);
    // Files whose contents did not change change nothing: no new daemons,
    // no state of a device dropped.
    if (next && *next == current) {
        lastreloadok = true;
        lastreloadsuccess = secondsnow();
        log.write(TLevel::info, {{"msg", "configuration unchanged"}});
        return std::nullopt;
    }
    // The web configuration first: if it cannot be taken, the devices stay
    // as they were too.
    const auto refused = next ? server.reconfigure(next->web) : std::nullopt;
    lastreloadok = next && !refused;
    if (!lastreloadok) {
        // A bad file said why when it was read.
        TLog::TFields fields = {{"msg", "reload failed; the configuration stays as it was"}};
        if (refused)
            fields.emplace_back("error", *refused);
        log.write(TLevel::error, fields);
        return "reload failed\n";
    }
    current = *next;
    scraper.replace(std::move(next->devices));
    lastreloadsuccess = secondsnow();
    log.write(TLevel::info, {{"msg", "configuration reloaded"},
                             {"devices", std::to_string(scraper.all()->size())}});
    return std::nullopt;
}

template <class TWrite>
void TExporter::scrapeandanswer(const std::vector<const TDevice *> &which,
                                const TWebRequest &request, TWebServer::TReply reply,
                                TWrite write) {
    using TClock = std::chrono::steady_clock;
    const double bound = scrapebound(
        options.timeout, request.header("X-Prometheus-Scrape-Timeout-Seconds"), options.offset);
    const double reads = bound - reserve.reserve(which.size(), bound);
    const TClock::time_point readsend =
        TClock::now() +
        std::chrono::duration_cast<TClock::duration>(std::chrono::duration<double>(reads));
    const bool taken = scraper.scrape(
        which, reads,
        [this, reply, write, readsend](std::vector<TReadout> readouts) {
            // From the end of the reads, or from the readouts when they came sooner.
            const TClock::time_point from = std::min(readsend, TClock::now());
            reply(write(readouts));
            reserve.took(std::chrono::duration<double>(TClock::now() - from).count());
        },
        request.slot());
    if (!taken)
        reply(text(503, "too many scrapes in flight\n"));
}

TWebAnswer TExporter::metricswithself(const std::vector<TReadout> &readouts) {
    TSelfFigures figures;
    figures.requests = requests.snapshot();
    figures.passwordchecks = server.passwordchecks();
    figures.readsinflight = scraper.inflight();
    figures.logwriteerrors = static_cast<double>(log.writeerrors());
    {
        const std::lock_guard<std::mutex> guard(reloading);
        figures.lastreloadok = lastreloadok;
        figures.lastreloadsuccess = lastreloadsuccess;
    }
    TWebAnswer answer = metrics(readouts, scraper.failurecounts());
    answer.body += selfmetrics(figures);
    return answer;
}

// The paths that read the devices.
void TExporter::routescrapes() {
    server.slow("/metrics", [this](const TWebRequest &request, TWebServer::TReply reply) {
        const auto devices = scraper.all();
        scrapeandanswer(every(*devices), request, reply,
                        [this, devices](const std::vector<TReadout> &readouts) {
                            return metricswithself(readouts);
                        });
    });
    server.slow("/probe", [this](const TWebRequest &request, TWebServer::TReply reply) {
        const std::string name = request.argument("device");
        const auto devices = scraper.all();
        const auto device = std::find_if(devices->begin(), devices->end(),
                                         [&](const TDevice &one) { return one.name == name; });
        if (device == devices->end())
            return reply(text(404, "unknown device \"" +
                                       std::string(cututf8(displaytext(name), 256)) + "\"\n"));
        scrapeandanswer({&*device}, request, reply,
                        [this, devices](const std::vector<TReadout> &readouts) {
                            return metrics(readouts, scraper.failurecounts());
                        });
    });
    server.slow("/rooms.json", [this](const TWebRequest &request, TWebServer::TReply reply) {
        const auto devices = scraper.all();
        scrapeandanswer(every(*devices), request, reply,
                        [this, devices](const std::vector<TReadout> &readouts) {
                            return TWebAnswer{200,
                                              "application/json",
                                              roomsjson(readouts, readlog),
                                              {{"Cache-Control", "no-store"}}};
                        });
    });
}

// The paths that answer from what the exporter holds.
void TExporter::routelists() {
    server.quick("/-/healthy", [](const TWebRequest &) { return text(200, "ok\n"); });
    // Prometheus's HTTP service discovery: a target group for each device,
    // the target its name, for /probe?device= through relabelling.
    server.quick("/sd", [this](const TWebRequest &) {
        nlohmann::json groups = nlohmann::json::array();
        // The list held while it is walked: a reload may replace it meanwhile.
        const auto devices = scraper.all();
        for (const TDevice &device : *devices)
            groups.push_back({{"targets", {device.name}}, {"labels", {{"device", device.name}}}});
        return TWebAnswer{200, "application/json", groups.dump() + "\n"};
    });
    server.post("/-/reload", [this](const TWebRequest &, TWebServer::TReply reply) {
        if (!options.lifecycle) {
            reply(text(403, "Lifecycle API is not enabled.\n"));
            return;
        }
        reloader.request([reply](const TReloader::TResult &failed) {
            reply(failed ? text(500, *failed) : text(200, "reloaded\n"));
        });
    });
    server.quick("/", [this](const TWebRequest &) {
        return TWebAnswer{200,
                          "text/html; charset=utf-8",
                          page.html,
                          {{"Content-Security-Policy", page.policy},
                           {"X-Content-Type-Options", "nosniff"},
                           {"Cache-Control", "no-store"}}};
    });
}

void TExporter::route() {
    routescrapes();
    routelists();
}

bool TExporter::serve(const std::vector<TListening> &sockets) {
    for (const TListening &listening : sockets) {
        if (!server.serve(listening)) {
            log.write(TLevel::error, {{"msg", "cannot serve on " + listening.shown}});
            server.stop(); // before the reloader goes, which its routes reach
            return false;
        }
        log.write(TLevel::info, {{"msg", "listening on " + listening.shown + " for " +
                                             counted(scraper.all()->size(), "device")}});
    }
    return true;
}

void TExporter::rununtilstopped(sigset_t &stops) {
    for (;;) {
        int signal = 0;
        if (sigwait(&stops, &signal) != 0)
            continue;
        if (signal != SIGHUP)
            break;
        reloader.request();
    }
    log.write(TLevel::info, {{"msg", "stopping"}});
    server.stop();
}

// The sockets of every listening address; nothing, said in the log, when
// one cannot be had.
std::optional<std::vector<TListening>> listenall(const TOptions &options, TLog &log) {
    std::vector<TListening> sockets;
    for (const TListenAddress &address : options.listen) {
        auto listening = listenon(address, options.backlog);
        if (const auto *why = std::get_if<std::string>(&listening)) {
            log.write(TLevel::error, {{"msg", *why}});
            return std::nullopt;
        }
        sockets.push_back(std::get<TListening>(listening));
    }
    return sockets;
}

} // namespace

int main(int argc, char **argv) {
    TCommandLine line("da7daruz-exporter", "  da7daruz-exporter [OPTIONS] --devices FILE\n",
                      "Serves the state of the TQ7V controllers of FILE to Prometheus:\n"
                      "  GET /metrics             every device, read at once\n"
                      "  GET /probe?device=NAME   one device\n"
                      "  GET /sd                  the devices for Prometheus's HTTP discovery\n"
                      "  GET /                    a page of every room, refreshing itself\n"
                      "  GET /rooms.json          what that page shows\n"
                      "  GET /-/healthy           200\n",
                      "Exit status: 0 stopped, 1 the server failed, 3 a usage or\n"
                      "configuration error.");
    TOptions options;
    TLog log;
    addoptions(line, options);
    if (const auto status = parseservice(line, log, argc, argv, options.devices))
        return *status;
    // One Prometheus of the probe layout holds a slot for each room it
    // probes at once, every room in an outage: by default an address may
    // hold them all.
    if (line.app().count("--web.max-requests-per-ip") == 0)
        options.web.maxrequestsperip = options.web.maxrequests;
    const auto configuration = readconfiguration(options, log);
    if (!configuration)
        return usagestatus;

    raisedescriptorlimit();
    // Every thread of its own malloc arena would keep what a scrape freed:
    // one arena holds the exporter's memory near what it needs.
    mallopt(M_ARENA_MAX, 1);
    sigset_t stops = startservice();
    const auto sockets = listenall(options, log);
    if (!sockets)
        return usagestatus;

    // The rest of the exporter's threads start now.
    TExporter exporter(options, log, *configuration);
    exporter.route();
    if (!exporter.serve(*sockets))
        return 1;
    exporter.rununtilstopped(stops);
    return 0;
}
