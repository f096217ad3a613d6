// da7daruz-exporter: serves the state of the controllers of a devices file
// to Prometheus.
#include "device/lookuppool.h"
#include "device/nameservice.h"
#include "monitor/commandline.h"
#include "monitor/exporter.h"
#include "monitor/report.h"
#include "monitor/safetext.h"

#include <httplib.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <sys/resource.h>

namespace {

struct TOptions {
    std::string devices;
    TListenAddress listen{"", 9733};
    double wait = 90, timeout = 10;
    std::size_t readthreads = defaultreadloops();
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

void addoptions(TCommandLine &line, TOptions &options) {
    line.file("--devices", options.devices,
              "the devices file (default: devices.ini in\n"
              "$CREDENTIALS_DIRECTORY when that is set)");
    line.listenaddress("--listen", options.listen, ":9733",
                       "where to listen: an empty host is every address,\n"
                       "port 0 a free one");
    line.seconds("--wait", options.wait, "the longest single wait for data");
    line.seconds("--timeout", options.timeout, "the longest read of one device");
    line.app()
        .add_option("--read-threads", options.readthreads,
                    "the loops that read the devices (default: the smaller\n"
                    "of 4 and the number of cores)")
        ->option_text("N")
        ->check(CLI::Range(std::size_t{1}, std::size_t{64}));
}

void answer(httplib::Response &response, int status, const std::string &text) {
    response.status = status;
    response.set_content(text, "text/plain; charset=utf-8");
}

} // namespace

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
    if (const char *credentials = std::getenv("CREDENTIALS_DIRECTORY"))
        options.devices = std::string(credentials) + "/devices.ini";
    addoptions(line, options);
    if (const auto status = line.parse(argc, argv))
        return *status;
    if (options.devices.empty())
        return line.usageerror("--devices FILE is needed");
    const TDevicesFile file = readdevicesfile(options.devices);
    if (file.error)
        return line.usageerror(*file.error);
    if (file.warning)
        std::fprintf(stderr, "da7daruz-exporter: warning: %s\n", file.warning->c_str());

    raisedescriptorlimit();
    // Every thread of its own malloc arena would keep what a scrape freed:
    // one arena holds the exporter's memory near what it needs.
    mallopt(M_ARENA_MAX, 1);
    // All the threads the exporter will have start now.
    if (!onlyfilesanddns())
        startlookuppool();
    TScraper scraper(file.devices, millisecondsof(options.wait), options.readthreads);
    httplib::Server server;
    const auto bound = [&](const httplib::Request &request) {
        return scrapebound(options.timeout,
                           request.get_header_value("X-Prometheus-Scrape-Timeout-Seconds"));
    };
    server.Get("/metrics", [&](const httplib::Request &request, httplib::Response &response) {
        std::vector<const TDevice *> all;
        for (const TDevice &device : scraper.all())
            all.push_back(&device);
        auto readouts = scraper.scrape(all, bound(request));
        response.set_content(metricsreport(readouts, scraper.failurecounts()),
                             "text/plain; version=0.0.4; charset=utf-8");
    });
    server.Get("/probe", [&](const httplib::Request &request, httplib::Response &response) {
        const std::string name = request.get_param_value("device");
        const TDevice *device = scraper.find(name);
        if (!device)
            return answer(response, 404,
                          "unknown device \"" + std::string(cututf8(validutf8(name), 256)) +
                              "\"\n");
        auto readouts = scraper.scrape({device}, bound(request));
        response.set_content(metricsreport(readouts, scraper.failurecounts()),
                             "text/plain; version=0.0.4; charset=utf-8");
    });
    server.Get("/-/healthy", [](const httplib::Request &, httplib::Response &response) {
        answer(response, 200, "ok\n");
    });
    server.Get("/", [&](const httplib::Request &, httplib::Response &response) {
        // Device names are letters, digits, "_", "-" and "." only.
        std::string page = "<!DOCTYPE html>\n<html><head><title>DA7DAruz exporter</title></head>"
                           "<body><h1>DA7DAruz exporter</h1>\n<p><a href=\"/metrics\">All "
                           "devices</a></p>\n<ul>\n";
        for (const TDevice &device : scraper.all())
            page +=
                "<li><a href=\"/probe?device=" + device.name + "\">" + device.name + "</a></li>\n";
        response.set_content(page + "</ul></body></html>\n", "text/html; charset=utf-8");
    });
    server.Get(".*", [](const httplib::Request &, httplib::Response &response) {
        answer(response, 404, "not found\n");
    });
    const auto refuse = [](const httplib::Request &, httplib::Response &response) {
        answer(response, 405, "only GET is served here\n");
    };
    server.Post(".*", refuse);
    server.Put(".*", refuse);
    server.Delete(".*", refuse);
    server.Patch(".*", refuse);
    server.Options(".*", refuse);

    const std::string host = options.listen.host.empty() ? "0.0.0.0" : options.listen.host;
    const std::string where = (host.find(':') == std::string::npos ? host : "[" + host + "]") + ":";
    errno = 0;
    const int port =
        options.listen.port == 0
            ? server.bind_to_any_port(host)
            : (server.bind_to_port(host, options.listen.port) ? options.listen.port : -1);
    if (port <= 0)
        return line.usageerror("cannot listen on " + where + std::to_string(options.listen.port) +
                               ": " + (errno ? std::strerror(errno) : "no such address"));
    std::fprintf(stderr, "da7daruz-exporter: listening on %s%d for %s\n", where.c_str(), port,
                 counted(scraper.all().size(), "device").c_str());
    return server.listen_after_bind() ? 0 : 1;
}
