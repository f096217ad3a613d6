// da7daruz-read and da7daruz-exporter as programs, against the simulator and
// scripted loopback devices.
#include "tests/support/bounds.h"
#include "tests/support/fullqueue.h"
#include "tests/support/loopbackdevice.h"
#include "tests/support/outside.h"
#include "tests/support/prometheus.h"
#include "tests/support/resolvernamespace.h"
#include "tests/support/runprocess.h"
#include "tests/support/temphome.h"
#include "tests/support/threadlist.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <crypt.h>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <netinet/in.h>
#include <regex>
#include <set>
#include <sstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

const std::string reader = DA7DARUZ_READ_EXE;
const std::string exporter = DA7DARUZ_EXPORTER_EXE;
const std::string simulator = TQ7VSIM_EXE;
const std::string secret = "s3cret-uid-77";

// Two simulated controllers answering the secret UID; gives their URLs.
std::vector<std::string> startsimulators(std::unique_ptr<TBackgroundProcess> &process) {
    process = std::make_unique<TBackgroundProcess>(
        simulator,
        std::vector<std::string>{simulator, "--port", "0", "--count", "2", "--uid", secret});
    return servedurls(*process, 2);
}

class Programs : public testing::Test {
protected:
    void SetUp() override {
        urls = startsimulators(simulators);
        ASSERT_EQ(urls.size(), 2u);
    }
    std::string devicesfile(const std::string &extra = "") {
        const auto path = (home.path() / "devices.ini").string();
        std::ofstream(path) << "[room-a]\nurl=" << urls[0] << "\nuid=" << secret
                            << "\n[room-b]\nurl=" << urls[1] << "\nuid=" << secret << "\n"
                            << extra;
        chmod(path.c_str(), 0600);
        return path;
    }
    TProcessResult read(std::vector<std::string> args, std::vector<std::string> env = {}) {
        args.insert(args.begin(), reader);
        return runprocess(reader, args, env);
    }
    TTempHome home;
    std::unique_ptr<TBackgroundProcess> simulators;
    std::vector<std::string> urls;
};

// localhost, a name of /etc/hosts (or one c-ares knows by itself), reads at
// once: with --timeout and without, by URL and from a devices file that
// names every device so, and in the exporter's scrapes.
TEST_F(Programs, ReadsByANameOfTheHostsFile) {
    std::vector<std::string> named;
    for (const std::string &url : urls)
        named.push_back(std::regex_replace(url, std::regex("127\\.0\\.0\\.1"), "localhost"));
    const auto devices = (home.path() / "named.ini").string();
    std::ofstream(devices) << "[room-a]\nurl=" << named[0] << "\nuid=" << secret
                           << "\n[room-b]\nurl=" << named[1] << "\nuid=" << secret << "\n";
    chmod(devices.c_str(), 0600);
    const std::vector<std::string> cases[] = {
        {named[0]},
        {"--timeout", "30", named[0]},
        {"--devices", devices},
        {"--timeout", "30", "--devices", devices},
    };
    for (const auto &args : cases) {
        std::vector<std::string> argv = {reader};
        argv.insert(argv.end(), args.begin(), args.end());
        const auto start = std::chrono::steady_clock::now();
        const auto result = runprocess(reader, argv, {"DA7DARUZ_UID=" + secret}, 2 * prompt);
        EXPECT_TRUE(result.finished) << testing::PrintToString(args);
        EXPECT_EQ(result.exitstatus, 0) << testing::PrintToString(args) << result.err;
        EXPECT_LT(std::chrono::steady_clock::now() - start, prompt) << testing::PrintToString(args);
    }

    // The exporter's scrapes of every device and of one.
    TBackgroundProcess running(
        exporter, {exporter, "--devices", devices, "--listen", "127.0.0.1:0", "--timeout", "30"},
        true);
    const int port = listeningport(running);
    ASSERT_NE(port, 0);
    httplib::Client client("127.0.0.1", port);
    client.set_read_timeout(60);
    for (const std::string path : {"/metrics", "/probe?device=room-b"}) {
        const auto start = std::chrono::steady_clock::now();
        const auto answer = client.Get(path);
        ASSERT_TRUE(answer) << path;
        EXPECT_LT(std::chrono::steady_clock::now() - start, prompt) << path;
        EXPECT_NE(answer->body.find("tq7v_up{device=\"room-b\"} 1"), std::string::npos) << path;
    }
}

// A name of the hosts file whose first address drops every connect and
// whose second is the device reads at once: through da7daruz-read, by URL
// and from a devices file, with --timeout and without, and in the
// exporter's scrapes.
TEST(MonitorPrograms, ADeadFirstAddressDoesNotCostTheRead) {
    TTempHome home;
    // The dead address comes first in the hosts file, and getaddrinfo sorts
    // it first too (127.0.0.1 is its own source address).
    // The dead port first: 127.0.0.1 is where other tests listen.
    TFullQueue dead("127.0.0.1");
    TLoopbackDevice device({replywith(statusreply(20))}, "127.0.0.2", {}, dead.port());
    const std::string url = "http://device.eyeballs.test:" + std::to_string(device.port());
    const auto devices = (home.path() / "devices.ini").string();
    std::ofstream(devices) << "[room]\nurl=" << url << "\nuid=u\n";
    chmod(devices.c_str(), 0600);
    const auto outcome = inresolvernamespace(
        "",
        [&](int) -> std::string {
            std::string failed;
            for (const std::vector<std::string> &args :
                 {std::vector<std::string>{url}, std::vector<std::string>{"--timeout", "60", url},
                  std::vector<std::string>{"--timeout", "60", "--devices", devices}}) {
                std::vector<std::string> argv = {reader};
                argv.insert(argv.end(), args.begin(), args.end());
                const auto start = std::chrono::steady_clock::now();
                const auto result = runprocess(reader, argv, {"DA7DARUZ_UID=u"}, 2 * prompt);
                if (!result.finished || result.exitstatus != 0 ||
                    std::chrono::steady_clock::now() - start > prompt)
                    failed += testing::PrintToString(args) + ": " + result.err;
            }
            // Each scrape reads anew: no answer comes back within a
            // microsecond of the read's end (with 1 ms, one sometimes did).
            TBackgroundProcess running(exporter,
                                       {exporter, "--devices", devices, "--listen", "127.0.0.1:0",
                                        "--timeout", "30", "--min-interval", "0.000001"},
                                       true);
            const int port = listeningport(running);
            if (port == 0)
                return failed + "no exporter";
            httplib::Client client("127.0.0.1", port);
            client.set_read_timeout(60);
            for (const std::string path : {"/metrics", "/probe?device=room"}) {
                const auto start = std::chrono::steady_clock::now();
                const auto answer = client.Get(path);
                if (!answer || std::chrono::steady_clock::now() - start > prompt ||
                    answer->body.find("tq7v_up{device=\"room\"} 1") == std::string::npos)
                    failed += path + " not read at once\n";
            }
            return failed;
        },
        "127.0.0.1 device.eyeballs.test\n127.0.0.2 device.eyeballs.test\n");
    if (!outcome && geteuid() == 0)
        FAIL() << "no mount namespace, though running as root";
    if (!outcome)
        GTEST_SKIP() << "no mount namespace here";
    EXPECT_EQ(*outcome, "");
    EXPECT_EQ(device.requests().size(), 25u);
}

TEST_F(Programs, ReadJsonTextAndStatuses) {
    const auto json = read({"--format", "json", urls[0]}, {"DA7DARUZ_UID=" + secret});
    ASSERT_EQ(json.exitstatus, 0) << json.err;
    const auto object = nlohmann::json::parse(json.out);
    for (const char *key : {"device", "ok", "code", "error", "read_at", "duration_seconds",
                            "temperature_celsius", "relative_humidity_percent", "phase", "inputs",
                            "errors", "outputs", "status_lights", "status_texts", "title"})
        EXPECT_TRUE(object.contains(key)) << key;
    EXPECT_EQ(object["device"], urls[0]);
    EXPECT_EQ(object["title"], "Demo growing room");
    EXPECT_TRUE(object["outputs"]["heating"].contains("mode"));

    const auto text = read({urls[1]}, {"DA7DARUZ_UID=" + secret});
    EXPECT_EQ(text.exitstatus, 0);
    EXPECT_TRUE(std::regex_search(text.out, std::regex("^Temperature: [0-9]+ \xC2\xB0"
                                                       "C\n")))
        << text.out;
    EXPECT_NE(text.out.find("\nGreen status light: "), std::string::npos);
    EXPECT_NE(text.out.find("\nTitle: Demo growing room\n"), std::string::npos);

    const auto uidfile = (home.path() / "uid").string();
    std::ofstream(uidfile) << secret << "\nignored\n";
    const auto devices = devicesfile();
    const struct {
        std::vector<std::string> args;
        int status;
    } cases[] = {
        {{"--uid-file", uidfile, urls[0]}, 0},
        {{urls[0]}, 1}, // the empty UID gets HTTP 403
        {{"http://127.0.0.1:" + std::to_string(closedport())}, 1},
        {{"https://127.0.0.1:" + std::to_string(closedport())}, 1},
        {{"https://" + urls[0].substr(std::string("http://").size())}, 1},
        {{"--devices", devices}, 0},
        {{"--devices", devices, "room-b"}, 0},
        {{"--devices", devices, "room-c"}, 3},
        {{"http://user:" + secret + "@127.0.0.1:1/"}, 3},
        {{"--format", "xml", urls[0]}, 3},
        {{"--wait", "0", urls[0]}, 3},
        {{}, 3},
    };
    for (const auto &c : cases) {
        const auto result = read(c.args);
        EXPECT_EQ(result.exitstatus, c.status) << testing::PrintToString(c.args) << result.err;
        EXPECT_EQ(result.out.find(secret), std::string::npos) << "no UID in the output";
        EXPECT_EQ(result.err.find(secret), std::string::npos) << "no UID in the log";
        if (c.status == 3) {
            EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
        }
    }
    // An output that cannot be written, to a full disk or a closed
    // descriptor, is status 4 with a line that says why.
    const std::pair<const char *, const char *> outputs[] = {{"> /dev/full", "No space left"},
                                                             {">&-", "Bad file descriptor"}};
    for (const auto &[into, why] : outputs) {
        const auto written =
            runprocess("/bin/sh",
                       {"sh", "-c",
                        "'" + reader + "' --format json --uid-file '" + uidfile + "' " + urls[0] +
                            " " + into + "; echo \"status=$?\" >&2"},
                       {});
        EXPECT_NE(written.err.find("status=4"), std::string::npos) << into << written.err;
        EXPECT_NE(written.err.find(std::string("da7daruz-read: cannot write the output: ") + why),
                  std::string::npos)
            << written.err;
    }
    const auto all = read({"--format", "json", "--devices", devices});
    EXPECT_EQ(nlohmann::json::parse(all.out).size(), 2u);
    const auto bad = read({"--devices", devicesfile("[x y]\nurl=z\n")});
    EXPECT_EQ(bad.exitstatus, 3);
    EXPECT_NE(bad.err.find("devices.ini:7: bad device name"), std::string::npos) << bad.err;
}

// A device that echoes the request shows its UID, raw and percent-encoded;
// neither program lets it out, in any format or log line.
TEST_F(Programs, NoOutputShowsAnEchoedUid) {
    const std::string uid = "HOSTILEUID9876";
    const std::string echo = "GET /cgi-bin/getdata.cgi?uid=" + uid + "&value=1 HTTP/1.0";
    std::string encoded;
    for (const char c : uid)
        encoded += "%" + std::string(1, "0123456789abcdef"[c >> 4]) + "0123456789abcdef"[c & 15];
    const auto reply = [](const std::string &body) {
        return replywith("HTTP/1.0 200 OK\r\n\r\n" + body);
    };
    const std::vector<TReplyScript> once = {
        reply(echo + "\n" + encoded + "\n"), reply("a\nb\nc\n" + echo + "\n"),
        reply(std::string(12, '\n')),
        reply(encoded + "\ns\n20\n80\nH\n0\n0\n0\n0\n0\n0\n0\n0\n0\n0\n0\n0\n0\n0\n0\n"),
        reply("off\non\noff\non\n")};
    // Four reads: three formats and the exporter's.
    std::vector<TReplyScript> scripts;
    for (int i = 0; i < 4; ++i)
        scripts.insert(scripts.end(), once.begin(), once.end());
    TLoopbackDevice echoing(scripts);
    const auto nouid = [&](const std::string &what, const std::string &text) {
        for (const std::string &form : {uid, encoded})
            EXPECT_EQ(text.find(form), std::string::npos) << what << ": " << text;
    };
    for (const char *format : {"text", "json", "prometheus"}) {
        const auto result = read({"--format", format, echoing.url()}, {"DA7DARUZ_UID=" + uid});
        EXPECT_EQ(result.exitstatus, 0) << result.err;
        EXPECT_NE(result.out.find("***"), std::string::npos) << format;
        nouid(format, result.out + result.err);
    }
    const auto devices = (home.path() / "echo.ini").string();
    std::ofstream(devices) << "[echo]\nurl=" << echoing.url() << "\nuid=" << uid << "\n";
    chmod(devices.c_str(), 0600);
    TBackgroundProcess running(exporter,
                               {exporter, "--devices", devices, "--listen", "127.0.0.1:0"}, true);
    const int port = listeningport(running);
    ASSERT_NE(port, 0);
    httplib::Client client("127.0.0.1", port);
    const auto metrics = client.Get("/metrics");
    ASSERT_TRUE(metrics);
    EXPECT_NE(metrics->body.find("tq7v_device_info{device=\"echo\",title=\"GET "),
              std::string::npos);
    nouid("the exporter", metrics->body);

    // The UID file must be there, and a device must name its UID.
    const auto missing = read({"--uid-file", (home.path() / "nofile").string(), echoing.url()});
    EXPECT_EQ(missing.exitstatus, 3);
    EXPECT_NE(missing.err.find("nofile: cannot be read: No such file or directory"),
              std::string::npos)
        << missing.err;
    const auto nouidline = read({"--devices", devicesfile("[c]\nurl=http://c\n")});
    EXPECT_EQ(nouidline.exitstatus, 3);
    EXPECT_NE(nouidline.err.find("devices.ini:7: device \"c\" has no uid="), std::string::npos)
        << nouidline.err;
    // The simulator answers a wrong UID with HTTP 403.
    const auto wrong = read({"--format", "json", urls[0]}, {"DA7DARUZ_UID=wrong"});
    EXPECT_EQ(wrong.exitstatus, 1);
    EXPECT_EQ(nlohmann::json::parse(wrong.out)["reason"], "http_status");
    EXPECT_EQ(nlohmann::json::parse(wrong.out)["detail"], "value=0: HTTP 403");
}

TEST_F(Programs, ExporterServesEveryDeviceAndRefusesTheRest) {
    const auto devices = devicesfile(
        "[dead]\nurl=http://127.0.0.1:" + std::to_string(closedport()) + "\nuid=" + secret + "\n");
    TBackgroundProcess running(
        exporter, {exporter, "--devices", devices, "--listen", "127.0.0.1:0", "--timeout", "2"},
        true);
    std::smatch found;
    const std::string start = running.readline();
    ASSERT_TRUE(
        std::regex_search(start, found, std::regex("127\\.0\\.0\\.1:([0-9]+) for 3 devices")))
        << start;
    httplib::Client client("127.0.0.1", std::stoi(found[1]));
    client.set_read_timeout(10);

    const auto metrics = client.Get("/metrics");
    ASSERT_TRUE(metrics);
    EXPECT_EQ(metrics->status, 200);
    EXPECT_NE(metrics->body.find("tq7v_up{device=\"dead\"} 0"), std::string::npos);
    EXPECT_NE(metrics->body.find("tq7v_up{device=\"room-a\"} 1"), std::string::npos);
    EXPECT_NE(metrics->body.find("tq7v_temperature_celsius{device=\"room-b\"}"), std::string::npos);
    const auto file = home.path() / "scrape.txt";
    std::ofstream(file) << metrics->body;
    EXPECT_EQ(promtoolcomplaint(file), "");

    const auto probe = client.Get("/probe?device=room-b");
    ASSERT_TRUE(probe);
    EXPECT_NE(probe->body.find("tq7v_up{device=\"room-b\"} 1"), std::string::npos);
    EXPECT_EQ(probe->body.find("room-a"), std::string::npos);
    const std::pair<const char *, int> gets[] = {
        {"/probe?device=nobody", 404}, {"/nothing", 404}, {"/-/healthy", 200}, {"/", 200}};
    for (const auto &[path, status] : gets) {
        const auto answer = client.Get(path);
        ASSERT_TRUE(answer) << path;
        EXPECT_EQ(answer->status, status) << path;
        EXPECT_EQ(answer->body.find(secret), std::string::npos) << path;
    }
    EXPECT_EQ(client.Post("/metrics", "x", "text/plain")->status, 405);
    EXPECT_EQ(client.Put("/metrics", "x", "text/plain")->status, 405);
    EXPECT_EQ(client.Delete("/metrics")->status, 405);
    EXPECT_EQ(client.Get("/" + std::string(20000, 'a'))->status, 431);
    EXPECT_EQ(metrics->body.find(secret), std::string::npos);
    // The log: the start line, then one line for the dead device's failed read.
    EXPECT_NE(running.readline().find("device=dead msg=\"read failed\" reason=refused"),
              std::string::npos);
}

// A real Prometheus scrapes the exporter, which reads two simulators and an
// address where nothing answers; the readings come back through its API.
TEST_F(Programs, PrometheusScrapesTheExporter) {
    if (const auto why = withoutprogram("/usr/bin/prometheus"))
        GTEST_SKIP() << *why;
    const auto devices =
        devicesfile("[dead]\nurl=http://127.0.0.1:" + std::to_string(closedport()) +
                    "\nuid=x\n[limited]\nurl=" + urls[1] + "\nuid=" + secret +
                    "\ntemperature_min=10\ntemperature_max=30\nhumidity_min=50\nhumidity_max=99\n");
    TBackgroundProcess running(
        exporter, {exporter, "--devices", devices, "--listen", "127.0.0.1:0", "--timeout", "0.5"},
        true);
    const int port = listeningport(running);
    ASSERT_NE(port, 0);
    const auto config = home.path() / "prometheus.yml";
    std::ofstream(config) << "global:\n  scrape_interval: 1s\n  scrape_timeout: 1s\n"
                             "scrape_configs:\n  - job_name: tq7v\n    static_configs:\n"
                             "      - targets: ['127.0.0.1:"
                          << port << "']\n";
    const int webport = closedport();
    const auto prometheus = startprometheus(config, home.path() / "data", webport);
    const auto query = [&](const std::string &expr) { return prometheusquery(webport, expr); };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    nlohmann::json up;
    while (std::chrono::steady_clock::now() < deadline && (up = query("tq7v_up")).size() < 4)
        std::this_thread::sleep_for(std::chrono::milliseconds(100)); // polling its API
    ASSERT_EQ(up.size(), 4u) << "Prometheus never scraped the exporter";
    std::map<std::string, std::string> state;
    for (const auto &sample : up)
        state[sample["metric"]["device"]] = sample["value"][1];
    EXPECT_EQ(state, (std::map<std::string, std::string>{
                         {"dead", "0"}, {"limited", "1"}, {"room-a", "1"}, {"room-b", "1"}}));
    const auto temperatures = query("tq7v_temperature_celsius");
    ASSERT_EQ(temperatures.size(), 3u);
    for (const auto &sample : temperatures) {
        const double value = std::stod(sample["value"][1].get<std::string>());
        EXPECT_GE(value, 16.0);
        EXPECT_LE(value, 28.0);
    }

    // Every query of the dashboard answers, for all rooms and a minute.
    const auto dashboard =
        nlohmann::json::parse(std::ifstream(DA7DARUZ_SOURCE_DIR "/examples/grafana/tq7v.json"));
    for (const auto &panel : dashboard["panels"])
        for (const auto &target : panel.value("targets", nlohmann::json::array())) {
            std::string expr = target["expr"];
            expr = std::regex_replace(expr, std::regex("\\$device"), ".*");
            expr = std::regex_replace(expr, std::regex("\\$__rate_interval"), "1m");
            nlohmann::json answer;
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (std::chrono::steady_clock::now() < until && (answer = query(expr)).empty())
                std::this_thread::sleep_for(std::chrono::milliseconds(100)); // polling its API
            EXPECT_FALSE(answer.empty()) << panel["title"] << ": " << expr;
        }

    // With the exporter stopped, the overview's counts have no value (not a
    // green 0); the exporter's own tile says it is down.
    kill(running.processid(), SIGTERM);
    ASSERT_EQ(running.waitexit(std::chrono::seconds(30)), 0);
    const auto stopped = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < stopped && query("up{job=\"tq7v\"} == 0").empty())
        std::this_thread::sleep_for(std::chrono::milliseconds(100)); // polling its API
    for (const auto &panel : dashboard["panels"]) {
        if (panel["gridPos"]["y"] != 0)
            continue;
        const std::string expr = std::regex_replace(panel["targets"][0]["expr"].get<std::string>(),
                                                    std::regex("\\$device"), ".*");
        const auto answer = query(expr);
        if (panel["title"] == "Exporter") {
            ASSERT_EQ(answer.size(), 1u) << expr;
            EXPECT_EQ(answer[0]["value"][1], "0") << expr;
        } else {
            EXPECT_TRUE(answer.empty()) << panel["title"] << ": " << answer.dump();
        }
    }
}

// Prometheus scrapes the exporter over TLS with a password, as operators
// configure it: the CA of the exporter's certificate and a password file.
TEST_F(Programs, PrometheusScrapesOverTlsWithAPassword) {
    if (const auto why = withoutprogram("/usr/bin/prometheus"))
        GTEST_SKIP() << *why;
    const std::string certs = home.path().string();
    const std::string makecerts = DA7DARUZ_SOURCE_DIR "/tests/support/makecerts.sh";
    ASSERT_EQ(runprocess(makecerts, {makecerts, certs}, {}).exitstatus, 0);
    char setting[CRYPT_GENSALT_OUTPUT_SIZE];
    crypt_gensalt_rn("$2b$", 10, nullptr, 0, setting, sizeof setting);
    auto data = std::make_unique<crypt_data>();
    const std::string hash = crypt_r("scrape-word", setting, data.get());
    const auto web = home.path() / "web.yml";
    std::ofstream(web) << "tls_server_config:\n  cert_file: " << certs
                       << "/server.pem\n  key_file: " << certs
                       << "/server.key\nbasic_auth_users:\n  prometheus: '" << hash << "'\n";
    const auto password = home.path() / "password";
    std::ofstream(password) << "scrape-word";
    TBackgroundProcess running(exporter,
                               {exporter, "--devices", devicesfile(), "--listen", "127.0.0.1:0",
                                "--web.config.file", web.string()},
                               true);
    const int port = listeningport(running);
    ASSERT_NE(port, 0);
    const auto config = home.path() / "prometheus.yml";
    std::ofstream(config) << "global:\n  scrape_interval: 1s\n  scrape_timeout: 1s\n"
                             "scrape_configs:\n  - job_name: tq7v\n    scheme: https\n"
                             "    tls_config:\n      ca_file: "
                          << certs
                          << "/ca.pem\n    basic_auth:\n      username: prometheus\n"
                             "      password_file: "
                          << password.string()
                          << "\n    static_configs:\n      - targets: ['127.0.0.1:" << port
                          << "']\n";
    const int webport = closedport();
    const auto prometheus = startprometheus(config, home.path() / "data", webport);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    nlohmann::json up;
    while (std::chrono::steady_clock::now() < deadline &&
           (up = prometheusquery(webport, "tq7v_up")).size() < 2)
        std::this_thread::sleep_for(std::chrono::milliseconds(100)); // polling its API
    ASSERT_EQ(up.size(), 2u) << "Prometheus never scraped the exporter";
    for (const auto &sample : up)
        EXPECT_EQ(sample["value"][1], "1") << sample;
}

// Two shards of one target a room and a global server over them, from the
// example files with the addresses, the shard and 1 s intervals put in:
// the shards keep disjoint rooms that together are all of them, the global
// server sees all, and a room taken out of the devices file leaves
// discovery.
TEST(MonitorPrograms, ShardsShareTheRoomsAndTheGlobalServerSeesAll) {
    if (const auto why = withoutprogram("/usr/bin/prometheus"))
        GTEST_SKIP() << *why;
    TTempHome home;
    TBackgroundProcess rooms(simulator, {simulator, "--port", "0", "--count", "6", "--uid", "u"});
    const auto urls = servedurls(rooms, 6);
    ASSERT_EQ(urls.size(), 6u);
    std::string devices;
    for (std::size_t i = 0; i < urls.size(); ++i)
        devices += "[room-" + std::to_string(i + 1) + "]\nurl=" + urls[i] + "\nuid=u\n";
    const auto devicesfile = home.path() / "devices.ini";
    std::ofstream(devicesfile) << devices;
    chmod(devicesfile.c_str(), 0600);
    TBackgroundProcess running(
        exporter, {exporter, "--devices", devicesfile.string(), "--listen", "127.0.0.1:0"}, true);
    const int port = listeningport(running);
    ASSERT_NE(port, 0);

    const std::string examples = DA7DARUZ_SOURCE_DIR "/examples/prometheus/";
    for (const std::string rules : {"tq7v-alerts.yml", "tq7v-probe-alerts.yml"})
        std::filesystem::copy_file(examples + rules, home.path() / rules);
    const auto configured = [&](const std::string &example, const std::string &name,
                                const std::vector<std::pair<std::string, std::string>> &put) {
        std::stringstream text;
        text << std::ifstream(examples + example).rdbuf();
        std::string config = std::regex_replace(text.str(), std::regex("30s|10s"), "1s");
        config = std::regex_replace(config, std::regex("localhost:9733"),
                                    "127.0.0.1:" + std::to_string(port));
        for (const auto &[from, to] : put)
            config = std::regex_replace(config, std::regex(from), to);
        const auto path = home.path() / name;
        std::ofstream(path) << config;
        return path;
    };
    // Three servers need three different ports.
    const std::vector<int> webports = closedports(3);
    const int shardports[] = {webports[0], webports[1]};
    std::vector<std::unique_ptr<TBackgroundProcess>> servers;
    for (int shard = 0; shard < 2; ++shard)
        servers.push_back(
            startprometheus(configured("shard.yml", "shard" + std::to_string(shard) + ".yml",
                                       {{"SHARD_INDEX", std::to_string(shard)}}),
                            home.path() / ("data" + std::to_string(shard)), shardports[shard]));
    const int globalport = webports[2];
    servers.push_back(startprometheus(
        configured("global.yml", "global.yml",
                   {{"shard-0:9090", "127.0.0.1:" + std::to_string(shardports[0])},
                    {"shard-1:9090", "127.0.0.1:" + std::to_string(shardports[1])}}),
        home.path() / "global", globalport));

    // The rooms whose tq7v_up a server has, once it has as many as wanted.
    const auto roomsof = [](int webport, std::size_t wanted) {
        std::set<std::string> seen;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < until) {
            seen.clear();
            for (const auto &sample : prometheusquery(webport, "tq7v_up"))
                seen.insert(sample["metric"]["device"].get<std::string>());
            if (seen.size() >= wanted)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(100)); // polling its API
        }
        return seen;
    };
    // room-3 and room-6 hash to shard 0, the other four to shard 1.
    const auto first = roomsof(shardports[0], 2), second = roomsof(shardports[1], 4);
    EXPECT_EQ(first, (std::set<std::string>{"room-3", "room-6"}));
    EXPECT_EQ(second, (std::set<std::string>{"room-1", "room-2", "room-4", "room-5"}));
    EXPECT_EQ(roomsof(globalport, 6).size(), 6u);

    // A reload without room-6 takes it out of discovery, and out of the shard's targets.
    std::ofstream(devicesfile) << devices.substr(0, devices.find("[room-6]"));
    kill(running.processid(), SIGHUP);
    httplib::Client exporterapi("127.0.0.1", port);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    bool gone = false;
    while (!gone && std::chrono::steady_clock::now() < until) {
        const auto sd = exporterapi.Get("/sd");
        const auto targets = httplib::Client("127.0.0.1", shardports[0]).Get("/api/v1/targets");
        gone = sd && sd->body.find("room-6") == std::string::npos && targets &&
               targets->body.find("room-6") == std::string::npos &&
               targets->body.find("room-3") != std::string::npos;
        if (!gone)
            std::this_thread::sleep_for(std::chrono::milliseconds(100)); // polling
    }
    EXPECT_TRUE(gone) << "room-6 is still discovered";
}

// The entries of a folder of /proc for the process: its threads or its
// descriptors.
int entries(int pid, const char *what) {
    const std::filesystem::path folder = "/proc/" + std::to_string(pid) + "/" + std::string(what);
    std::error_code error;
    return static_cast<int>(std::distance(std::filesystem::directory_iterator(folder, error),
                                          std::filesystem::directory_iterator()));
}

// An exporter on a port of its own, started through the shell with the
// commands given before it (limits) and its log in a file; ready once it
// answers.
struct TShellExporter {
    TShellExporter(const std::string &devices, const std::string &before, const std::string &extra,
                   const std::string &log)
        : port(closedport()),
          process("/bin/sh",
                  {"/bin/sh", "-c",
                   before + "exec " + exporter + " --devices " + devices +
                       " --listen 127.0.0.1:" + std::to_string(port) + " " + extra + " 2> " + log}),
          client("127.0.0.1", port) {
        client.set_read_timeout(20);
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < until && !client.Get("/-/healthy"))
            std::this_thread::sleep_for(std::chrono::milliseconds(20)); // polling its port
    }
    int port;
    TBackgroundProcess process;
    httplib::Client client;
};

// Hosts whose names never resolve, scraped one hundred times: the threads
// stay what they were after the first scrape and the descriptors stay bounded,
// through c-ares and through the lookup pool.
void expectboundedunderasilentresolver(const std::string &nsswitch) {
    const auto outcome = inresolvernamespace(nsswitch, [](int) -> std::string {
        TTempHome home;
        const auto devices = (home.path() / "devices.ini").string();
        std::ofstream file(devices);
        for (int i = 0; i < 200; ++i)
            file << "[d" << i << "]\nurl=http://d" << i << ".lookup.test\nuid=x\n";
        file.close();
        chmod(devices.c_str(), 0600);
        TShellExporter running(devices, "", "--timeout 0.3", (home.path() / "log").string());
        int threads = 0;
        for (int scrape = 0; scrape < 100; ++scrape) {
            const auto metrics = running.client.Get("/metrics");
            if (!metrics || metrics->status != 200)
                return "scrape " + std::to_string(scrape) + " was not answered";
            if (metrics->body.find("tq7v_up{device=\"d199\"} 0") == std::string::npos)
                return "scrape " + std::to_string(scrape) + " lacks a device";
            const int pid = running.process.processid();
            const int now = entries(pid, "task"), fds = entries(pid, "fd");
            if (scrape == 0)
                threads = now;
            if (now != threads)
                return "scrape " + std::to_string(scrape) + ": " + std::to_string(now) +
                       " threads, after the first " + std::to_string(threads);
            if (fds > 2 * 200 + 32)
                return "scrape " + std::to_string(scrape) + ": " + std::to_string(fds) +
                       " descriptors";
        }
        return "";
    });
    if (!outcome)
        GTEST_SKIP() << "no mount namespace here";
    EXPECT_EQ(*outcome, "") << nsswitch;
}

TEST(Exporter, BoundedUnderASilentResolverThroughCAres) {
    expectboundedunderasilentresolver("hosts: files dns\n");
}

TEST(Exporter, BoundedUnderASilentResolverThroughTheLookupPool) {
    expectboundedunderasilentresolver("hosts: files myhostname dns\n");
}

// Six rooms by name, the name server silent for 3 s during a scrape and
// then answering again: the first scrape after that has every room up,
// through c-ares and through the lookup pool.
TEST(Exporter, EveryRoomIsBackAfterAResolverOutage) {
    for (const std::string nsswitch : {"hosts: files dns\n", "hosts: files myhostname dns\n"}) {
        const auto outcome = inresolvernamespace(nsswitch, [](int dns) -> std::string {
            TNameServer server(dns);
            // A lookup that went unanswered gives up within 2 s, as a
            // lookup pool's thread waiting for it does.
            std::ofstream("/etc/resolv.conf")
                << "nameserver " << nameserveraddress(dns) << "\noptions timeout:1 attempts:2\n";
            TTempHome home;
            TBackgroundProcess rooms(simulator,
                                     {simulator, "--port", "0", "--count", "6", "--uid", "u"});
            const auto urls = servedurls(rooms, 6);
            if (urls.size() != 6)
                return "no simulators";
            const auto devices = (home.path() / "devices.ini").string();
            std::ofstream file(devices);
            file << roomsbyname(urls);
            file.close();
            chmod(devices.c_str(), 0600);
            TShellExporter running(devices, "", "--timeout 5 --min-interval 0.1",
                                   (home.path() / "log").string());
            const auto up = [&](const char *timeout) {
                const auto metrics = running.client.Get(
                    "/metrics", {{"X-Prometheus-Scrape-Timeout-Seconds", timeout}});
                int count = 0;
                for (int i = 0; metrics && i < 6; ++i)
                    count += metrics->body.find("tq7v_up{device=\"room-" + std::to_string(i) +
                                                "\"} 1") != std::string::npos;
                return count;
            };
            if (up("10") != 6)
                return "not every room was up before the outage";
            // Past --min-interval, so that the next scrape reads anew.
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            server.silent(true);
            const auto silenced = std::chrono::steady_clock::now();
            if (const int during = up("2"); during != 0)
                return std::to_string(during) + " rooms up while the name server was silent";
            while (std::chrono::steady_clock::now() < silenced + std::chrono::seconds(3))
                std::this_thread::sleep_for(std::chrono::milliseconds(50)); // the outage lasts
            server.silent(false);
            const int after = up("10");
            if (after != 6)
                return std::to_string(after) + " rooms up after the outage";
            return "";
        });
        if (!outcome)
            GTEST_SKIP() << "no mount namespace here";
        EXPECT_EQ(*outcome, "") << nsswitch;
    }
}

// Out of descriptors, the devices that found none are reported not read,
// and the scrape still answers with every device.
TEST(Exporter, WithoutDescriptorsDevicesFailNotTheScrape) {
#ifdef __SANITIZE_ADDRESS__
    // The sanitizers' runtime needs descriptors of its own (a pipe to test
    // memory) and takes their lack for a fault of the program.
    GTEST_SKIP() << "not with the sanitizers' runtime in the exporter";
#endif
    TTempHome home;
    TLoopbackDevice held({replywith("HTTP/1.0 200 OK\r\n", TReplyScript::TEnd::hold)});
    const auto devices = (home.path() / "devices.ini").string();
    std::ofstream file(devices);
    for (int i = 0; i < 60; ++i)
        file << "[d" << i << "]\nurl=" << held.url() << "\nuid=x\n";
    file.close();
    chmod(devices.c_str(), 0600);
    const auto log = home.path() / "log";
    TShellExporter running(devices, "ulimit -n 48; ", "--timeout 0.5", log.string());
    const auto metrics = running.client.Get("/metrics");
    const auto logged = [&log] {
        std::stringstream text;
        text << std::ifstream(log).rdbuf();
        return text.str();
    };
    ASSERT_TRUE(metrics) << logged();
    EXPECT_EQ(metrics->status, 200);
    int down = 0;
    for (int i = 0; i < 60; ++i) {
        const std::string up = "tq7v_up{device=\"d" + std::to_string(i) + "\"} ";
        EXPECT_NE(metrics->body.find(up), std::string::npos) << up;
        down += metrics->body.find(up + "0") != std::string::npos;
    }
    EXPECT_EQ(down, 60) << "held devices answer no device in time";
    std::stringstream text;
    text << std::ifstream(log).rdbuf();
    EXPECT_NE(text.str().find("reason=resource detail=\"no descriptor or memory for a connection: "
                              "Too many open files"),
              std::string::npos)
        << text.str();
}

// The exporter's threads at steady state are those docs/architecture.md
// lists: with passwords, four read loops, and a room by a name of the
// hosts file, which takes no lookup thread.
TEST_F(Programs, ThreadsAreThoseTheDocumentLists) {
    const int listed = documentedthreads("da7daruz-exporter");
    ASSERT_GT(listed, 0);
    const int expected = listed + runtimethreads();
    char setting[CRYPT_GENSALT_OUTPUT_SIZE];
    crypt_gensalt_rn("$2b$", 4, nullptr, 0, setting, sizeof setting);
    auto data = std::make_unique<crypt_data>();
    const std::string hash = crypt_r("scrape-word", setting, data.get());
    const auto web = home.path() / "web.yml";
    std::ofstream(web) << "basic_auth_users:\n  prometheus: '" << hash << "'\n";
    const std::string local = "http://localhost:" + urls[1].substr(urls[1].rfind(':') + 1);
    TBackgroundProcess running(
        exporter,
        {exporter, "--devices", devicesfile("[room-c]\nurl=" + local + "\nuid=" + secret + "\n"),
         "--listen", "127.0.0.1:0", "--read-threads", "4", "--web.config.file", web.string()},
        true);
    // Its start line follows the warning that passwords go in the clear.
    int port = 0;
    for (int line = 0; line < 2 && port == 0; ++line)
        port = listeningport(running);
    ASSERT_NE(port, 0);
    httplib::Client client("127.0.0.1", port);
    client.set_basic_auth("prometheus", "scrape-word");
    for (int i = 0; i < 2; ++i) {
        const auto answer = client.Get("/metrics");
        ASSERT_TRUE(answer);
        EXPECT_NE(answer->body.find("tq7v_up{device=\"room-c\"} 1"), std::string::npos);
    }
    EXPECT_EQ(threadsonce(running.processid(), expected), expected);
}

TEST(MonitorPrograms, ExamplesPassPromtool) {
    if (const auto why = withoutprogram("/usr/bin/promtool"))
        GTEST_SKIP() << *why;
    const std::string examples = DA7DARUZ_SOURCE_DIR "/examples/prometheus";
    for (const std::string config :
         {"prometheus.yml", "prometheus-probe.yml", "shard.yml", "global.yml"}) {
        const auto checked = runprocess(
            "/usr/bin/promtool", {"promtool", "check", "config", examples + "/" + config}, {});
        EXPECT_EQ(checked.exitstatus, 0) << config << checked.out << checked.err;
    }
    for (const std::string rules : {"tq7v-alerts.yml", "tq7v-probe-alerts.yml"})
        EXPECT_EQ(runprocess("/usr/bin/promtool",
                             {"promtool", "check", "rules", examples + "/" + rules}, {})
                      .exitstatus,
                  0)
            << rules;
    // The rules' unit tests run where the rules are, which they name.
    for (const std::string tests : {"tq7v-alerts.test.yml", "tq7v-probe-alerts.test.yml"}) {
        const auto tested = runprocess(
            "/bin/sh", {"/bin/sh", "-c", "cd " + examples + " && promtool test rules " + tests},
            {});
        EXPECT_EQ(tested.exitstatus, 0) << tests << tested.out << tested.err;
    }
    const std::string alertmanager = DA7DARUZ_SOURCE_DIR "/examples/alertmanager/alertmanager.yml";
    if (std::filesystem::exists("/usr/bin/amtool")) {
        const auto checked =
            runprocess("/usr/bin/amtool", {"amtool", "check-config", alertmanager}, {});
        EXPECT_EQ(checked.exitstatus, 0) << checked.out << checked.err;
        // A resolve, in the receivers' text: a room's condition says how
        // long it lasted from its start and what it was, never its last
        // value as if it held now; any other alert how long it lasted.
        const TTempHome home;
        const auto data = home.path() / "resolved.json";
        std::ofstream(data)
            << R"({"status": "resolved", "commonLabels": {"alertname": "TQ7VTemperatureLow", "device": "room-02"},
            "alerts": [{"status": "resolved",
                        "annotations": {"summary": "room-02 is at 12 °C, below its minimum of 18 °C",
                                        "resolved": "Resolved after 1h 12m 3s: room-02 was below its minimum temperature"},
                        "startsAt": "2026-12-26T10:08:00Z", "endsAt": "2026-12-26T11:12:03.5Z"},
                       {"status": "resolved", "annotations": {"summary": "The exporter a:9733 cannot be scraped"},
                        "startsAt": "2026-12-26T10:00:00.25Z", "endsAt": "2026-12-26T11:12:03.5Z"}]})";
        const auto rendered = runprocess(
            "/usr/bin/amtool",
            {"amtool", "template", "render",
             "--template.glob=" DA7DARUZ_SOURCE_DIR "/examples/alertmanager/tq7v.tmpl",
             "--template.text={{ template \"tq7v.subject\" . }}\n{{ template \"tq7v.text\" . }}",
             "--template.data=" + data.string()},
            {});
        EXPECT_EQ(rendered.out,
                  "[RESOLVED] TQ7VTemperatureLow room-02\n"
                  "Resolved after 1h 12m 3s: room-02 was below its minimum temperature\n"
                  "Resolved after 1h12m3s: The exporter a:9733 cannot be scraped\n")
            << rendered.err;
    }
}

// The dashboard's state panels show 1 and 0 in the colours a grower reads:
// up green, down red; errors red; inputs and outputs neutral; each status
// light in its own colour; everything off grey. An overview of every room
// comes first, each room's lamps in a row of its own. Every panel about
// rooms takes the room filter.
TEST(MonitorPrograms, TheDashboardReadsRight) {
    const auto dashboard =
        nlohmann::json::parse(std::ifstream(DA7DARUZ_SOURCE_DIR "/examples/grafana/tq7v.json"));
    const auto &variables = dashboard["templating"]["list"];
    const auto device = std::find_if(variables.begin(), variables.end(),
                                     [](const auto &v) { return v["name"] == "device"; });
    ASSERT_NE(device, variables.end());
    EXPECT_EQ((*device)["definition"], "label_values(tq7v_up, device)");
    EXPECT_TRUE((*device)["multi"]);
    EXPECT_TRUE((*device)["includeAll"]);
    const std::string grey = "#808080";
    const std::map<std::string, std::pair<std::string, std::string>> colours = {
        {"Reachable", {"green", "red"}}, {"Replies complete", {"green", "red"}},
        {"Errors", {"red", grey}},       {"Inputs", {"blue", grey}},
        {"Outputs", {"blue", grey}},     {"Growing phase", {"purple", "orange"}},
    };
    std::set<std::string> seen;
    const auto mapped = [](const nlohmann::json &mappings, const char *value) {
        return mappings[0]["options"][value]["color"].get<std::string>();
    };
    // The overview comes first; the exporter's state is red when it is down
    // (or absent: the expression then gives 0), never blank.
    std::vector<std::string> overview;
    for (const auto &panel : dashboard["panels"])
        if (panel["gridPos"]["y"] == 0)
            overview.push_back(panel["title"]);
    EXPECT_EQ(overview, (std::vector<std::string>{"Rooms down", "Rooms out of their limits",
                                                  "Exporter", "Alerts firing"}));
    // Each room chosen has a row of its own for its lamps and modes, so
    // forty rooms make forty rows of a few lanes each, not panels of a
    // hundred and more; the lines of every room come before.
    std::map<std::string, std::string> rows;
    std::string row;
    for (const auto &panel : dashboard["panels"]) {
        if (panel["type"] == "row")
            row = panel["title"].get<std::string>() + " " + panel.value("repeat", "");
        else if (panel["type"] == "state-timeline")
            rows[panel["title"]] = row;
    }
    EXPECT_EQ(rows, (std::map<std::string, std::string>{{"Reachable", "Every room "},
                                                        {"Replies complete", "Every room "},
                                                        {"Status lights", "Room $device device"},
                                                        {"Errors", "Room $device device"},
                                                        {"Growing phase", "Room $device device"},
                                                        {"Inputs", "Room $device device"},
                                                        {"Outputs", "Room $device device"},
                                                        {"Output modes", "Room $device device"}}));
    // What is about the exporter or every alert has no room to filter by.
    const std::set<std::string> unfiltered = {"Exporter", "Alerts firing"};
    for (const auto &panel : dashboard["panels"]) {
        const std::string title = panel["title"];
        if (title == "Exporter") {
            const auto &mappings = panel["fieldConfig"]["defaults"]["mappings"];
            EXPECT_EQ(mapped(mappings, "0"), "red");
            EXPECT_EQ(mapped(mappings, "1"), "green");
            EXPECT_NE(panel["targets"][0]["expr"].get<std::string>().find("or vector(0)"),
                      std::string::npos);
        }
        for (const auto &target : panel.value("targets", nlohmann::json::array()))
            EXPECT_EQ(target["expr"].get<std::string>().find("device=~\"$device\"") ==
                          std::string::npos,
                      unfiltered.count(title) > 0)
                << title;
        if (const auto expected = colours.find(title); expected != colours.end()) {
            const auto &mappings = panel["fieldConfig"]["defaults"]["mappings"];
            EXPECT_EQ(mapped(mappings, "1"), expected->second.first) << title;
            EXPECT_EQ(mapped(mappings, "0"), expected->second.second) << title;
            seen.insert(title);
        }
        if (title == "Status lights") {
            std::map<std::string, std::string> lights;
            for (const auto &override : panel["fieldConfig"]["overrides"]) {
                const auto &mappings = override["properties"][0]["value"];
                EXPECT_EQ(mapped(mappings, "0"), grey);
                lights[override["matcher"]["options"]] = mapped(mappings, "1");
            }
            EXPECT_EQ(lights,
                      (std::map<std::string, std::string>{
                          {".* green$", "green"}, {".* yellow$", "yellow"}, {".* red$", "red"}}));
            seen.insert(title);
        }
    }
    EXPECT_EQ(seen.size(), colours.size() + 1) << "every state panel is there";
}

// Alerts reach a real Alertmanager, which posts them to a webhook of the
// test's own: the dead controller, a room made too hot through the
// simulator's control (its summary naming the reading and the limit), a
// room that a reload took out of the devices file, then the exporter itself
// once it is stopped, and last the absence of any exporter once a reload of
// Prometheus took the scrape job out, while the rooms' alerts go on firing
// and are never sent as resolved. Prometheus, its rules and Alertmanager
// run on the shipped files with every wait, interval and group timing a
// second, and the absence's minute three seconds.
TEST_F(Programs, AlertsReachAlertmanagerEvenWhenTheExporterDies) {
    if (const auto why = withoutprogram("/usr/bin/prometheus-alertmanager"))
        GTEST_SKIP() << *why;
    const auto began = std::chrono::steady_clock::now();
    // The webhook: what Alertmanager posts, kept until the test ends.
    struct TWebhook {
        TWebhook() {
            server.Post("/hook", [this](const httplib::Request &request, httplib::Response &) {
                const std::lock_guard guard(lock);
                posted.push_back(request.body);
            });
            port = server.bind_to_any_port("127.0.0.1");
            thread = std::thread([this] { server.listen_after_bind(); });
        }
        ~TWebhook() {
            server.stop();
            thread.join();
        }
        std::mutex lock;
        std::vector<std::string> posted;
        httplib::Server server;
        int port = 0;
        std::thread thread;
    } webhook;
    const auto received = [&](const std::string &alert, const std::string &status = "firing",
                              std::chrono::seconds within = std::chrono::seconds(60)) {
        const auto until = std::chrono::steady_clock::now() + within;
        while (std::chrono::steady_clock::now() < until) {
            {
                const std::lock_guard guard(webhook.lock);
                for (const std::string &body : webhook.posted) {
                    const auto message = nlohmann::json::parse(body);
                    for (const auto &each : message["alerts"])
                        if (each["labels"]["alertname"] == alert && each["status"] == status)
                            return each;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100)); // polling the webhook
        }
        return nlohmann::json::object();
    };

    // Alertmanager as shipped, its group timings in seconds and its webhook
    // the test's own.
    const int amport = closedport();
    const std::string shipped = DA7DARUZ_SOURCE_DIR "/examples/";
    const auto amconfig = home.path() / "alertmanager.yml";
    std::filesystem::copy_file(shipped + "alertmanager/tq7v.tmpl", home.path() / "tq7v.tmpl");
    scaledcopy(shipped + "alertmanager/alertmanager.yml", amconfig,
               {{"group_wait: [0-9]+[sm]", "group_wait: 1s"},
                {"group_interval: [0-9]+[sm]", "group_interval: 1s"},
                {"repeat_interval: [0-9]+h", "repeat_interval: 1m"},
                {"http://127.0.0.1:9099/tq7v",
                 "http://127.0.0.1:" + std::to_string(webhook.port) + "/hook"}});
    const auto manager = startalertmanager(amconfig, home.path() / "am", amport);

    TBackgroundProcess steady(
        simulator, {simulator, "--port", "0", "--steady", "--temperature", "22", "--uid", "u"});
    const auto steadyurl = servedurls(steady, 1);
    ASSERT_EQ(steadyurl.size(), 1u);
    const std::string others = "[dead]\nurl=http://127.0.0.1:" + std::to_string(closedport()) +
                               "\nuid=x\n[hot]\nurl=" + steadyurl[0] +
                               "\nuid=u\ntemperature_max=26\n";
    const auto devices = devicesfile(others);
    auto running = std::make_unique<TBackgroundProcess>(
        exporter,
        std::vector<std::string>{exporter, "--devices", devices, "--listen", "127.0.0.1:0",
                                 "--timeout", "0.5"},
        true);
    const int port = listeningport(*running);
    ASSERT_NE(port, 0);

    // Prometheus and the rules as shipped, at a second for every interval
    // and duration, with the exporter's and Alertmanager's ports.
    scaledcopy(shipped + "prometheus/tq7v-alerts.yml", home.path() / "tq7v-alerts.yml",
               {{"for: [0-9]+m", "for: 1s"}, {">= [0-9]+ \\* 60", ">= 1"}, {"\\[1m\\]", "[3s]"}});
    const auto config = home.path() / "prometheus.yml";
    scaledcopy(shipped + "prometheus/prometheus.yml", config,
               {{"(scrape_interval|scrape_timeout|evaluation_interval): [0-9]+s", "$1: 1s"},
                {"localhost:9733", "127.0.0.1:" + std::to_string(port)},
                {"localhost:9093", "127.0.0.1:" + std::to_string(amport)}});
    // A firing alert goes to Alertmanager again each 5 s, not each minute:
    // one sent while a reload rebuilds the list of Alertmanagers (at most
    // 5 s) is lost. Its end time, four resends ahead, outlasts that gap;
    // at a second it did not, and Alertmanager resolved the rooms' alerts.
    const int promport = closedport();
    const auto prometheus =
        startprometheus(config, home.path() / "data", promport, {"--rules.alert.resend-delay=5s"});

    const auto down = received("TQ7VControllerDown");
    const auto state = [&] {
        httplib::Client am("127.0.0.1", amport), prom("127.0.0.1", promport);
        const auto alerts = am.Get("/api/v2/alerts");
        const auto rules = prom.Get("/api/v1/alerts");
        return (alerts ? alerts->body : "no Alertmanager") + " / " +
               (rules ? rules->body : "no Prometheus") + " / " +
               std::to_string(webhook.posted.size()) + " posts";
    };
    EXPECT_EQ(down["labels"].value("device", ""), "dead")
        << "no alert for the dead controller: " << state();
    // The steady room changed through the simulator's control.
    const auto setsteady = [&](const std::string &form) {
        const auto answer = httplib::Client(steadyurl[0])
                                .Post("/control", form, "application/x-www-form-urlencoded");
        return answer ? answer->status : 0;
    };
    ASSERT_EQ(setsteady("temperature=35"), 200);
    const auto hot = received("TQ7VTemperatureHigh");
    EXPECT_EQ(hot["labels"].value("device", ""), "hot") << "no alert for the hot room: " << state();
    EXPECT_EQ(hot["annotations"].value("summary", ""),
              "hot is at 35 °C, above its maximum of 26 °C");
    // A reading taken away, as a rehearsal does it: the alert comes with
    // its summary, and when the reading is back its resolve says how long
    // the reading was missing, not that it still is.
    ASSERT_EQ(setsteady("humidity=missing"), 200);
    const auto missing = received("TQ7VReadingMissing");
    EXPECT_EQ(missing["annotations"].value("summary", ""),
              "hot is read but reports no temperature or no humidity")
        << state();
    ASSERT_EQ(setsteady("humidity=86"), 200);
    const std::string back =
        received("TQ7VReadingMissing", "resolved")["annotations"].value("resolved", "");
    EXPECT_TRUE(std::regex_match(
        back, std::regex("Resolved after [0-9ms ]+: hot reported no temperature or no humidity")))
        << back << state();
    // room-b leaves the devices file: a reload, and its info alert.
    std::ofstream(devices) << "[room-a]\nurl=" << urls[0] << "\nuid=" << secret << "\n" << others;
    kill(running->processid(), SIGHUP);
    const auto removed = received("TQ7VRoomRemoved");
    EXPECT_EQ(removed["labels"].value("device", ""), "room-b")
        << "no alert for room-b: " << state();
    running.reset(); // the exporter stops
    const auto gone = received("TQ7VExporterDown");
    EXPECT_EQ(gone["labels"].value("job", ""), "tq7v")
        << "no alert for the stopped exporter: " << state();
    // The rooms' alerts go on firing: Alertmanager, whose group interval is
    // a second, would have posted their resolves by now.
    for (const std::string alert : {"TQ7VControllerDown", "TQ7VTemperatureHigh"})
        EXPECT_TRUE(received(alert, "resolved", std::chrono::seconds(5)).empty())
            << alert << " was sent as resolved: " << state();
    // Not only held back behind the exporter's alert: still firing.
    for (const std::string alert : {"TQ7VControllerDown", "TQ7VTemperatureHigh"})
        EXPECT_EQ(
            prometheusquery(promport, "ALERTS{alertname=\"" + alert + "\", alertstate=\"firing\"}")
                .size(),
            1u)
            << alert << ": " << state();
    // Then the scrape job taken out by a reload: no exporter is scraped at
    // all, which is an outage, not a recovery. The absence pages, and the
    // rooms' alerts go on firing in Prometheus.
    std::stringstream configured;
    configured << std::ifstream(config).rdbuf();
    std::ofstream(config) << configured.str().substr(0, configured.str().find("scrape_configs:"))
                          << "scrape_configs: []\n";
    kill(prometheus->processid(), SIGHUP);
    EXPECT_FALSE(received("TQ7VExporterAbsent").empty()) << "no absence: " << state();
    for (const std::string alert : {"TQ7VControllerDown", "TQ7VTemperatureHigh"}) {
        EXPECT_EQ(
            prometheusquery(promport, "ALERTS{alertname=\"" + alert + "\", alertstate=\"firing\"}")
                .size(),
            1u)
            << alert << " without any scrape: " << state();
        EXPECT_TRUE(received(alert, "resolved", std::chrono::seconds(1)).empty()) << alert;
    }
    std::printf("the alerts came after %.1f s\n",
                std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count());
}

// Two consecutive loopback ports on which nothing listens.
int twofreeports() {
    for (;;) {
        const int port = closedport();
        const int next = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port + 1));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const bool free = bind(next, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
        close(next);
        if (free)
            return port;
    }
}

// What a README block could leave behind in the checkout: its top folder
// and the examples, where a block reads.
std::set<std::string> checkoutfiles() {
    std::set<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(DA7DARUZ_SOURCE_DIR))
        names.insert(entry.path().string());
    for (const auto &entry :
         std::filesystem::recursive_directory_iterator(DA7DARUZ_SOURCE_DIR "/examples"))
        names.insert(entry.path().string());
    return names;
}

// The README's monitoring block, pasted into a shell in the checkout as a
// reader would, with its port variables set to free ports and the built
// programs found where they are; both rooms' temperatures come back from
// Prometheus, which found Alertmanager by the shipped configuration, and
// nothing is left in the checkout.
TEST(MonitorPrograms, TheReadmeMonitoringBlockWorksAsWritten) {
    if (const auto why = withoutprogram("/usr/bin/prometheus"))
        GTEST_SKIP() << *why;
    std::stringstream readme;
    readme << std::ifstream(DA7DARUZ_SOURCE_DIR "/README.md").rdbuf();
    std::smatch found;
    const std::string text = readme.str();
    ASSERT_TRUE(std::regex_search(text, found,
                                  std::regex("<!-- monitoring block[^\\n]*-->\\n```\\n([^`]*)```\\n"
                                             "<!-- end of the monitoring block -->")));
    const std::string block =
        std::regex_replace(std::string(found[1]), std::regex("build/"), DA7DARUZ_BINARY_DIR "/");
    const auto before = checkoutfiles();
    const int alertmanagerport = closedport();
    const auto started = std::chrono::steady_clock::now();
    const auto result =
        runprocess("/bin/bash", {"bash", "-c", "cd '" DA7DARUZ_SOURCE_DIR "' || exit 1\n" + block},
                   {"SIMULATOR_PORT=" + std::to_string(twofreeports()),
                    "EXPORTER_PORT=" + std::to_string(closedport()),
                    "PROMETHEUS_PORT=" + std::to_string(closedport()),
                    "ALERTMANAGER_PORT=" + std::to_string(alertmanagerport)},
                   std::chrono::seconds(90));
    ASSERT_TRUE(result.finished) << result.out << result.err;
    EXPECT_EQ(result.exitstatus, 0) << result.err;
    const std::string last = result.out.substr(result.out.rfind("{\"status\""));
    const auto answer = nlohmann::json::parse(last.substr(0, last.find('\n')));
    std::set<std::string> rooms;
    for (const auto &sample : answer["data"]["result"])
        rooms.insert(sample["metric"]["device"]);
    EXPECT_EQ(rooms, (std::set<std::string>{"room-a", "room-b"})) << result.out;
    // Prometheus found the Alertmanager of the shipped configuration.
    EXPECT_NE(result.out.find("\"activeAlertmanagers\":[{\"url\":\"http://localhost:" +
                              std::to_string(alertmanagerport) + "/api/v2/alerts\"}]"),
              std::string::npos)
        << result.out;
    // Prometheus's and Alertmanager's own logs stay in the scratch folder.
    for (const std::string &output : {result.out, result.err})
        EXPECT_EQ(output.find("caller="), std::string::npos) << output;
    EXPECT_EQ(checkoutfiles(), before);
    std::printf("the README block took %.1f s\n",
                std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
}

// The demo command, stopped by SIGINT and by SIGTERM: it starts the rooms,
// the exporter, Prometheus and Alertmanager, says where each listens, and
// takes them all with it, exiting 0.
TEST(MonitorPrograms, TheDemoStartsAndStopsCleanly) {
    if (const auto why = withoutprogram("/usr/bin/prometheus-alertmanager"))
        GTEST_SKIP() << *why;
    const std::string demo = DA7DARUZ_SOURCE_DIR "/scripts/demo-monitoring";
    for (const int signal : {SIGINT, SIGTERM}) {
        TBackgroundProcess running(demo, {demo, DA7DARUZ_BINARY_DIR}, true);
        std::map<std::string, std::string> urls;
        for (std::string line; !(line = running.readline(std::chrono::seconds(60))).empty();) {
            std::smatch found;
            if (std::regex_search(
                    line, found,
                    std::regex("^(Exporter|Prometheus|Alertmanager): +(http://[0-9.:]+)")))
                urls[found[1]] = found[2];
            if (line.starts_with("Ctrl+C"))
                break;
        }
        ASSERT_EQ(urls.size(), 3u);
        for (const auto &[name, path] :
             std::map<std::string, std::string>{{"Exporter", "/-/healthy"},
                                                {"Prometheus", "/-/ready"},
                                                {"Alertmanager", "/-/ready"}}) {
            const auto answer = httplib::Client(urls[name]).Get(path);
            ASSERT_TRUE(answer) << name;
            EXPECT_EQ(answer->status, 200) << name;
        }
        kill(running.processid(), signal);
        EXPECT_EQ(running.waitexit(std::chrono::seconds(60)), 0) << signal;
        for (const auto &[name, url] : urls)
            EXPECT_FALSE(httplib::Client(url).Get("/")) << name << " still answers";
    }
}

// The demo's webhook prints each alert of a notification as it arrives: a
// firing one with its summary, a resolved one with its resolve text.
TEST(MonitorPrograms, TheDemoWebhookPrintsEachAlert) {
    const std::string webhook = DA7DARUZ_SOURCE_DIR "/scripts/demo-webhook";
    const int port = closedport();
    TBackgroundProcess printing(webhook, {webhook, std::to_string(port)}, true);
    httplib::Client client("127.0.0.1", port);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    const std::string firing = R"({"alerts": [{"status": "firing",
        "labels": {"alertname": "TQ7VReadingMissing", "device": "room-2"},
        "annotations": {"summary": "room-2 is read but reports no temperature or no humidity",
                        "resolved": "Resolved after 0s: room-2 reported no temperature or no humidity"}}]})";
    const std::string resolved = R"({"alerts": [{"status": "resolved",
        "labels": {"alertname": "TQ7VReadingMissing", "device": "room-2"},
        "annotations": {"summary": "room-2 is read but reports no temperature or no humidity",
                        "resolved": "Resolved after 14m 30s: room-2 reported no temperature or no humidity"}}]})";
    int status = 0;
    while (std::chrono::steady_clock::now() < until && status == 0) {
        if (const auto posted = client.Post("/tq7v", firing, "application/json"))
            status = posted->status;
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(100)); // polling its start
    }
    ASSERT_EQ(status, 200) << "the webhook did not start";
    ASSERT_TRUE(client.Post("/tq7v", resolved, "application/json"));
    const auto junk = client.Post("/tq7v", "not json", "application/json");
    ASSERT_TRUE(junk);
    EXPECT_EQ(junk->status, 400);
    EXPECT_EQ(printing.readline(),
              "firing   TQ7VReadingMissing room-2: room-2 is read but reports no temperature or "
              "no humidity");
    EXPECT_EQ(printing.readline(), "resolved TQ7VReadingMissing room-2: Resolved after 14m 30s: "
                                   "room-2 reported no temperature or no humidity");
}

TEST(MonitorPrograms, LinkNoQt) {
    for (const std::string &program : {reader, exporter}) {
        const auto linked = runprocess("/usr/bin/ldd", {"ldd", program}, {});
        ASSERT_EQ(linked.exitstatus, 0);
        EXPECT_EQ(linked.out.find("Qt"), std::string::npos) << program;
    }
}

} // namespace
