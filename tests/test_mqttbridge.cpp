// The MQTT bridge against a real broker (Debian's mosquitto) on free
// loopback ports, with passwords, no anonymous access and two TLS
// listeners, beside a simulated controller, a dead one and one of fixed
// hostile replies.
#include "monitor/mqtt/mqttclient.h"
#include "tests/support/bounds.h"
#include "tests/support/fullqueue.h"
#include "tests/support/loopbackdevice.h"
#include "tests/support/memory.h"
#include "tests/support/outside.h"
#include "tests/support/rawclient.h"
#include "tests/support/resolvernamespace.h"
#include "tests/support/retained.h"
#include "tests/support/runprocess.h"
#include "tests/support/silentdevice.h"
#include "tests/support/temphome.h"
#include "tests/support/threadlist.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <regex>
#include <sched.h>
#include <set>
#include <sstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

const std::string bridge = DA7DARUZ_MQTT_EXE;
const std::string exporter = DA7DARUZ_EXPORTER_EXE;
const std::string reader = DA7DARUZ_READ_EXE;
const std::string simulator = TQ7VSIM_EXE;
const std::string sourcedir = DA7DARUZ_SOURCE_DIR;

// The replies of a controller whose texts are hostile, for as many reads:
// quotes, backslashes, a template's braces, invalid UTF-8, control
// characters, a title longer than Home Assistant keeps, and its own UID,
// raw and percent-encoded.
const std::string hostileuid = "HOSTILEUID9876";
std::vector<TReplyScript> hostilereads(int reads) {
    std::string encoded;
    for (const char c : hostileuid) {
        encoded += '%';
        encoded += "0123456789ABCDEF"[c >> 4];
        encoded += "0123456789ABCDEF"[c & 15];
    }
    std::string title = "Room " + hostileuid + " ";
    for (int i = 0; i < 300; ++i)
        title += "\xC3\xA9"; // é
    std::string flags;
    for (int i = 0; i < 15; ++i)
        flags += i % 2 ? "1\n" : "0\n";
    const auto reply = [](const std::string &body) {
        return replywith("HTTP/1.0 200 OK\r\n\r\n" + body);
    };
    const std::vector<TReplyScript> once = {
        reply("\"quoted\" \\back\\slash {{ 7*7 }}\n\xFF\xFE bad \xC3\x1B[2J\t\x7F\xC2\x85\n"),
        reply("a\nb\nc\n" + title + "\n"), reply(std::string(12, '\n')),
        reply(encoded + "\ns\n21.5\n85\nH\n" + flags), reply("off\non\nneutral\nbogus\n")};
    std::vector<TReplyScript> scripts;
    for (int i = 0; i < reads; ++i)
        scripts.insert(scripts.end(), once.begin(), once.end());
    return scripts;
}

// A broker of a few bytes on a free loopback port: it accepts the
// connection of an MQTT client and then either drops it after 100 ms or
// takes every byte and never answers one; or it speaks only 3.1.1, refusing
// MQTT 5 as such a broker does, and otherwise is silent; or it refuses
// every subscription; or it refuses MQTT 5 once, then takes every
// connection and drops it after 100 ms; or it sends a message of 200 MB on
// the bridge's list of names, whatever the connection allowed.
class TFakeBroker {
public:
    enum class TWay { drop, silent, only311, refusing, once311, oversending };
    static constexpr std::size_t oversent = 200u << 20;
    explicit TFakeBroker(TWay way) : way(way), listener(loopbacklistener(16, portnumber)) {
        thread = std::thread([this] { serve(); });
    }
    ~TFakeBroker() {
        stopping = true;
        thread.join();
        close(listener);
    }
    int port() const { return portnumber; }
    // The protocol levels of the connections asked for, in order.
    std::vector<int> levels() const {
        const std::lock_guard<std::mutex> guard(lock);
        return asked;
    }

private:
    void serve() {
        int client = -1;
        while (!stopping) {
            pollfd ready{client < 0 ? listener : client, POLLIN, 0};
            if (poll(&ready, 1, 50) <= 0)
                continue;
            char taken[65536];
            if (client >= 0) {
                const ssize_t got = recv(client, taken, sizeof taken, 0);
                if (got <= 0) {
                    close(std::exchange(client, -1));
                    pending.clear();
                } else if (way == TWay::refusing) {
                    pending.append(taken, static_cast<std::size_t>(got));
                    refusesubscriptions(client);
                }
                continue;
            }
            client = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            // A connection closed before its CONNECT only looked for the port.
            const ssize_t got = recv(client, taken, sizeof taken, 0);
            std::size_t at = 1; // past the fixed header's length
            while (at < static_cast<std::size_t>(std::max<ssize_t>(got, 0)) && taken[at] & 0x80)
                ++at;
            at += 7; // the protocol's name, then its level
            if (got <= 0 || static_cast<std::size_t>(got) <= at) {
                close(std::exchange(client, -1));
                continue;
            }
            const int level = taken[at];
            {
                const std::lock_guard<std::mutex> guard(lock);
                asked.push_back(level);
            }
            if (level == 5 &&
                (way == TWay::only311 || (way == TWay::once311 && !std::exchange(refused, true)))) {
                const char refusal[] = {0x20, 0x02, 0x00, 0x01}; // unacceptable version
                (void)send(client, refusal, sizeof refusal, MSG_NOSIGNAL);
                close(std::exchange(client, -1));
                continue;
            }
            // CONNACK: no session, accepted; in MQTT 5 with no properties.
            const char connack[] = {0x20, 0x03, 0x00, 0x00, 0x00};
            const char older[] = {0x20, 0x02, 0x00, 0x00};
            if (level == 5)
                (void)send(client, connack, sizeof connack, MSG_NOSIGNAL);
            else
                (void)send(client, older, sizeof older, MSG_NOSIGNAL);
            if (way == TWay::drop || way == TWay::once311) {
                std::this_thread::sleep_for(100ms); // the broker's own pace
                close(std::exchange(client, -1));
            }
            if (way == TWay::oversending && !std::exchange(refused, true))
                oversend(client);
        }
        if (client >= 0)
            close(client);
    }
    // A PUBLISH of QoS 0 in MQTT 5 on the bridge's list, of oversent bytes.
    void oversend(int client) {
        const std::string topic = "tq7v/bridge/devices";
        std::size_t length = 2 + topic.size() + 1 + oversent;
        std::string packet(1, char(0x30));
        do {
            packet += static_cast<char>((length % 128) | (length >= 128 ? 0x80 : 0));
            length /= 128;
        } while (length > 0);
        packet += std::string{char(topic.size() >> 8), char(topic.size() & 0xFF)} + topic +
                  std::string(1, '\0');
        (void)send(client, packet.data(), packet.size(), MSG_NOSIGNAL);
        const std::string block(1 << 20, '[');
        for (std::size_t sent = 0; sent < oversent && !stopping; sent += block.size())
            if (send(client, block.data(), block.size(), MSG_NOSIGNAL) < 0)
                return;
    }
    // Answers each whole SUBSCRIBE of what the client sent with an MQTT 5
    // SUBACK that refuses each of its topics: "not authorized".
    void refusesubscriptions(int client) {
        for (;;) {
            std::size_t length = 0, at = 1, scale = 1;
            unsigned char byte = 0x80;
            while (byte & 0x80) {
                if (at >= pending.size())
                    return;
                byte = static_cast<unsigned char>(pending[at++]);
                length += (byte & 0x7F) * scale;
                scale *= 128;
            }
            if (pending.size() < at + length)
                return;
            if (static_cast<unsigned char>(pending[0]) == 0x82) {
                const std::string id = pending.substr(at, 2);
                // Past the packet's number and its properties (under 128 bytes).
                std::size_t next = at + 3 + static_cast<unsigned char>(pending[at + 2]);
                std::size_t topics = 0;
                for (; next + 2 <= at + length; ++topics)
                    next += 3 + (static_cast<unsigned char>(pending[next]) << 8 |
                                 static_cast<unsigned char>(pending[next + 1]));
                const std::string suback = std::string{char(0x90), char(3 + topics)} + id +
                                           std::string(1, '\0') + std::string(topics, char(0x87));
                (void)send(client, suback.data(), suback.size(), MSG_NOSIGNAL);
            }
            pending.erase(0, at + length);
        }
    }
    const TWay way;
    bool refused = false; // once311: MQTT 5 was refused once; oversending: sent
    std::string pending;  // what the client sent that is not whole yet
    int portnumber = 0;   // before listener, which sets it
    const int listener;
    mutable std::mutex lock;
    std::vector<int> asked;
    std::atomic<bool> stopping = false;
    std::thread thread;
};

class Bridge : public testing::Test {
protected:
    void SetUp() override {
        if (const auto why = withoutprogram("/usr/sbin/mosquitto"))
            GTEST_SKIP() << *why;
        const auto passwords = home.path() / "passwords";
        ASSERT_EQ(runprocess("/usr/bin/mosquitto_passwd",
                             {"mosquitto_passwd", "-b", "-c", passwords.string(), "bridge", secret},
                             {})
                      .exitstatus,
                  0);
        const std::string makecerts = sourcedir + "/tests/support/makecerts.sh";
        ASSERT_EQ(runprocess(makecerts, {makecerts, home.path().string()}, {}).exitstatus, 0);
        const auto ports = closedports(4);
        port = ports[0];
        tlsport = ports[1];
        elsewhereport = ports[2];
        const auto file = [this](const char *name) { return (home.path() / name).string(); };
        std::ofstream(brokerconfig)
            << "listener " << port << " 127.0.0.1\n"
            << "listener " << tlsport << " 127.0.0.1\ncafile " << file("ca.pem") << "\ncertfile "
            << file("server.pem") << "\nkeyfile " << file("server.key")
            << "\nrequire_certificate true\n"
            << "listener " << elsewhereport << " 127.0.0.1\ncafile " << file("ca.pem")
            << "\ncertfile " << file("elsewhere.pem") << "\nkeyfile " << file("elsewhere.key")
            << "\nallow_anonymous false\npassword_file " << passwords.string()
            << "\npersistence false\n"
            // Nobody reads its log, which would fill the pipe and stall it.
            << "log_dest none\n"
            // Run as root, it would drop to a user that cannot read the files.
            << "user " << getpwuid(getuid())->pw_name << "\n";
        ASSERT_NO_FATAL_FAILURE(startbroker());

        simulation = std::make_unique<TBackgroundProcess>(
            simulator, std::vector<std::string>{simulator, "--port", "0", "--uid", "u"});
        const auto urls = servedurls(*simulation, 1);
        ASSERT_EQ(urls.size(), 1u);
        simulated = urls[0];
        deadport = ports[3];
        writedevices();
        std::ofstream(passwordfile) << secret << "\n";
    }
    // The devices file, of the simulated room and those of the hostile and
    // the dead device named.
    void writedevices(const std::set<std::string> &others = {"hostile", "dead"}) {
        std::ofstream file(devices);
        file << "[room]\nurl=" << simulated << "\nuid=u\n";
        if (others.count("hostile"))
            file << "[hostile]\nurl=" << hostile.url() << "\nuid=" << hostileuid << "\n";
        if (others.count("dead"))
            file << "[dead]\nurl=http://127.0.0.1:" << deadport << "\nuid=u\n";
        file.close();
        chmod(devices.c_str(), 0600);
    }
    void startbroker() {
        broker = std::make_unique<TBackgroundProcess>(
            "/usr/sbin/mosquitto",
            std::vector<std::string>{"mosquitto", "-c", brokerconfig.string()}, true);
        // Ready once a client gets in.
        const auto until = std::chrono::steady_clock::now() + 10s;
        while (std::chrono::steady_clock::now() < until && !reachable())
            std::this_thread::sleep_for(50ms); // polling the broker
        ASSERT_TRUE(reachable());
    }
    // The test's broker for a client of its own, with the password.
    TBroker ourbroker(const std::string &clientid) const {
        TBroker broker;
        broker.host = "127.0.0.1";
        broker.port = port;
        broker.username = "bridge";
        broker.password = secret;
        broker.clientid = clientid;
        return broker;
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
    // The retained messages under the topic filter.
    TMessages retained(const std::string &filter) {
        return retainedmessages(port, "bridge", secret, filter);
    }
    // Waits until the retained messages under the filter pass the test.
    bool retaineduntil(const std::string &filter,
                       const std::function<bool(const TMessages &)> &test) {
        const auto until = std::chrono::steady_clock::now() + 20s;
        while (std::chrono::steady_clock::now() < until) {
            if (test(retained(filter)))
                return true;
            std::this_thread::sleep_for(20ms); // polling the broker
        }
        return false;
    }
    // Waits until the topic's retained payload is the one given.
    bool retaineduntil(const std::string &topic, const std::string &payload) {
        return retaineduntil(topic, [&](const TMessages &messages) {
            return messages.count(topic) && messages.at(topic) == payload;
        });
    }
    void publish(const std::string &topic, const std::string &payload) {
        EXPECT_EQ(runprocess("/usr/bin/mosquitto_pub",
                             {"mosquitto_pub", "-h", "127.0.0.1", "-p", std::to_string(port), "-u",
                              "bridge", "-P", secret, "-t", topic, "-m", payload, "-r"},
                             {}, 5s)
                      .exitstatus,
                  0);
    }
    std::vector<std::string> bridgeargs(const std::string &url) {
        return {bridge,   "--devices",       devices.string(),      "--broker",   url, "--username",
                "bridge", "--password-file", passwordfile.string(), "--interval", "1", "--timeout",
                "0.5"};
    }
    std::unique_ptr<TBackgroundProcess> startbridge(std::vector<std::string> more = {}) {
        auto argv = bridgeargs("mqtt://127.0.0.1:" + std::to_string(port));
        argv.insert(argv.end(), more.begin(), more.end());
        return std::make_unique<TBackgroundProcess>(bridge, argv, true);
    }
    // Waits until every device has been read and announced.
    bool allpublished() {
        return retaineduntil("#", [](const TMessages &messages) {
            std::size_t configs = 0;
            for (const auto &[topic, payload] : messages)
                configs += topic.starts_with("homeassistant/");
            return configs == 3 * entitycount && messages.count("tq7v/device/room/state") &&
                   messages.count("tq7v/device/hostile/state") &&
                   messages.count("tq7v/device/dead/state") &&
                   messages.count("tq7v/bridge/availability") &&
                   messages.at("tq7v/bridge/availability") == "online";
        });
    }

    // Whether the program's output has the text on so many lines within a
    // minute, none of which shows the broker's password.
    bool says(TBackgroundProcess &program, const std::string &text, int times) {
        int found = 0;
        const auto until = std::chrono::steady_clock::now() + 60s;
        for (std::string line; found < times && std::chrono::steady_clock::now() < until &&
                               !(line = program.readline(10s)).empty();) {
            EXPECT_EQ(line.find(secret), std::string::npos) << line;
            found += line.find(text) != std::string::npos;
        }
        return found == times;
    }

    // Three sensors, fifteen lamps, four modes, the title and the reason.
    static constexpr std::size_t entitycount = 3 + 15 + 4 + 2;
    TTempHome home;
    TLoopbackDevice hostile{hostilereads(100)};
    const std::string secret = "broker-s3cret";
    const std::filesystem::path devices = home.path() / "devices.ini",
                                passwordfile = home.path() / "password",
                                brokerconfig = home.path() / "mosquitto.conf";
    std::string simulated;
    int port = 0, tlsport = 0, elsewhereport = 0, deadport = 0;
    std::unique_ptr<TBackgroundProcess> broker, simulation;
};

// Broker URLs are split as listen addresses are: the port after the last
// colon, an IPv6 host in brackets.
TEST(BrokerUrl, HostAndPort) {
    const std::tuple<const char *, const char *, int> cases[] = {
        {"mqtt://broker", "broker", 1883},   {"mqtt://broker:1884/", "broker", 1884},
        {"mqtts://[::1]", "::1", 8883},      {"mqtt://[::1]:1", "::1", 1},
        {"mqtt://[::1]x", nullptr, 0},       {"mqtt://[::1]:1:2", nullptr, 0},
        {"mqtt://:1883", nullptr, 0},        {"mqtt://broker:0", nullptr, 0},
        {"mqtt://broker:65536", nullptr, 0}, {"mqtt://u@broker", nullptr, 0},
    };
    for (const auto &[url, host, port] : cases) {
        std::string why;
        const auto broker = parsebroker(url, &why);
        ASSERT_EQ(broker.has_value(), host != nullptr) << url;
        EXPECT_EQ(why.empty(), host != nullptr) << url;
        if (broker) {
            EXPECT_EQ(broker->host, host) << url;
            EXPECT_EQ(broker->port, port) << url;
        }
    }
}

// Each device's state and availability, and Home Assistant's discovery of
// every entity, checked as Home Assistant reads it: a dead device is
// offline and says why, the hostile one's texts stay inside their JSON
// strings without its UID, and its state is the reader's JSON of it.
TEST_F(Bridge, StatesAndDiscoveryReachTheBroker) {
    const auto running = startbridge();
    ASSERT_TRUE(allpublished());
    ASSERT_TRUE(retaineduntil("tq7v/device/hostile/availability", "online"));
    ASSERT_TRUE(retaineduntil("tq7v/device/dead/availability", "offline"));
    const TMessages messages = retained("#");
    const auto dead = nlohmann::json::parse(messages.at("tq7v/device/dead/state"));
    EXPECT_EQ(dead["reason"], "refused");
    // The log tells once that the dead device cannot be read.
    EXPECT_TRUE(says(*running, "device=dead msg=\"read failed\" reason=refused", 1));
    EXPECT_FALSE(dead["detail"].get<std::string>().empty());
    for (const auto &[topic, payload] : messages)
        for (const std::string &secretword : {secret, hostileuid, std::string("%48%4F%53")})
            EXPECT_EQ((topic + payload).find(secretword), std::string::npos) << topic;

    // The reader's JSON of a device of the same replies, but for the times.
    TLoopbackDevice twin(hostilereads(1));
    const auto twinfile = home.path() / "twin.ini";
    std::ofstream(twinfile) << "[hostile]\nurl=" << twin.url() << "\nuid=" << hostileuid << "\n";
    chmod(twinfile.c_str(), 0600);
    const auto read = runprocess(reader, {reader, "--format", "json", "--devices", twinfile}, {});
    ASSERT_EQ(read.exitstatus, 0) << read.err;
    auto expected = nlohmann::json::parse(read.out)[0];
    auto published = nlohmann::json::parse(messages.at("tq7v/device/hostile/state"));
    for (const char *key : {"read_at", "duration_seconds"}) {
        EXPECT_TRUE(published.contains(key)) << key;
        published.erase(key);
        expected.erase(key);
    }
    EXPECT_EQ(published, expected);
    EXPECT_EQ(published["status_texts"][0],
              "\"quoted\" \\back\\slash {{ 7*7 }} \xEF\xBF\xBD\xEF\xBF\xBD bad "
              "\xEF\xBF\xBD\xEF\xBF\xBD[2J\t\xEF\xBF\xBD\xEF\xBF\xBD");

    // A short read's state, as the reader makes it for the bridge.
    TLoopbackDevice short_(std::vector<TReplyScript>(5, replywith("HTTP/1.0 200 OK\r\n\r\n")));
    const auto shortfile = home.path() / "short.ini";
    std::ofstream(shortfile) << "[short]\nurl=" << short_.url() << "\nuid=u\n";
    chmod(shortfile.c_str(), 0600);
    const auto shortread =
        runprocess(reader, {reader, "--format", "json", "--devices", shortfile}, {});
    ASSERT_EQ(shortread.exitstatus, 2) << shortread.err;
    const auto shortstate = nlohmann::json::parse(shortread.out)[0];
    ASSERT_EQ(shortstate["reason"], "short");

    // Every configuration as Home Assistant reads it, and its value
    // template rendered with the good, the failed, the short and the
    // hostile state.
    TMessages configs;
    for (const auto &[topic, payload] : messages)
        if (topic.starts_with("homeassistant/"))
            configs[topic] = payload;
    const auto configsfile = home.path() / "configs.json", statesfile = home.path() / "states.json";
    std::ofstream(configsfile) << nlohmann::json(configs).dump();
    std::ofstream(statesfile) << nlohmann::json(
                                     {{"good", messages.at("tq7v/device/room/state")},
                                      {"failed", messages.at("tq7v/device/dead/state")},
                                      {"short", shortstate.dump()},
                                      {"hostile", messages.at("tq7v/device/hostile/state")}})
                                     .dump();
    const std::string check = sourcedir + "/tests/mqtt/checkdiscovery.py";
    const auto checked = runprocess(
        "/usr/bin/python3", {"python3", check, configsfile.string(), statesfile.string()}, {}, 20s);
    ASSERT_EQ(checked.exitstatus, 0) << checked.err;
    const auto rendered = nlohmann::json::parse(checked.out);
    const auto of = [&](const std::string &entity, const char *label) {
        return rendered.at("homeassistant/" + entity + "/config").at(label).get<std::string>();
    };
    EXPECT_EQ(of("sensor/tq7v_hostile/temperature", "hostile"), "21.5");
    EXPECT_EQ(of("sensor/tq7v_hostile/relative_humidity", "hostile"), "85.0");
    EXPECT_EQ(of("sensor/tq7v_dead/temperature", "failed"), "None");
    EXPECT_EQ(of("sensor/tq7v_dead/phase", "short"), "None");
    EXPECT_EQ(of("sensor/tq7v_hostile/phase", "hostile"), "hyphae");
    EXPECT_EQ(of("sensor/tq7v_hostile/heating_mode", "hostile"), "off");
    EXPECT_EQ(of("sensor/tq7v_hostile/humidifying_mode", "hostile"), "undefined");
    EXPECT_EQ(of("sensor/tq7v_dead/heating_mode", "failed"), "None");
    EXPECT_EQ(of("sensor/tq7v_dead/reason", "failed"), "refused");
    EXPECT_EQ(of("sensor/tq7v_dead/reason", "short"), "short");
    EXPECT_EQ(of("sensor/tq7v_room/reason", "good"), "ok");
    EXPECT_EQ(of("binary_sensor/tq7v_room/door_window_open", "good"), "OFF");
    const std::string title = of("sensor/tq7v_hostile/title", "hostile");
    EXPECT_TRUE(title.starts_with("Room *** \xC3\xA9")) << title;
    EXPECT_EQ(title.size(), 9 + (255 - 9) * 2u) << "255 characters, each é two bytes";
    std::set<std::string> onoff;
    for (const auto &[topic, labels] : rendered.items())
        if (topic.starts_with("homeassistant/binary_sensor/tq7v_hostile/"))
            onoff.insert(labels["hostile"].get<std::string>());
    EXPECT_EQ(onoff, (std::set<std::string>{"ON", "OFF"}));
}

// The list of names acts once, and only as the last run left it (kept by
// the broker): twenty lists of 9,999 names published afterwards clear
// nothing and cost no memory, and what the kept list cleared is not sent
// again when the bridge connects anew.
TEST_F(Bridge, OnlyTheKeptListClearsAndOnlyOnce) {
    publish("tq7v/bridge/devices", "[\"room\",\"gone\"]");
    TBackgroundProcess watching("/usr/bin/mosquitto_sub",
                                {"mosquitto_sub", "-h", "127.0.0.1", "-p", std::to_string(port),
                                 "-u", "bridge", "-P", secret, "-v", "-t", "tq7v/device/#"},
                                true);
    const auto running = startbridge({"--client-id", "bridge-of-the-test"});
    ASSERT_TRUE(allpublished());
    const long before = statusfield(running->processid(), "VmHWM");
    const auto listfile = home.path() / "names.json";
    for (int list = 0; list < 20; ++list) {
        nlohmann::json names = nlohmann::json::array();
        for (int i = 0; i < 9999; ++i)
            names.push_back("flood-" + std::to_string(list) + "-" + std::to_string(i));
        std::ofstream(listfile) << names.dump();
        ASSERT_EQ(runprocess("/usr/bin/mosquitto_pub",
                             {"mosquitto_pub", "-h", "127.0.0.1", "-p", std::to_string(port), "-u",
                              "bridge", "-P", secret, "-t", "tq7v/bridge/devices", "-f",
                              listfile.string()},
                             {}, 20s)
                      .exitstatus,
                  0);
    }
    // Messages reach a client in order: the configuration back after the
    // birth message means the lists before it have been dealt with.
    const std::string config = "homeassistant/sensor/tq7v_room/temperature/config";
    publish(config, "");
    ASSERT_TRUE(retaineduntil(config, [&](const TMessages &got) { return !got.count(config); }));
    publish("homeassistant/status", "online");
    ASSERT_TRUE(retaineduntil(config, [&](const TMessages &got) { return got.count(config) > 0; }));
    if (measured) {
        EXPECT_LT(statusfield(running->processid(), "VmHWM"), before + 32 * 1024) << "KiB";
    }
    // Another client of the bridge's id takes its session: it connects anew.
    EXPECT_EQ(
        runprocess("/usr/bin/mosquitto_pub",
                   {"mosquitto_pub", "-h", "127.0.0.1", "-p", std::to_string(port), "-u", "bridge",
                    "-P", secret, "-i", "bridge-of-the-test", "-t", "elsewhere", "-m", "x"},
                   {}, 20s)
            .exitstatus,
        0);
    EXPECT_TRUE(says(*running, "lost the broker", 1));
    ASSERT_TRUE(retaineduntil("tq7v/bridge/availability", "online"));
    publish(config, "");
    ASSERT_TRUE(retaineduntil(config, [&](const TMessages &got) { return !got.count(config); }));
    publish("homeassistant/status", "online");
    ASSERT_TRUE(retaineduntil(config, [&](const TMessages &got) { return got.count(config) > 0; }));
    kill(watching.processid(), SIGTERM);
    int gone = 0, flooded = 0;
    for (std::string line; !(line = watching.readline(5s)).empty();) {
        gone += line.starts_with("tq7v/device/gone/");
        flooded += line.starts_with("tq7v/device/flood-");
    }
    EXPECT_EQ(gone, 2) << "the state and availability of gone, cleared once";
    EXPECT_EQ(flooded, 0);
}

// A broker restarted without its retained messages gets them all again
// once the bridge is back, within its first retry.
TEST_F(Bridge, ABrokerRestartGetsEverythingAgain) {
    const auto running = startbridge();
    ASSERT_TRUE(allpublished());
    broker.reset();
    ASSERT_NO_FATAL_FAILURE(startbroker());
    EXPECT_TRUE(allpublished());
    EXPECT_TRUE(says(*running, "lost the broker", 1));
}

// A broker that cannot be reached is tried again at once, then after a
// wait that starts at a quarter of a second and doubles up to 4 s; a lost
// one at once again, so a broker back from any outage is met within 4 s.
TEST_F(Bridge, RetriesAtOnceThenBacksOff) {
    const TRefusedPort nobroker;
    TBackgroundProcess running(
        bridge, bridgeargs("mqtt://127.0.0.1:" + std::to_string(nobroker.port())), true);
    std::vector<std::string> waits;
    std::smatch found;
    for (std::string line; waits.size() < 7 && !(line = running.readline(10s)).empty();)
        if (std::regex_search(line, found, std::regex("cannot connect.* retry_seconds=([0-9.]+)")))
            waits.push_back(found[1]);
    EXPECT_EQ(waits, (std::vector<std::string>{"0", "0.25", "0.5", "1", "2", "4", "4"}));
    const auto lost = startbridge();
    ASSERT_TRUE(allpublished());
    broker.reset();
    std::string line;
    while (!(line = lost->readline(10s)).empty() &&
           line.find("lost the broker") == std::string::npos) {
    }
    EXPECT_TRUE(line.ends_with(" retry_seconds=0")) << line;
}

// A broker that takes the connection and drops it at once: the retries
// back off as for one that cannot be reached, rather than starting afresh
// after every such connection, which only one that lasted 10 s does.
TEST_F(Bridge, ABrokerThatDropsAtOnceIsNotHammered) {
    const TFakeBroker fake(TFakeBroker::TWay::drop);
    TBackgroundProcess running(bridge,
                               bridgeargs("mqtt://127.0.0.1:" + std::to_string(fake.port())), true);
    std::vector<std::string> waits;
    std::smatch found;
    const auto until = std::chrono::steady_clock::now() + 30s;
    for (std::string line; waits.size() < 4 && std::chrono::steady_clock::now() < until &&
                           !(line = running.readline(10s)).empty();)
        if (std::regex_search(line, found, std::regex("lost the broker.* retry_seconds=([0-9.]+)")))
            waits.push_back(found[1]);
    EXPECT_EQ(waits, (std::vector<std::string>{"0", "0.25", "0.5", "1"}));
}

// The password file is one line, ended by LF or CRLF; a password over
// plain MQTT gets a warning. Two bridges of one host with other topic
// prefixes and no --client-id both stay connected.
TEST_F(Bridge, PasswordLinesAndClientIds) {
    std::ofstream(passwordfile) << secret << "\r\n";
    const auto first = startbridge();
    EXPECT_TRUE(says(*first, "a password without TLS crosses the network in the clear", 1));
    ASSERT_TRUE(allpublished());
    const auto second = startbridge({"--topic-prefix", "other"});
    ASSERT_TRUE(retaineduntil("other/bridge/availability", "online"));
    // Taking one client id, they would knock each other off every moment.
    const auto until = std::chrono::steady_clock::now() + 3s;
    while (std::chrono::steady_clock::now() < until) {
        const auto now = retained("+/bridge/availability");
        ASSERT_EQ(now.at("tq7v/bridge/availability"), "online");
        ASSERT_EQ(now.at("other/bridge/availability"), "online");
        std::this_thread::sleep_for(100ms); // watching the broker
    }
    for (auto *running : {first.get(), second.get()})
        for (std::string line; !(line = running->readline(200ms)).empty();)
            EXPECT_EQ(line.find("lost the broker"), std::string::npos) << line;
}

// A device named by localhost, a name of /etc/hosts, is read and published.
TEST_F(Bridge, ADeviceByANameOfTheHostsFileIsPublished) {
    std::ofstream(devices) << "[room]\nurl="
                           << std::regex_replace(simulated, std::regex("127\\.0\\.0\\.1"),
                                                 "localhost")
                           << "\nuid=u\n";
    const auto running = startbridge();
    EXPECT_TRUE(retaineduntil("tq7v/device/room/availability", "online"));
}

// Home Assistant saying it is back gets every configuration again.
TEST_F(Bridge, HomeAssistantBackGetsTheConfigurationsAgain) {
    const auto running = startbridge();
    ASSERT_TRUE(allpublished());
    const std::string config = "homeassistant/sensor/tq7v_room/temperature/config";
    publish(config, "");
    ASSERT_TRUE(retaineduntil(config, [&](const TMessages &got) { return !got.count(config); }));
    publish("homeassistant/status", "online");
    EXPECT_TRUE(retaineduntil(config, [&](const TMessages &got) { return got.count(config) > 0; }));
}

// A thousand birth messages at once make a few republishes, not a
// thousand: one at a time, and those that come meanwhile make one more.
TEST_F(Bridge, BirthMessagesAreCoalesced) {
    const auto running = startbridge();
    ASSERT_TRUE(allpublished());
    const std::string config = "homeassistant/sensor/tq7v_room/temperature/config";
    TBackgroundProcess watch("/usr/bin/mosquitto_sub",
                             {"mosquitto_sub", "-h", "127.0.0.1", "-p", std::to_string(port), "-u",
                              "bridge", "-P", secret, "-t", config});
    ASSERT_FALSE(watch.readline(10s).empty()) << "the retained configuration";
    const std::string births = "for i in $(seq 1000); do echo online; done | "
                               "mosquitto_pub -l -h 127.0.0.1 -p " +
                               std::to_string(port) + " -u bridge -P " + secret +
                               " -t homeassistant/status";
    ASSERT_EQ(runprocess("/bin/sh", {"sh", "-c", births}, {}, 30s).exitstatus, 0);
    int republishes = 0;
    while (!watch.readline(3s).empty())
        ++republishes;
    EXPECT_GE(republishes, 1);
    EXPECT_LE(republishes, 5);
}

// A message past the bridge's packet bound (200 MB of birth message) is
// never sent to it: the broker drops it, the bridge's memory stays where it
// was, and a birth message after it is still heard.
TEST_F(Bridge, AMessagePastThePacketBoundNeverReachesIt) {
    const auto running = startbridge();
    ASSERT_TRUE(allpublished());
    const long before = statusfield(running->processid(), "VmHWM");
    const auto hugefile = home.path() / "huge";
    {
        std::ofstream huge(hugefile, std::ios::binary);
        const std::string block(1 << 20, 'o');
        for (int i = 0; i < 200; ++i)
            huge << block;
    }
    EXPECT_EQ(
        runprocess("/usr/bin/mosquitto_pub",
                   {"mosquitto_pub", "-h", "127.0.0.1", "-p", std::to_string(port), "-u", "bridge",
                    "-P", secret, "-t", "homeassistant/status", "-f", hugefile.string()},
                   {}, 60s)
            .exitstatus,
        0);
    std::filesystem::remove(hugefile);
    // Messages reach a client in order: the configuration back means the
    // huge message has been dealt with.
    const std::string config = "homeassistant/sensor/tq7v_room/temperature/config";
    publish(config, "");
    ASSERT_TRUE(retaineduntil(config, [&](const TMessages &got) { return !got.count(config); }));
    publish("homeassistant/status", "online");
    EXPECT_TRUE(retaineduntil(config, [&](const TMessages &got) { return got.count(config) > 0; }));
    if (measured) {
        EXPECT_LT(statusfield(running->processid(), "VmHWM"), before + 32 * 1024) << "KiB";
    }
}

// A broker that speaks only MQTT 3.1.1 refuses the bridge's MQTT 5; the
// bridge connects again at once in 3.1.1, says what that costs, and stays.
TEST_F(Bridge, ABrokerOfMqtt311IsMetInIt) {
    const TFakeBroker older(TFakeBroker::TWay::only311);
    TBackgroundProcess running(
        bridge, bridgeargs("mqtt://127.0.0.1:" + std::to_string(older.port())), true);
    EXPECT_TRUE(says(running, "the broker speaks MQTT 3.1.1 only", 1));
    EXPECT_TRUE(says(running, "connected to the broker", 1));
    const auto until = std::chrono::steady_clock::now() + 20s;
    while (older.levels().size() < 2 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(20ms); // waiting for the second connection
    EXPECT_EQ(older.levels(), (std::vector<int>{5, 4}));
    for (std::string line; !(line = running.readline(1s)).empty();)
        EXPECT_EQ(line.find("level=error"), std::string::npos) << line;
}

// A fall-back to 3.1.1 holds for one connection: the next asks for MQTT 5
// again, with its bound on what the broker sends.
TEST_F(Bridge, EveryConnectionAsksForMqtt5First) {
    const TFakeBroker once(TFakeBroker::TWay::once311);
    TBackgroundProcess running(bridge,
                               bridgeargs("mqtt://127.0.0.1:" + std::to_string(once.port())), true);
    const auto until = std::chrono::steady_clock::now() + 20s;
    while (once.levels().size() < 4 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(20ms); // waiting for the later connections
    const std::vector<int> levels = once.levels();
    ASSERT_GE(levels.size(), 4u);
    EXPECT_EQ(std::vector<int>(levels.begin(), levels.begin() + 4), (std::vector<int>{5, 4, 5, 5}));
}

// A broker that sends 200 MB although the connection allowed 2 MiB: the
// library holds it twice (the packet, then the message it makes of it),
// the bridge makes no copy of its own and says so, and stays.
TEST_F(Bridge, AMessagePastTheBoundFromTheBrokerIsDropped) {
    const TFakeBroker over(TFakeBroker::TWay::oversending);
    TBackgroundProcess running(bridge,
                               bridgeargs("mqtt://127.0.0.1:" + std::to_string(over.port())), true);
    EXPECT_TRUE(says(running, "dropped a message larger than the connection allows", 1));
    if (measured) {
        EXPECT_LT(statusfield(running.processid(), "VmHWM"),
                  static_cast<long>(2 * TFakeBroker::oversent / 1024) + 32 * 1024)
            << "KiB";
    }
    kill(running.processid(), SIGTERM);
    EXPECT_EQ(running.waitexit(20s), 0);
}

// A subscription the broker refuses is said in the log, with its topic and
// the broker's reason, and the bridge goes on.
TEST_F(Bridge, ARefusedSubscriptionIsLogged) {
    const TFakeBroker refusing(TFakeBroker::TWay::refusing);
    TBackgroundProcess running(
        bridge, bridgeargs("mqtt://127.0.0.1:" + std::to_string(refusing.port())), true);
    EXPECT_TRUE(says(running, "connected to the broker", 1));
    EXPECT_TRUE(says(running,
                     "msg=\"the broker refused a subscription\" topic=tq7v/bridge/devices "
                     "error=\"Not authorized\"",
                     1));
}

// A device that leaves the file has its messages cleared on SIGHUP, and by
// the next run after a restart; --remove clears those of every device of
// the file.
TEST_F(Bridge, DevicesThatLeaveAreCleared) {
    const auto without = [](const std::string &device) {
        return [device](const TMessages &messages) {
            for (const auto &[topic, payload] : messages)
                if (topic.find(device) != std::string::npos && topic != "tq7v/bridge/devices")
                    return false;
            return messages.count("tq7v/device/room/state") > 0;
        };
    };
    auto running = startbridge();
    ASSERT_TRUE(allpublished());
    writedevices({"hostile"});
    kill(running->processid(), SIGHUP);
    EXPECT_TRUE(retaineduntil("#", without("dead")));
    kill(running->processid(), SIGTERM);
    EXPECT_EQ(running->waitexit(10s), 0);

    writedevices({});
    running = startbridge();
    EXPECT_TRUE(retaineduntil("#", without("hostile")));
    EXPECT_EQ(retained("tq7v/bridge/devices")["tq7v/bridge/devices"], "[\"room\"]");
    kill(running->processid(), SIGTERM);
    EXPECT_EQ(running->waitexit(10s), 0);

    auto argv = bridgeargs("mqtt://127.0.0.1:" + std::to_string(port));
    argv.push_back("--remove");
    const auto removed = runprocess(bridge, argv, {}, 20s);
    EXPECT_EQ(removed.exitstatus, 0) << removed.err;
    EXPECT_EQ(retained("#"), (TMessages{{"tq7v/bridge/availability", "offline"}}));
}

// The list an earlier run left is taken with care: a name whose Home
// Assistant node is a present device's (room.c is room_c's) is not cleared,
// which would clear that device; and a list of more names than a devices
// file holds is left alone, costing the bridge no memory to speak of.
TEST_F(Bridge, FormerNamesNeverClearAPresentDevice) {
    std::ofstream(devices) << "[room_c]\nurl=" << simulated << "\nuid=u\n";
    const std::string gone = "homeassistant/sensor/tq7v_gone/temperature/config";
    publish(gone, "{}");
    publish("tq7v/bridge/devices", R"(["room.c", "gone"])");
    const auto configsof = [](const std::string &node) {
        return [node](const TMessages &messages) {
            std::size_t configs = 0;
            for (const auto &[topic, payload] : messages)
                configs += topic.find("/" + node + "/") != std::string::npos && !payload.empty();
            return configs;
        };
    };
    auto running = startbridge();
    ASSERT_TRUE(retaineduntil("#", [&](const TMessages &messages) {
        return !messages.count(gone) && configsof("tq7v_room_c")(messages) == entitycount;
    })) << "gone cleared, room_c announced";
    EXPECT_EQ(configsof("tq7v_room_c")(retained("#")), entitycount) << "room.c cleared nothing";
    const long before = statusfield(running->processid(), "VmHWM");
    kill(running->processid(), SIGTERM);
    EXPECT_EQ(running->waitexit(10s), 0);

    std::string many = "[";
    for (int i = 0; i < 40000; ++i)
        many += (i ? ",\"n" : "\"n") + std::to_string(i) + "\"";
    const auto listfile = home.path() / "list.json";
    std::ofstream(listfile) << many << ",\"room_c\"]";
    EXPECT_EQ(
        runprocess("/usr/bin/mosquitto_pub",
                   {"mosquitto_pub", "-h", "127.0.0.1", "-p", std::to_string(port), "-u", "bridge",
                    "-P", secret, "-t", "tq7v/bridge/devices", "-f", listfile.string(), "-r"},
                   {}, 10s)
            .exitstatus,
        0);
    running = startbridge();
    EXPECT_TRUE(says(*running, "more than a devices file holds", 1));
    EXPECT_EQ(configsof("tq7v_room_c")(retained("#")), entitycount);
    if (measured) {
        EXPECT_LT(statusfield(running->processid(), "VmHWM"), before + 32 * 1024) << "KiB";
    }
}

// Stopped by SIGTERM or SIGINT, ten times each, while another client
// floods its list of names and Home Assistant's birth message: every stop
// ends with status 0 (a sanitizer's report would make it another) and the
// bridge's own offline.
TEST_F(Bridge, StopsCleanlyWhileItsTopicsAreBusy) {
    const auto flood = [&](const std::string &topic, const std::string &payload,
                           const std::string &delay) {
        return std::make_unique<TBackgroundProcess>(
            "/usr/bin/mosquitto_pub",
            std::vector<std::string>{"mosquitto_pub", "-h", "127.0.0.1", "-p", std::to_string(port),
                                     "-u", "bridge", "-P", secret, "-t", topic, "-m", payload,
                                     "--repeat", "1000000", "--repeat-delay", delay});
    };
    const auto names = flood("tq7v/bridge/devices", "[\"room\",\"gone\"]", "0.05");
    const auto births = flood("homeassistant/status", "online", "0.2");
    for (const int signal : {SIGTERM, SIGINT})
        for (int i = 0; i < 10; ++i) {
            publish("tq7v/bridge/availability", "");
            const auto running = startbridge();
            ASSERT_TRUE(retaineduntil("tq7v/bridge/availability", "online")) << i;
            const auto signalled = std::chrono::steady_clock::now();
            kill(running->processid(), signal);
            EXPECT_EQ(running->waitexit(20s), 0) << strsignal(signal) << " " << i;
            // Its stop clears no more of the flood's names.
            EXPECT_LT(std::chrono::steady_clock::now() - signalled, 10s) << i;
            EXPECT_TRUE(retaineduntil("tq7v/bridge/availability", "offline")) << i;
        }
}

// The bridge's threads at steady state, connected, are those
// docs/architecture.md lists (its read loops are four where it may run on
// four cores or more).
TEST_F(Bridge, ThreadsAreThoseTheDocumentLists) {
    cpu_set_t cores;
    CPU_ZERO(&cores);
    if (sched_getaffinity(0, sizeof cores, &cores) != 0 || CPU_COUNT(&cores) < 4)
        GTEST_SKIP() << "fewer than four cores: fewer read loops than the document counts";
    const int listed = documentedthreads("da7daruz-mqtt");
    ASSERT_GT(listed, 0);
    const int expected = listed + runtimethreads();
    const auto running = startbridge();
    ASSERT_TRUE(allpublished());
    EXPECT_EQ(threadsonce(running->processid(), expected), expected);
}

// A stop during a read is no failure of the read: nothing about it is
// logged or published, and the bridge's last word is its own offline.
TEST_F(Bridge, AStopDuringAReadPublishesNothingOfIt) {
    TLoopbackDevice held({replywith("HTTP/1.0 200 OK\r\n", TReplyScript::TEnd::hold)});
    std::ofstream(devices) << "[held]\nurl=" << held.url() << "\nuid=u\n";
    auto argv = bridgeargs("mqtt://127.0.0.1:" + std::to_string(port));
    argv.back() = "20";           // --timeout
    argv[argv.size() - 3] = "30"; // --interval
    TBackgroundProcess running(bridge, argv, true);
    ASSERT_TRUE(retaineduntil("tq7v/bridge/availability", "online"));
    const auto until = std::chrono::steady_clock::now() + 20s;
    while (held.requests().empty() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(10ms); // polling the device
    ASSERT_FALSE(held.requests().empty());
    kill(running.processid(), SIGTERM);
    std::string log;
    for (std::string line; !(line = running.readline(20s)).empty();)
        log += line + "\n";
    EXPECT_EQ(running.waitexit(20s), 0) << log;
    EXPECT_EQ(log.find("device=held"), std::string::npos) << log;
    const TMessages left = retained("tq7v/#");
    EXPECT_EQ(left.count("tq7v/device/held/state"), 0u);
    EXPECT_EQ(left.count("tq7v/device/held/availability"), 0u);
    EXPECT_EQ(left.at("tq7v/bridge/availability"), "offline");
}

// --remove after a run with ten devices, ten times: nothing of the bridge is
// left at the broker but its own offline, neither its devices' topics nor
// its list, nor any discovery.
TEST_F(Bridge, RemoveLeavesNothingButTheBridgesOffline) {
    TBackgroundProcess rooms(simulator, {simulator, "--port", "0", "--count", "10", "--uid", "u"});
    const auto urls = servedurls(rooms, 10);
    ASSERT_EQ(urls.size(), 10u);
    {
        std::ofstream file(devices);
        for (std::size_t i = 0; i < urls.size(); ++i)
            file << "[room-" << i << "]\nurl=" << urls[i] << "\nuid=u\n";
    }
    auto argv = bridgeargs("mqtt://127.0.0.1:" + std::to_string(port));
    argv.push_back("--remove");
    for (int i = 0; i < 10; ++i) {
        auto running = startbridge();
        ASSERT_TRUE(retaineduntil("#", [](const TMessages &messages) {
            std::size_t configs = 0, online = 0;
            for (const auto &[topic, payload] : messages) {
                configs += topic.starts_with("homeassistant/") && !payload.empty();
                online += topic.ends_with("/availability") && payload == "online";
            }
            return configs == 10 * entitycount && online == 11;
        })) << i;
        kill(running->processid(), SIGTERM);
        ASSERT_EQ(running->waitexit(20s), 0);
        const auto removed = runprocess(bridge, argv, {}, 30s);
        EXPECT_EQ(removed.exitstatus, 0) << removed.err;
        EXPECT_EQ(retained("#"), (TMessages{{"tq7v/bridge/availability", "offline"}})) << i;
    }
}

// A broker that takes the connection and then acknowledges nothing: --remove
// fails within its bounds and names what the broker did not take.
TEST_F(Bridge, RemoveFailsWhereTheBrokerTakesNothing) {
    // Answers CONNECT with an MQTT 5 CONNACK and then reads everything,
    // answering nothing.
    TLoopbackDevice deaf({TReplyScript{
        {std::string("\x20\x03\x00\x00\x00", 5)}, 0, TReplyScript::TEnd::hold, false}});
    auto argv = bridgeargs("mqtt://127.0.0.1:" + std::to_string(deaf.port()));
    argv.push_back("--remove");
    const auto start = std::chrono::steady_clock::now();
    const auto removed = runprocess(bridge, argv, {}, 30s);
    EXPECT_TRUE(removed.finished);
    EXPECT_EQ(removed.exitstatus, 1) << removed.err;
    EXPECT_NE(removed.err.find("untaken="), std::string::npos) << removed.err;
    EXPECT_NE(removed.err.find("tq7v/device/room/state"), std::string::npos) << removed.err;
    // --interval 1: three waits of a second at most.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s + prompt);
}

// A republish (after a connection, or for Home Assistant's birth message)
// never lands an older message after a newer one: a newer message
// published while a republish has taken its copy and not yet sent it goes
// out after the copy. The seam holds the republish open until the newer
// message is out, or for at most a second, as the lock makes it wait.
TEST_F(Bridge, ARepublishLandsNothingOlderThanTheLatest) {
    const TBroker broker = ourbroker("order");
    TLog log;
    log.setlevel(TLevel::error);
    TMqttClient client(broker, "test/order/availability", log);
    client.publish("test/order/state", "old");
    client.publish("test/order/config", "config");
    ASSERT_TRUE(client.start());
    ASSERT_TRUE(client.flush(20s));
    std::mutex lock;
    std::condition_variable changed;
    bool sent = false;
    std::thread newer;
    client.onrepublish([&] {
        newer = std::thread([&] {
            client.publish("test/order/state", "new");
            client.publish("test/order/config", "");
            const std::lock_guard<std::mutex> guard(lock);
            sent = true;
            changed.notify_all();
        });
        std::unique_lock<std::mutex> guard(lock);
        changed.wait_for(guard, 1s, [&] { return sent; });
    });
    client.republish();
    newer.join();
    ASSERT_TRUE(client.flush(20s));
    client.stop();
    EXPECT_EQ(retained("test/order/#"),
              (TMessages{{"test/order/availability", "offline"}, {"test/order/state", "new"}}));
}

// A group of made messages is made for each sending (its publishing, each
// connection and each republish), never after it is forgotten, and made
// again it takes the place of the clearings of its topics.
TEST_F(Bridge, MadeMessagesAreMadeForEachSending) {
    const TBroker broker = ourbroker("made");
    TLog log;
    log.setlevel(TLevel::error);
    TMqttClient client(broker, "test/made/availability", log);
    std::atomic<int> made = 0;
    const auto make = [&made] {
        ++made;
        return TMqttClient::TMessages{{"test/made/a", "A"}, {"test/made/b", "B"}};
    };
    const TMessages both = {
        {"test/made/availability", "online"}, {"test/made/a", "A"}, {"test/made/b", "B"}};
    client.publishmade("group", make);
    ASSERT_TRUE(client.start());
    ASSERT_TRUE(client.flush(20s));
    EXPECT_EQ(made, 2) << "published, then connected";
    EXPECT_EQ(retained("test/made/#"), both);
    client.republish();
    ASSERT_TRUE(client.flush(20s));
    EXPECT_EQ(made, 3);

    client.forgetmade("group");
    client.publish("test/made/a", "");
    client.publish("test/made/b", "");
    client.republish();
    ASSERT_TRUE(client.flush(20s));
    EXPECT_EQ(made, 3) << "forgotten";
    EXPECT_EQ(retained("test/made/#"), (TMessages{{"test/made/availability", "online"}}));

    client.publishmade("group", make);
    ASSERT_TRUE(client.flush(20s));
    EXPECT_EQ(retained("test/made/#"), both);
    TBackgroundProcess watch("/usr/bin/mosquitto_sub",
                             {"mosquitto_sub", "-h", "127.0.0.1", "-p", std::to_string(port), "-u",
                              "bridge", "-P", secret, "-t", "test/made/+", "-F", "%t=%p"});
    for (int i = 0; i < 3; ++i)
        ASSERT_FALSE(watch.readline(10s).empty()) << "the retained messages";
    client.republish();
    ASSERT_TRUE(client.flush(20s));
    EXPECT_EQ(made, 5);
    std::set<std::string> sent;
    for (std::string line; !(line = watch.readline(1s)).empty();)
        sent.insert(line);
    EXPECT_EQ(sent, (std::set<std::string>{"test/made/a=A", "test/made/b=B"}))
        << "the clearings gave way to the group";
}

// A topic's latest message published again is not sent again (a device's
// availability after each good read); any other is, in its order.
TEST_F(Bridge, TheLatestMessageAgainIsNotSentAgain) {
    TLog log;
    log.setlevel(TLevel::error);
    TMqttClient client(ourbroker("same"), "test/same/availability", log);
    ASSERT_TRUE(client.start());
    ASSERT_TRUE(client.flush(20s));
    TBackgroundProcess watch("/usr/bin/mosquitto_sub",
                             {"mosquitto_sub", "-h", "127.0.0.1", "-p", std::to_string(port), "-u",
                              "bridge", "-P", secret, "-t", "test/same/t", "-F", "%p"});
    client.publish("test/same/t", "first");
    ASSERT_EQ(watch.readline(10s), "first") << "the subscription holds";
    for (const char *payload : {"x", "x", "x", "y", "x", "x"})
        client.publish("test/same/t", payload);
    ASSERT_TRUE(client.flush(20s));
    std::vector<std::string> sent;
    for (std::string line; !(line = watch.readline(1s)).empty();)
        sent.push_back(line);
    EXPECT_EQ(sent, (std::vector<std::string>{"x", "y", "x"}));
}

// Past a thousand messages in flight, a topic's latest message waits for
// room: a broker that takes the connection and never a message costs what
// the topics are, not what was published to them (200 MB here); a broker
// that takes them gets every topic's latest, well past the thousand.
TEST_F(Bridge, WhatWaitsForAcknowledgementsIsTheLatest) {
    TBroker broker;
    broker.host = "127.0.0.1";
    broker.clientid = "window";
    TLog log;
    log.setlevel(TLevel::error);
    {
        const TFakeBroker silent(TFakeBroker::TWay::silent);
        broker.port = silent.port();
        TMqttClient client(broker, "test/window/availability", log);
        ASSERT_TRUE(client.start());
        const auto until = std::chrono::steady_clock::now() + 10s;
        while (!client.sendonce("test/window/hello", "") &&
               std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(10ms); // waiting for the connection
        const long before = statusfield("VmRSS");
        const std::string payload(10000, 'p');
        for (int round = 0; round < 200; ++round)
            for (int topic = 0; topic < 100; ++topic)
                client.publish("test/window/t" + std::to_string(topic), payload);
        EXPECT_EQ(client.untaken().size(), 102u) << "every topic, hello and online";
        if (measured) {
            EXPECT_LT(statusfield("VmRSS") - before, 48 * 1024) << "KiB";
        }
        client.stop();
    }

    broker.port = port;
    broker.username = "bridge";
    broker.password = secret;
    TMqttClient client(broker, "test/window/availability", log);
    ASSERT_TRUE(client.start());
    for (int round = 0; round < 2; ++round)
        for (int topic = 0; topic < 3000; ++topic)
            client.publish("test/window/t" + std::to_string(topic), std::to_string(round));
    ASSERT_TRUE(client.flush(60s));
    const TMessages landed = retained("test/window/#");
    EXPECT_EQ(landed.size(), 3001u);
    EXPECT_EQ(landed.at("test/window/t2999"), "1");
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
    EXPECT_TRUE(says(*running, "the broker refused the connection", 2));
    EXPECT_EQ(running->waitexit(100ms), -1) << "still running";
}

// An mqtts broker's certificate is verified against the authority given
// and for its name, and the bridge shows its own; a failed verification is
// a log line for each attempt, and the bridge goes on.
TEST_F(Bridge, TlsBrokersAreVerified) {
    const auto file = [this](const char *name) { return (home.path() / name).string(); };
    const auto withtls = [&](int at, const char *authority) {
        auto argv = bridgeargs("mqtts://127.0.0.1:" + std::to_string(at));
        argv.insert(argv.end(), {"--cafile", file(authority), "--cert", file("client.pem"), "--key",
                                 file("client.key")});
        return std::make_unique<TBackgroundProcess>(bridge, argv, true);
    };
    {
        const auto running = withtls(tlsport, "ca.pem");
        EXPECT_TRUE(says(*running, "connected to the broker", 1));
        EXPECT_TRUE(retaineduntil("tq7v/device/hostile/availability", "online"));
    }
    const struct {
        const char *what;
        int at;
        const char *authority;
    } refused[] = {{"another authority", tlsport, "otherca.pem"},
                   {"another name", elsewhereport, "ca.pem"}};
    for (const auto &c : refused) {
        const auto running = withtls(c.at, c.authority);
        EXPECT_TRUE(says(*running, "cannot connect to the broker", 2)) << c.what;
        EXPECT_EQ(running->waitexit(100ms), -1) << c.what << ": still running";
    }
}

// The README's MQTT block, pasted into a shell in the checkout as a reader
// would, with its port variables set to free ports and the built programs
// found where they are: the shipped ACL lets the bridge publish and Home
// Assistant read, and drops Home Assistant's forged state.
TEST(BridgeReadme, TheMqttBlockWorksAsWritten) {
    if (const auto why = withoutprogram("/usr/sbin/mosquitto"))
        GTEST_SKIP() << *why;
    std::stringstream readme;
    readme << std::ifstream(sourcedir + "/README.md").rdbuf();
    std::smatch found;
    const std::string text = readme.str();
    ASSERT_TRUE(std::regex_search(
        text, found,
        std::regex(
            "<!-- mqtt block[^\\n]*-->\\n```\\n([^`]*)```\\n<!-- end of the mqtt block -->")));
    const std::string block =
        std::regex_replace(std::string(found[1]), std::regex("build/"), DA7DARUZ_BINARY_DIR "/");
    const auto ports = closedports(2);
    const auto result = runprocess(
        "/bin/bash", {"bash", "-c", "cd '" + sourcedir + "' || exit 1\n" + block},
        {"SIMULATOR_PORT=" + std::to_string(ports[0]), "BROKER_PORT=" + std::to_string(ports[1])},
        60s);
    ASSERT_TRUE(result.finished) << result.out << result.err;
    EXPECT_EQ(result.exitstatus, 0) << result.err;
    // The simulator's first line, then the availability, the count and the state.
    std::istringstream lines(result.out);
    std::string availability, count, state;
    while (std::getline(lines, availability) && availability != "online") {
    }
    std::getline(lines, count);
    std::getline(lines, state);
    EXPECT_EQ(availability, "online") << result.out;
    EXPECT_EQ(count, "24");
    ASSERT_TRUE(state.starts_with("{")) << state;
    const auto parsed = nlohmann::json::parse(state);
    EXPECT_EQ(parsed["device"], "room-a");
    EXPECT_EQ(parsed["ok"], true);
    // The broker's own log stays in the scratch folder.
    for (const std::string &output : {result.out, result.err})
        EXPECT_EQ(output.find("mosquitto version"), std::string::npos) << output;
}

// A broker that takes anyone, on the port, its configuration in folder.
std::unique_ptr<TBackgroundProcess> openbroker(const std::filesystem::path &folder, int port) {
    const auto config = folder / "mosquitto.conf";
    std::ofstream(config) << "listener " << port
                          << " 127.0.0.1\nallow_anonymous true\npersistence false\nlog_dest "
                             "none\nuser "
                          << getpwuid(getuid())->pw_name << "\n";
    return std::make_unique<TBackgroundProcess>(
        "/usr/sbin/mosquitto", std::vector<std::string>{"mosquitto", "-c", config.string()}, true);
}

// Six rooms by name, the name server silent for 3 s while the bridge reads
// and then answering again: every room is online again within two
// intervals, through c-ares and through the lookup pool. A seventh, by a
// name of the hosts file whose first address drops every connect, is
// online at once. All of it runs in a mount namespace of its own, with a
// broker that takes anyone.
TEST(BridgeOutage, EveryRoomIsOnlineAgainAfterAResolverOutage) {
    if (const auto why = withoutprogram("/usr/sbin/mosquitto"))
        GTEST_SKIP() << *why;
    for (const std::string nsswitch : {"hosts: files dns\n", "hosts: files myhostname dns\n"}) {
        const auto outcome = inresolvernamespace(
            nsswitch,
            [](int dns) -> std::string {
                TNameServer server(dns);
                // The dead port first: 127.0.0.1 is where other tests listen.
                TFullQueue dead("127.0.0.1");
                TLoopbackDevice eyeballs({replywith(statusreply(20))}, "127.0.0.2", {},
                                         dead.port());
                std::ofstream("/etc/resolv.conf") << "nameserver " << nameserveraddress(dns)
                                                  << "\noptions timeout:1 attempts:2\n";
                TTempHome home;
                const int port = closedport();
                const auto broker = openbroker(home.path(), port);
                TBackgroundProcess rooms(simulator,
                                         {simulator, "--port", "0", "--count", "6", "--uid", "u"});
                const auto urls = servedurls(rooms, 6);
                if (urls.size() != 6)
                    return "no simulators";
                const auto devices = (home.path() / "devices.ini").string();
                std::ofstream file(devices);
                file << roomsbyname(urls);
                file << "[eyeballs]\nurl=http://eyeballs.hosts.test:" << eyeballs.port()
                     << "\nuid=u\n";
                file.close();
                chmod(devices.c_str(), 0600);
                constexpr int interval = 1;
                TBackgroundProcess running(bridge,
                                           {bridge, "--devices", devices, "--broker",
                                            "mqtt://127.0.0.1:" + std::to_string(port),
                                            "--interval", std::to_string(interval), "--timeout",
                                            "0.5"},
                                           true);
                // How many of the rooms named are online, once that many are or
                // at the deadline.
                const auto online = [&](int wanted, std::chrono::steady_clock::duration within,
                                        std::vector<std::string> names = {}) {
                    if (names.empty())
                        for (int i = 0; i < 6; ++i)
                            names.push_back("room-" + std::to_string(i));
                    const auto until = std::chrono::steady_clock::now() + within;
                    int count = -1;
                    while (count != wanted && std::chrono::steady_clock::now() < until) {
                        const TMessages messages = retainedmessages(port, "", "", "tq7v/device/#");
                        count = 0;
                        for (const std::string &name : names) {
                            const auto topic = "tq7v/device/" + name + "/availability";
                            count += messages.count(topic) && messages.at(topic) == "online";
                        }
                        std::this_thread::sleep_for(20ms); // polling the broker
                    }
                    return count;
                };
                if (const int before = online(6, 20s); before != 6)
                    return std::to_string(before) + " rooms online before the outage";
                if (online(1, 20s, {"eyeballs"}) != 1)
                    return "the room behind a dead first address is not online";
                server.silent(true);
                const auto silenced = std::chrono::steady_clock::now();
                if (const int during = online(0, 20s); during != 0)
                    return std::to_string(during) +
                           " rooms online while the name server was silent";
                while (std::chrono::steady_clock::now() < silenced + 3s)
                    std::this_thread::sleep_for(50ms); // the outage lasts
                server.silent(false);
                if (const int after = online(6, std::chrono::seconds(2 * interval) + prompt);
                    after != 6)
                    return std::to_string(after) + " rooms online after the outage";
                return "";
            },
            "127.0.0.1 eyeballs.hosts.test\n127.0.0.2 eyeballs.hosts.test\n");
        if (!outcome && geteuid() == 0)
            FAIL() << "no mount namespace, though running as root";
        if (!outcome)
            GTEST_SKIP() << "no mount namespace here";
        EXPECT_EQ(*outcome, "") << nsswitch;
    }
}

// During a DNS outage, the rooms by names of the hosts file stay up: six
// such rooms beside twenty whose names the name server never answers (each
// lookup would last a minute), through the lookup threads. For 30 s every
// scrape of the exporter has the six at tq7v_up 1, and the bridge
// publishes no offline for any of them; then both stop at once.
TEST(BridgeOutage, HostsFileRoomsStayUpWhileTheNameServerIsSilent) {
    if (const auto why = withoutprogram("/usr/sbin/mosquitto"))
        GTEST_SKIP() << *why;
    std::string hosts;
    for (int i = 0; i < 6; ++i)
        hosts += "127.0.0.1 room" + std::to_string(i) + ".hosts.test\n";
    const auto outcome = inresolvernamespace(
        "hosts: files myhostname dns\n",
        [](int dns) -> std::string {
            TNameServer server(dns);
            std::ofstream("/etc/resolv.conf")
                << "nameserver " << nameserveraddress(dns) << "\noptions timeout:30 attempts:2\n";
            TTempHome home;
            TBackgroundProcess rooms(simulator,
                                     {simulator, "--port", "0", "--count", "6", "--uid", "u"});
            const auto urls = servedurls(rooms, 6);
            if (urls.size() != 6)
                return "no simulators";
            const auto devices = (home.path() / "devices.ini").string();
            {
                std::ofstream file(devices);
                for (int i = 0; i < 6; ++i)
                    file << "[kept-" << i << "]\nurl=http://room" << i
                         << ".hosts.test:" << urls[i].substr(urls[i].rfind(':') + 1) << "\nuid=u\n";
                for (int i = 0; i < 20; ++i)
                    file << "[silent-" << i << "]\nurl=http://room" << i
                         << ".hang.test:8080\nuid=u\n";
            }
            chmod(devices.c_str(), 0600);
            const int port = closedport();
            const auto broker = openbroker(home.path(), port);
            TBackgroundProcess watching("/usr/bin/mosquitto_sub",
                                        {"mosquitto_sub", "-h", "127.0.0.1", "-p",
                                         std::to_string(port), "-v", "-t",
                                         "tq7v/device/+/availability"},
                                        true);
            TBackgroundProcess running(bridge,
                                       {bridge, "--devices", devices, "--broker",
                                        "mqtt://127.0.0.1:" + std::to_string(port), "--interval",
                                        "2", "--timeout", "1.5"},
                                       true);
            const int webport = closedport();
            TBackgroundProcess exporting(exporter, {exporter, "--devices", devices, "--listen",
                                                    "127.0.0.1:" + std::to_string(webport),
                                                    "--timeout", "2", "--min-interval", "0.5"});
            std::string wrong;
            int scrapes = 0;
            const auto until = std::chrono::steady_clock::now() + 30s;
            while (std::chrono::steady_clock::now() < until) {
                const auto answer = rawget("127.0.0.1", webport, "/metrics", "", 10s);
                if (!answer || answer->status != 200) {
                    std::this_thread::sleep_for(50ms); // the exporter is starting
                    continue;
                }
                ++scrapes;
                for (int i = 0; i < 6; ++i) {
                    const std::string up = "tq7v_up{device=\"kept-" + std::to_string(i) + "\"} 1";
                    if (answer->body.find(up) == std::string::npos)
                        wrong += "scrape " + std::to_string(scrapes) + " lacks " + up + "; ";
                }
            }
            if (scrapes < 5)
                wrong += std::to_string(scrapes) + " scrapes in 30 s; ";
            // Neither program's stop waits for the lookups still hanging.
            for (TBackgroundProcess *program : {&exporting, &running}) {
                kill(program->processid(), SIGTERM);
                if (const int status = program->waitexit(15s); status != 0)
                    wrong += "a program ended with " + std::to_string(status) + " on SIGTERM; ";
            }
            kill(watching.processid(), SIGTERM);
            for (std::string line; !(line = watching.readline(5s)).empty();)
                if (line.starts_with("tq7v/device/kept-") && line.ends_with(" offline"))
                    wrong += "the bridge published " + line + "; ";
            return wrong;
        },
        hosts);
    if (!outcome && geteuid() == 0)
        FAIL() << "no mount namespace, though running as root";
    if (!outcome)
        GTEST_SKIP() << "no mount namespace here";
    EXPECT_EQ(*outcome, "");
}

// A broker by a name that the name server never answers: the bridge's
// client waits inside the lookup, which nothing can end, and yet a SIGTERM
// ends the bridge with status 0 at once (the lookup would last a minute),
// and --remove, which cannot reach the broker, ends with status 1 once its
// wait for it is over; through c-ares and through the lookup threads.
TEST(BridgeOutage, ASilentNameOfTheBrokerHoldsNoStop) {
    for (const std::string nsswitch : {"hosts: files dns\n", "hosts: files myhostname dns\n"}) {
        const auto outcome = inresolvernamespace(nsswitch, [](int dns) -> std::string {
            TNameServer server(dns);
            std::ofstream("/etc/resolv.conf")
                << "nameserver " << nameserveraddress(dns) << "\noptions timeout:30 attempts:2\n";
            TTempHome home;
            const auto devices = (home.path() / "devices.ini").string();
            std::ofstream(devices) << "[room]\nurl=http://127.0.0.1:1\nuid=u\n";
            chmod(devices.c_str(), 0600);
            const std::vector<std::string> args{
                bridge,       "--devices", devices,     "--broker", "mqtt://broker.hang.test",
                "--interval", "2",         "--timeout", "1"};
            const auto asked = [&server](int queries) {
                const auto until = std::chrono::steady_clock::now() + 20s;
                while (server.queries() < queries && std::chrono::steady_clock::now() < until)
                    std::this_thread::sleep_for(10ms); // polling the name server
                return server.queries() >= queries;
            };
            std::string wrong;
            TBackgroundProcess running(bridge, args, true);
            if (!asked(1))
                return "the bridge never asked for the broker's name";
            const auto signalled = std::chrono::steady_clock::now();
            kill(running.processid(), SIGTERM);
            const int status = running.waitexit(15s);
            if (status != 0)
                wrong += "the bridge ended with " + std::to_string(status) + "; ";
            if (std::chrono::steady_clock::now() - signalled > 15s)
                wrong += "the bridge's stop waited for the lookup; ";
            std::vector<std::string> remove = args;
            remove.push_back("--remove");
            TBackgroundProcess removing(bridge, remove, true);
            if (const int removed = removing.waitexit(30s); removed != 1)
                wrong += "--remove ended with " + std::to_string(removed) + "; ";
            return wrong;
        });
        if (!outcome && geteuid() == 0)
            FAIL() << "no mount namespace, though running as root";
        if (!outcome)
            GTEST_SKIP() << "no mount namespace here";
        EXPECT_EQ(*outcome, "") << nsswitch;
    }
}

TEST_F(Bridge, UsageErrors) {
    const auto clashing = home.path() / "clashing.ini";
    std::ofstream(clashing) << "[room.1]\nurl=http://a\nuid=\n[room_1]\nurl=http://b\nuid=\n";
    chmod(clashing.c_str(), 0600);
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
        {{"--devices", devices.string(), "--broker", "mqtt://127.0.0.1:0"}, "port is 1 to 65535"},
        {{"--devices", devices.string(), "--broker", "mqtt://127.0.0.1", "--qos", "2"},
         "--qos: Value 2 not in range 0 to 1"},
        {{"--devices", devices.string(), "--broker", "mqtt://127.0.0.1", "--password-file",
          (home.path() / "nofile").string()},
         "--password-file: cannot read"},
        {{"--devices", clashing.string(), "--broker", "mqtt://127.0.0.1"},
         "have the same Home Assistant node"},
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
