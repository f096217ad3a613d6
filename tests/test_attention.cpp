// What needs attention in a room, as the exporter's /rooms.json says it,
// against the shipped room alerts as promtool evaluates them.
#include "app/catalogue.h"
#include "monitor/core/log.h"
#include "monitor/core/readlog.h"
#include "monitor/core/report.h"
#include "monitor/exporter/attention.h"
#include "monitor/exporter/statuspage.h"
#include "tests/support/outside.h"
#include "tests/support/runprocess.h"
#include "tests/support/temphome.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <sstream>

namespace {

using TAlerts = std::multiset<std::string>;

// A room read well within its limits, then each row's change of it.
TReadout wellroom(std::string device) {
    TReadout readout;
    readout.device = std::move(device);
    readout.code = TReadCode::complete;
    TDeviceStatus status;
    status.temperature = 22;
    status.humidity = 86;
    status.flags[static_cast<std::size_t>(TFlag::green)] = true;
    status.flags[static_cast<std::size_t>(TFlag::heating)] = true;
    readout.status = status;
    readout.room = {{18, 26}, {80, 95}};
    return readout;
}

void lamp(TReadout &readout, TFlag flag) {
    readout.status->flags[static_cast<std::size_t>(flag)] = true;
}

struct TRoomCase {
    const char *device;
    std::function<void(TReadout &)> change;
    TAlerts alerts; // what the exporter says needs attention
    std::vector<std::string> said;
};

const std::vector<TRoomCase> &roomcases() {
    static const std::vector<TRoomCase> cases{
        {"well", [](TReadout &) {}, {}, {}},
        {"at-its-limits",
         [](TReadout &r) {
             r.status->temperature = 26;
             r.status->humidity = 80;
         },
         {},
         {}},
        {"unreadable",
         [](TReadout &r) {
             r.code = TReadCode::failed;
             r.status.reset();
             r.failure = TFailure{TReason::refused, "connection refused"};
         },
         {"TQ7VControllerDown"},
         {"cannot be read"}},
        {"short",
         [](TReadout &r) {
             r.code = TReadCode::tooshort;
             r.status.reset();
             r.failure = TFailure{TReason::shortreply, "value3 has 4 lines"};
         },
         {"TQ7VRepliesIncomplete"},
         {"replies with too few lines"}},
        {"no-humidity",
         [](TReadout &r) { r.status->humidity.reset(); },
         {"TQ7VReadingMissing"},
         {"no humidity reported"}},
        {"no-temperature",
         [](TReadout &r) { r.status->temperature.reset(); },
         {"TQ7VReadingMissing"},
         {"no temperature reported"}},
        {"no-number",
         [](TReadout &r) {
             r.status->temperature = std::numeric_limits<double>::infinity();
             r.status->humidity.reset();
         },
         {"TQ7VReadingMissing"},
         {"no temperature and no humidity reported"}},
        {"hot",
         [](TReadout &r) { r.status->temperature = 26.5; },
         {"TQ7VTemperatureHigh"},
         {"temperature above its maximum of 26 °C"}},
        {"cold",
         [](TReadout &r) { r.status->temperature = 12; },
         {"TQ7VTemperatureLow"},
         {"temperature below its minimum of 18 °C"}},
        {"wet",
         [](TReadout &r) { r.status->humidity = 99.5; },
         {"TQ7VHumidityHigh"},
         {"humidity above its maximum of 95 %"}},
        {"dry",
         [](TReadout &r) {
             r.status->humidity = 60;
             r.room.humidity.max.reset();
         },
         {"TQ7VHumidityLow"},
         {"humidity below its minimum of 80 %"}},
        {"no-limits",
         [](TReadout &r) {
             r.status->temperature = 40;
             r.room = {};
         },
         {},
         {}},
        {"error-lamps",
         [](TReadout &r) {
             lamp(r, TFlag::badtemperature);
             lamp(r, TFlag::lowwaterpressure);
         },
         {"TQ7VErrorLamp", "TQ7VErrorLamp"},
         {"error lamp on (Bad temperature)", "error lamp on (Low water pressure)"}},
        {"red-light",
         [](TReadout &r) { lamp(r, TFlag::red); },
         {"TQ7VRedStatusLight"},
         {"red status light"}},
        {"hot-and-red",
         [](TReadout &r) {
             r.status->temperature = 30;
             lamp(r, TFlag::red);
         },
         {"TQ7VTemperatureHigh", "TQ7VRedStatusLight"},
         {"temperature above its maximum of 26 °C", "red status light"}},
    };
    return cases;
}

std::vector<TReadout> roomreadouts() {
    std::vector<TReadout> readouts;
    for (const TRoomCase &row : roomcases()) {
        readouts.push_back(wellroom(row.device));
        row.change(readouts.back());
    }
    return readouts;
}

// The rooms' "attention" as /rooms.json sends it, by device.
using TSent = std::map<std::string, nlohmann::json>;
TSent sentattention() {
    TLog quiet;
    quiet.setlevel(TLevel::error);
    TReadLog reads(quiet);
    std::map<std::string, nlohmann::json> sent;
    const nlohmann::json rooms = nlohmann::json::parse(roomsjson(roomreadouts(), reads));
    for (const auto &room : rooms["rooms"])
        sent[room["device"].get<std::string>()] = room["attention"];
    return sent;
}

TEST(Attention, WhatTheExporterSends) {
    TSent sent = sentattention();
    for (const TRoomCase &row : roomcases()) {
        TAlerts alerts;
        std::vector<std::string> said;
        for (const auto &one : sent[row.device]) {
            alerts.insert(one["alert"]);
            said.push_back(one["said"]);
        }
        EXPECT_EQ(alerts, row.alerts) << row.device;
        EXPECT_EQ(said, row.said) << row.device;
    }
}

// What the exporter says needs attention, the page says in the reader's
// language: each text has the words of one "statuspage.attention." entry
// of the catalogues, its %1 filled in, and each entry is said.
TEST(Attention, EveryTextIsInTheCatalogues) {
    const auto catalogue = readcatalogue(DA7DARUZ_SOURCE_DIR "/languages/da7daruz.hu.po");
    ASSERT_TRUE(catalogue);
    std::map<std::string, std::regex> shapes;
    for (const auto &[key, translated] : *catalogue)
        if (key.first.starts_with("statuspage.attention.")) {
            const std::string escaped =
                std::regex_replace(key.second, std::regex(R"re([.^$|()\[\]{}*+?\\])re"), "\\$&");
            shapes.emplace(key.first,
                           std::regex(std::regex_replace(escaped, std::regex("%1"), ".+")));
        }
    std::set<std::string> said;
    for (const auto &[device, attention] : sentattention())
        for (const auto &one : attention) {
            const std::string text = one["said"];
            const auto shape = std::find_if(shapes.begin(), shapes.end(), [&](const auto &entry) {
                return std::regex_match(text, entry.second);
            });
            EXPECT_NE(shape, shapes.end()) << device << ": " << text;
            if (shape != shapes.end())
                said.insert(shape->first);
        }
    for (const auto &[name, shape] : shapes)
        EXPECT_TRUE(said.contains(name)) << name << " is never said";
}

// The metrics text of the rooms as promtool's input series, each sample
// held for the test's length as Prometheus scrapes it from one exporter.
nlohmann::json inputseries(const std::string &metrics) {
    const std::string target = "job=\"tq7v\",instance=\"exporter:9860\"";
    nlohmann::json series = nlohmann::json::array();
    series.push_back({{"series", "up{" + target + "}"}, {"values", "1+0x20"}});
    std::istringstream lines(metrics);
    for (std::string line; std::getline(lines, line);) {
        if (line.empty() || line[0] == '#')
            continue;
        const std::size_t brace = line.find('{'), space = line.rfind(' ');
        EXPECT_NE(brace, std::string::npos) << line;
        series.push_back({{"series", line.substr(0, brace + 1) + target + "," +
                                         line.substr(brace + 1, space - brace - 1)},
                          {"values", line.substr(space + 1) + "+0x20"}});
    }
    return series;
}

// The alerts of the shipped rules that are about no one room.
const std::set<std::string> notaboutaroom{"TQ7VExporterDown", "TQ7VExporterAbsent", "TQ7VShardDown",
                                          "TQ7VReloadFailed"};

// Each room alert's expression evaluated by promtool after ten minutes of
// the rooms' readings, with its duration taken out, so that pending and
// firing alike count: per room, as many series as the exporter says the
// alert holds there.
TEST(Attention, AsTheRoomAlertsSeeIt) {
    if (const auto why = withoutprogram("/usr/bin/promtool"))
        GTEST_SKIP() << *why;
    const std::string shipped = DA7DARUZ_SOURCE_DIR "/examples/prometheus/tq7v-alerts.yml";
    std::stringstream text;
    text << std::ifstream(shipped).rdbuf();
    const std::regex duration(">= [0-9]+ \\* 60");
    const std::string rules = std::regex_replace(text.str(), duration, ">= 0");
    ASSERT_NE(rules, text.str());

    const TSent sent = sentattention();
    std::set<std::string> known;
    for (const TRoomAlert &alert : roomalerts)
        known.insert(std::string(alert.alert));
    std::set<std::string> inrules;
    nlohmann::json tests = nlohmann::json::array();
    for (const YAML::Node &group : YAML::Load(rules)["groups"])
        for (const YAML::Node &rule : group["rules"]) {
            if (!rule["alert"])
                continue;
            const std::string name = rule["alert"].as<std::string>();
            inrules.insert(name);
            if (notaboutaroom.contains(name))
                continue;
            EXPECT_TRUE(known.contains(name))
                << "the rules page for " << name << ", which the exporter does not know";
            std::map<std::string, int> holds;
            for (const auto &[device, attention] : sent)
                for (const auto &one : attention)
                    holds[device] += one["alert"] == name;
            nlohmann::json samples = nlohmann::json::array();
            for (const auto &[device, times] : holds)
                if (times)
                    samples.push_back(
                        {{"labels", "{device=\"" + device + "\"}"}, {"value", times}});
            tests.push_back({{"expr", "count by (device) (" + rule["expr"].as<std::string>() + ")"},
                             {"eval_time", "10m"},
                             {"exp_samples", samples}});
        }
    EXPECT_EQ(known.size(), roomalerts.size());
    for (const std::string &name : known)
        EXPECT_TRUE(inrules.contains(name)) << name << " is not in the rules";

    const TTempHome home;
    std::ofstream(home.path() / "rules.yml") << rules;
    const nlohmann::json unit{{"rule_files", {"rules.yml"}},
                              {"evaluation_interval", "1m"},
                              {"tests",
                               {{{"interval", "1m"},
                                 {"input_series", inputseries(metricsreport(roomreadouts()))},
                                 {"promql_expr_test", tests}}}}};
    std::ofstream(home.path() / "test.yml") << unit.dump(1);
    const auto tested = runprocess(
        "/bin/sh",
        {"/bin/sh", "-c", "cd '" + home.path().string() + "' && promtool test rules test.yml"}, {});
    EXPECT_EQ(tested.exitstatus, 0) << tested.out << tested.err;
}

} // namespace
