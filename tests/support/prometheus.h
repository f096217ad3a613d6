#pragma once

#include "tests/support/runprocess.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

// The port an exporter started with "--listen 127.0.0.1:0" says it took in
// its start line; 0 when the line names none.
int listeningport(TBackgroundProcess &exporter);

// A real Prometheus with the configuration, its data in the folder, and
// any further options.
std::unique_ptr<TBackgroundProcess> startprometheus(const std::filesystem::path &config,
                                                    const std::filesystem::path &data, int port,
                                                    const std::vector<std::string> &options = {});

// A real Alertmanager with the configuration, its data in the folder, not
// in a cluster.
std::unique_ptr<TBackgroundProcess> startalertmanager(const std::filesystem::path &config,
                                                      const std::filesystem::path &data, int port);

// The result of an instant query of a Prometheus on the port; empty when
// it has none or cannot answer.
nlohmann::json prometheusquery(int webport, const std::string &expr);

// A shipped file copied to the test's folder with each pattern replaced.
void scaledcopy(const std::string &from, const std::filesystem::path &to,
                const std::vector<std::pair<std::string, std::string>> &replacements);
