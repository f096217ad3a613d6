// da7daruz-exporter: serves the state of the controllers of a devices file
// to Prometheus.
#include "common/version.h"
#include "monitor/exporter.h"
#include "monitor/options.h"
#include "monitor/report.h"
#include "monitor/safetext.h"

#include <httplib.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace {

constexpr std::string_view help =
    "Usage: da7daruz-exporter --devices FILE [--listen ADDRESS:PORT] [--wait SECONDS]\n"
    "                         [--timeout SECONDS]\n"
    "\n"
    "Serves the state of the TQ7V controllers of FILE to Prometheus:\n"
    "  GET /metrics             every device, read at once\n"
    "  GET /probe?device=NAME   one device\n"
    "  GET /                    a page naming the devices\n"
    "  GET /-/healthy           200\n"
    "\n"
    "  --devices FILE      the devices file (default: devices.ini in\n"
    "                      $CREDENTIALS_DIRECTORY when that is set)\n"
    "  --listen ADDRESS:PORT  where to listen (default :9733, all addresses)\n"
    "  --wait SECONDS      the longest single wait for data (default 90)\n"
    "  --timeout SECONDS   the longest read of one device (default 10)\n";

struct TOptions {
    std::string devices;
    std::string host = "0.0.0.0";
    int port = 9733;
    double wait = 90, timeout = 10;
};

int usage(const std::string &what) {
    std::fprintf(stderr, "da7daruz-exporter: %s\n", what.c_str());
    return 3;
}

void answer(httplib::Response &response, int status, const std::string &text) {
    response.status = status;
    response.set_content(text, "text/plain; charset=utf-8");
}

} // namespace

int main(int argc, char **argv) {
    TOptions options;
    if (const char *credentials = std::getenv("CREDENTIALS_DIRECTORY"))
        options.devices = std::string(credentials) + "/devices.ini";
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--help") {
            std::fwrite(help.data(), 1, help.size(), stdout);
            return 0;
        }
        if (arg == "--version") {
            std::printf("da7daruz-exporter %s\n", std::string(version).c_str());
            return 0;
        }
        if (i + 1 >= argc)
            return usage(std::string(arg) +
                         (arg.starts_with("--") ? " needs a value" : ": unknown"));
        const std::string value = argv[++i];
        if (arg == "--devices") {
            options.devices = value;
        } else if (arg == "--listen") {
            const auto colon = value.rfind(':');
            const auto port =
                colon == std::string::npos ? std::nullopt : parseseconds(value.substr(colon + 1));
            const bool zero = colon != std::string::npos && value.substr(colon + 1) == "0";
            if (colon == std::string::npos ||
                (!zero && (!port || *port != std::floor(*port) || *port > 65535)))
                return usage("--listen needs ADDRESS:PORT");
            options.port = zero ? 0 : static_cast<int>(*port);
            const std::string host = value.substr(0, colon);
            options.host = host.empty() ? "0.0.0.0" : host;
            if (options.host.size() > 2 && options.host.front() == '[' &&
                options.host.back() == ']')
                options.host = options.host.substr(1, options.host.size() - 2);
        } else if (arg == "--wait" || arg == "--timeout") {
            const auto seconds = parseseconds(value);
            if (!seconds)
                return usage(std::string(arg) + " needs a number of seconds above 0");
            (arg == "--wait" ? options.wait : options.timeout) = *seconds;
        } else {
            return usage("unknown option " + std::string(arg));
        }
    }
    if (options.devices.empty())
        return usage("--devices FILE is needed");
    const TDevicesFile file = readdevicesfile(options.devices);
    if (file.error)
        return usage(*file.error);
    if (file.warning)
        std::fprintf(stderr, "da7daruz-exporter: warning: %s\n", file.warning->c_str());

    TScraper scraper(file.devices, millisecondsof(options.wait));
    httplib::Server server;
    const auto bound = [&](const httplib::Request &request) {
        return scrapebound(options.timeout,
                           request.get_header_value("X-Prometheus-Scrape-Timeout-Seconds"));
    };
    server.Get("/metrics", [&](const httplib::Request &request, httplib::Response &response) {
        std::vector<const TDevice *> all;
        for (const TDevice &device : scraper.all())
            all.push_back(&device);
        response.set_content(metricsreport(scraper.scrape(all, bound(request))),
                             "text/plain; version=0.0.4; charset=utf-8");
    });
    server.Get("/probe", [&](const httplib::Request &request, httplib::Response &response) {
        const std::string name = request.get_param_value("device");
        const TDevice *device = scraper.find(name);
        if (!device)
            return answer(response, 404,
                          "unknown device \"" + std::string(cututf8(validutf8(name), 256)) +
                              "\"\n");
        response.set_content(metricsreport(scraper.scrape({device}, bound(request))),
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

    const int port = options.port == 0
                         ? server.bind_to_any_port(options.host)
                         : (server.bind_to_port(options.host, options.port) ? options.port : -1);
    if (port <= 0)
        return usage("cannot listen on " + options.host + ":" + std::to_string(options.port));
    std::fprintf(stderr, "da7daruz-exporter: listening on %s:%d for %zu devices\n",
                 options.host.c_str(), port, scraper.all().size());
    return server.listen_after_bind() ? 0 : 1;
}
