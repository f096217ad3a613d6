// The MQTT bridge against a real broker (Debian's mosquitto) on a free
// loopback port, with passwords and no anonymous access, and a simulated
// controller beside a dead one.
#include "tests/support/loopbackdevice.h"
#include "tests/support/runprocess.h"
#include "tests/support/temphome.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <csignal>
#include <fstream>
#include <map>
#include <netinet/in.h>
#include <pwd.h>
#include <regex>
#include <set>
#include <sstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

const std::string bridge = DA7DARUZ_MQTT_EXE;
const std::string reader = DA7DARUZ_READ_EXE;
const std::string simulator = TQ7VSIM_EXE;

class Bridge : public testing::Test {
protected:
    void SetUp() override {
        const auto passwords = home.path() / "passwords";
        ASSERT_EQ(runprocess("/usr/bin/mosquitto_passwd",
                             {"mosquitto_passwd", "-b", "-c", passwords.string(), "bridge", secret},
                             {})
                      .exitstatus,
                  0);
        port = closedport();
        const auto config = home.path() / "mosquitto.conf";
        std::ofstream(config) << "listener " << port << " 127.0.0.1\nallow_anonymous false\n"
                              << "password_file " << passwords.string()
                              << "\npersistence false\n"
                              // Run as root, it would drop to a user that cannot read the files.
                              << "user " << getpwuid(getuid())->pw_name << "\n";
        broker = std::make_unique<TBackgroundProcess>(
            "/usr/sbin/mosquitto", std::vector<std::string>{"mosquitto", "-c", config.string()},
            true);
        // Ready once a client gets in.
        const auto until = std::chrono::steady_clock::now() + 10s;
        while (std::chrono::steady_clock::now() < until && !reachable())
            std::this_thread::sleep_for(50ms); // polling the broker
        ASSERT_TRUE(reachable());

        simulation = std::make_unique<TBackgroundProcess>(
            simulator, std::vector<std::string>{simulator, "--port", "0", "--uid", "u"});
        std::smatch found;
        const std::string line = simulation->readline();
        ASSERT_TRUE(std::regex_search(line, found, std::regex("http://[^ ]+")));
        std::ofstream(devices) << "[room]\nurl=" << found.str()
                               << "\nuid=u\n[dead]\nurl=http://127.0.0.1:" << closedport()
                               << "\nuid=u\n";
        chmod(devices.c_str(), 0600);
        std::ofstream(passwordfile) << secret << "\n";
    }
    // Whether the broker takes connections on its port.
    bool reachable() const {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<uint16_t>(port));
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const bool connected = connect(fd, reinterpret_cast<sockaddr *>(&to), sizeof to) == 0;
        close(fd);
        return connected;
    }
    // The retained messages under the topic filter, topic to payload.
    std::map<std::string, std::string> retained(const std::string &filter) {
        const auto got =
            runprocess("/usr/bin/mosquitto_sub",
                       {"mosquitto_sub", "-h", "127.0.0.1", "-p", std::to_string(port), "-u",
                        "bridge", "-P", secret, "-t", filter, "-v", "--retained-only", "-W", "1"},
                       {}, 5s);
        std::map<std::string, std::string> messages;
        std::istringstream lines(got.out);
        for (std::string line; std::getline(lines, line);) {
            const auto space = line.find(' ');
            if (space != std::string::npos)
                messages[line.substr(0, space)] = line.substr(space + 1);
        }
        return messages;
    }
    // Waits until the topic's retained payload is the one given.
    bool retaineduntil(const std::string &topic, const std::string &payload) {
        const auto until = std::chrono::steady_clock::now() + 15s;
        while (std::chrono::steady_clock::now() < until) {
            const auto messages = retained(topic);
            if (messages.count(topic) && messages.at(topic) == payload)
                return true;
        }
        return false;
    }
    std::unique_ptr<TBackgroundProcess> startbridge(std::vector<std::string> more = {}) {
        std::vector<std::string> argv = {bridge,
                                         "--devices",
                                         devices.string(),
                                         "--broker",
                                         "mqtt://127.0.0.1:" + std::to_string(port),
                                         "--username",
                                         "bridge",
                                         "--password-file",
                                         passwordfile.string(),
                                         "--interval",
                                         "1",
                                         "--timeout",
                                         "0.5"};
        argv.insert(argv.end(), more.begin(), more.end());
        return std::make_unique<TBackgroundProcess>(bridge, argv, true);
    }

    TTempHome home;
    const std::string secret = "broker-s3cret";
    const std::filesystem::path devices = home.path() / "devices.ini",
                                passwordfile = home.path() / "password";
    int port = 0;
    std::unique_ptr<TBackgroundProcess> broker, simulation;
};

// Each device's state is the reader's JSON of it, retained, beside its
// availability; a dead device is offline and its state says why.
TEST_F(Bridge, StatesAndAvailabilityReachTheBroker) {
    const auto running = startbridge();
    ASSERT_TRUE(retaineduntil("tq7v/device/room/availability", "online"));
    ASSERT_TRUE(retaineduntil("tq7v/device/dead/availability", "offline"));
    EXPECT_TRUE(retaineduntil("tq7v/bridge/availability", "online"));
    const auto messages = retained("tq7v/#");
    auto dead = nlohmann::json::parse(messages.at("tq7v/device/dead/state"));
    EXPECT_EQ(dead["reason"], "refused");
    EXPECT_FALSE(dead["detail"].get<std::string>().empty());

    // The same fields as the reader's, but for the times and the drifting readings.
    auto published = nlohmann::json::parse(messages.at("tq7v/device/room/state"));
    auto read = nlohmann::json::parse(
        runprocess(reader, {reader, "--format", "json", "--devices", devices.string(), "room"}, {})
            .out)[0];
    for (const char *key : {"read_at", "duration_seconds"}) {
        EXPECT_TRUE(published.contains(key)) << key;
        published.erase(key);
        read.erase(key);
    }
    std::set<std::string> publishedkeys, readkeys;
    for (const auto &[key, value] : published.items())
        publishedkeys.insert(key);
    for (const auto &[key, value] : read.items())
        readkeys.insert(key);
    EXPECT_EQ(publishedkeys, readkeys);
    EXPECT_EQ(published["device"], read["device"]);
    EXPECT_EQ(published["ok"], true);
    for (const auto &[key, value] : messages)
        EXPECT_EQ(value.find(secret), std::string::npos) << key;
}

// The broker sends the bridge's will when the bridge dies without a word.
TEST_F(Bridge, AKilledBridgeLeavesItsWill) {
    const auto running = startbridge();
    ASSERT_TRUE(retaineduntil("tq7v/bridge/availability", "online"));
    kill(running->processid(), SIGKILL);
    EXPECT_TRUE(retaineduntil("tq7v/bridge/availability", "offline"));
}

// A wrong password is a log line for each attempt, and the bridge goes on.
TEST_F(Bridge, AWrongPasswordIsLoggedAndTriedAgain) {
    std::ofstream(passwordfile) << "wrong\n";
    const auto running = startbridge();
    int refusals = 0;
    for (std::string line; refusals < 2 && !(line = running->readline(10s)).empty();) {
        EXPECT_EQ(line.find("wrong"), std::string::npos) << line;
        refusals += line.find("the broker refused the connection") != std::string::npos;
    }
    EXPECT_EQ(refusals, 2);
    EXPECT_EQ(running->waitexit(100ms), -1) << "still running";
}

TEST_F(Bridge, UsageErrors) {
    const struct {
        std::vector<std::string> args;
        std::string named;
    } cases[] = {
        {{"--devices", devices.string(), "--broker", "mqtt://127.0.0.1", "--interval", "5",
          "--timeout", "10"},
         "--timeout is longer than --interval"},
        {{"--devices", devices.string(), "--broker", "mqtt://u:p@127.0.0.1"}, "user information"},
        {{"--devices", devices.string(), "--broker", "http://127.0.0.1"}, "mqtt://HOST[:PORT]"},
        {{"--devices", devices.string()}, "--broker URL is needed"},
    };
    for (const auto &c : cases) {
        std::vector<std::string> argv = c.args;
        argv.insert(argv.begin(), bridge);
        const auto run = runprocess(bridge, argv, {}, 5s);
        EXPECT_EQ(run.exitstatus, 3) << c.named;
        EXPECT_NE(run.err.find(c.named), std::string::npos) << run.err;
    }
}

} // namespace
