// The shipped Alertmanager configuration's inhibitions, in a real
// Alertmanager: each mutes only the alerts that carry what it compares.
#include "tests/support/loopbackdevice.h"
#include "tests/support/outside.h"
#include "tests/support/prometheus.h"
#include "tests/support/runprocess.h"
#include "tests/support/temphome.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <thread>

namespace {

using namespace std::chrono_literals;

// Starts a real Alertmanager on a temporary configuration, posts a fixed set of alerts and checks
// one by one which of them it reports as inhibited. One array holds both the labels to post and
// the expected verdicts, and a key made of four labels finds each alert again in the reply. The
// steps depend on their order: configuration, server, readiness, post, then polling until enough
// alerts are muted.
struct TAlert {
    std::map<std::string, std::string> labels;
    bool inhibited;
};

// An absent label counts as an empty string, so alerts without a device or shard get a key too. No
// two rows of the test may share a key: they would fill one map entry, and the map would never
// reach the number of alerts.
std::string key(const nlohmann::json &labels) {
    return labels.value("alertname", "") + " " + labels.value("instance", "") + " " +
           labels.value("device", "") + " " + labels.value("shard", "");
}

TEST(Inhibitions, EachMutesOnlyItsOwn) {
    const auto why = withoutprogram("/usr/bin/prometheus-alertmanager");
    if (why)
        GTEST_SKIP() << *why;
    const std::string a = "a.example:9733", b = "b.example:9733";
    const TAlert alerts[] = {
        {{{"alertname", "TQ7VExporterDown"}, {"instance", a}, {"severity", "critical"}}, false},
        // Another exporter's warning has no device: no room's critical, and
        // not the dead exporter, may mute it.
        {{{"alertname", "TQ7VReloadFailed"}, {"instance", b}, {"severity", "warning"}}, false},
        {{{"alertname", "TQ7VTemperatureHigh"},
          {"instance", a},
          {"device", "room-1"},
          {"severity", "warning"}},
         true},
        {{{"alertname", "TQ7VControllerDown"},
          {"instance", b},
          {"device", "room-2"},
          {"severity", "critical"}},
         false},
        {{{"alertname", "TQ7VTemperatureHigh"},
          {"instance", b},
          {"device", "room-2"},
          {"severity", "warning"}},
         true},
        {{{"alertname", "TQ7VHumidityLow"},
          {"instance", b},
          {"device", "room-3"},
          {"severity", "warning"}},
         false},
        // A shard down mutes its own rooms and exporters, not another's.
        {{{"alertname", "TQ7VShardDown"},
          {"job", "federate"},
          {"instance", "shard-1.example:9090"},
          {"shard", "1"},
          {"severity", "critical"}},
         false},
        {{{"alertname", "TQ7VReloadFailed"},
          {"instance", "c.example:9733"},
          {"shard", "1"},
          {"severity", "warning"}},
         true},
        {{{"alertname", "TQ7VReloadFailed"},
          {"instance", "d.example:9733"},
          {"shard", "2"},
          {"severity", "warning"}},
         false},
    };

    const TTempHome home;
    const auto config = home.path() / "alertmanager.yml";
    std::filesystem::copy_file(DA7DARUZ_SOURCE_DIR "/examples/alertmanager/tq7v.tmpl",
                               home.path() / "tq7v.tmpl");
    // Nothing is sent: the groups wait longer than the test.
    scaledcopy(DA7DARUZ_SOURCE_DIR "/examples/alertmanager/alertmanager.yml", config,
               {{"group_wait: [0-9]+[sm]", "group_wait: 1h"},
                {"http://127.0.0.1:9099/tq7v", "http://127.0.0.1:9/unused"}});
    const int port = closedport();
    const auto manager = startalertmanager(config, home.path() / "am", port);
    httplib::Client client("127.0.0.1", port);
    client.set_connection_timeout(2s);
    client.set_read_timeout(5s);
    // Both polling loops share this deadline: a start that takes 12 s leaves 18 s for the
    // inhibitions.
    const auto until = std::chrono::steady_clock::now() + 30s;
    // Any HTTP answer ends the loop, whatever its status; only a failed request is tried again. If
    // time runs out, the post below reports it.
    while (std::chrono::steady_clock::now() < until && !client.Get("/-/ready"))
        std::this_thread::sleep_for(100ms); // polling its readiness
    nlohmann::json posted = nlohmann::json::array();
    for (const TAlert &alert : alerts) {
        auto labels = alert.labels;
        // emplace keeps a label that is already there, so the shard's alert stays with job
        // "federate" while the others get "tq7v".
        labels.emplace("job", "tq7v");
        posted.push_back({{"labels", labels}});
    }
    const auto post = client.Post("/api/v2/alerts", posted.dump(), "application/json");
    ASSERT_TRUE(post) << "Alertmanager did not start";
    ASSERT_EQ(post->status, 200) << post->body;

    // The inhibitor sees the sources a moment after they come: wait until
    // it has muted what it mutes, then compare every alert.
    std::map<std::string, bool> seen;
    // Each true adds one: three of the nine rows.
    std::size_t expectedmuted = 0;
    for (const TAlert &alert : alerts)
        expectedmuted += alert.inhibited;
    // Running out of time is no failure in itself: the last answer goes on to the comparison,
    // which names the alerts that differ.
    for (std::size_t muted = 0; std::chrono::steady_clock::now() < until;) {
        const auto got = client.Get("/api/v2/alerts");
        ASSERT_TRUE(got);
        seen.clear();
        muted = 0;
        for (const auto &each : nlohmann::json::parse(got->body)) {
            const bool inhibited = !each["status"]["inhibitedBy"].empty();
            seen[key(each["labels"])] = inhibited;
            muted += inhibited;
        }
        // At least, not exactly: with four muted where three are expected, the loop still ends at
        // once and the comparison names the extra one.
        if (seen.size() == std::size(alerts) && muted >= expectedmuted)
            break;
        std::this_thread::sleep_for(100ms); // polling the alerts
    }
    for (const TAlert &alert : alerts) {
        const std::string name = key(nlohmann::json(alert.labels));
        // Checked before the lookup, as operator[] would add a missing alert as not inhibited and
        // let it pass.
        ASSERT_TRUE(seen.count(name)) << name;
        EXPECT_EQ(seen[name], alert.inhibited) << name;
    }
}

} // namespace
