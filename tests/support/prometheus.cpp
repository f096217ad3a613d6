#include "tests/support/prometheus.h"

#include <httplib.h>

#include <fstream>
#include <regex>
#include <sstream>

int listeningport(TBackgroundProcess &exporter) {
    std::smatch found;
    const std::string start = exporter.readline();
    return std::regex_search(start, found, std::regex("127\\.0\\.0\\.1:([0-9]+)"))
               ? std::stoi(found[1])
               : 0;
}

std::unique_ptr<TBackgroundProcess> startprometheus(const std::filesystem::path &config,
                                                    const std::filesystem::path &data, int port,
                                                    const std::vector<std::string> &options) {
    std::vector<std::string> argv{"prometheus", "--config.file=" + config.string(),
                                  "--storage.tsdb.path=" + data.string(),
                                  "--web.listen-address=127.0.0.1:" + std::to_string(port)};
    // Further options come after the fixed ones.
    argv.insert(argv.end(), options.begin(), options.end());
    return std::make_unique<TBackgroundProcess>("/usr/bin/prometheus", argv, true);
}

std::unique_ptr<TBackgroundProcess> startalertmanager(const std::filesystem::path &config,
                                                      const std::filesystem::path &data, int port) {
    return std::make_unique<TBackgroundProcess>(
        "/usr/bin/prometheus-alertmanager",
        std::vector<std::string>{"prometheus-alertmanager", "--config.file=" + config.string(),
                                 "--storage.path=" + data.string(),
                                 "--web.listen-address=127.0.0.1:" + std::to_string(port),
                                 "--cluster.listen-address="},
        true);
}

nlohmann::json prometheusquery(int webport, const std::string &expr) {
    httplib::Client api("127.0.0.1", webport);
    const auto answer = api.Get("/api/v1/query", httplib::Params{{"query", expr}}, {});
    // No reply at all and a status other than 200 both give an empty array, so a caller that polls
    // can simply ask again.
    if (!answer || answer->status != 200)
        return nlohmann::json::array();
    return nlohmann::json::parse(answer->body)["data"]["result"];
}

void scaledcopy(const std::string &from, const std::filesystem::path &to,
                const std::vector<std::pair<std::string, std::string>> &replacements) {
    std::stringstream text;
    text << std::ifstream(from).rdbuf();
    std::string scaled = text.str();
    // The patterns are regular expressions applied in the order given, each to the result of the
    // one before, so a later one can also match text an earlier one put in.
    for (const auto &[pattern, replacement] : replacements)
        scaled = std::regex_replace(scaled, std::regex(pattern), replacement);
    std::ofstream(to) << scaled;
}
