// da7daruz-mqtt: publishes the state of the controllers of a devices file
// to an MQTT broker, each device on topics of its own, every message
// retained.
#include "common/ascii.h"
#include "common/files.h"
#include "common/version.h"
#include "monitor/cli/service.h"
#include "monitor/core/log.h"
#include "monitor/mqtt/discovery.h"
#include "monitor/mqtt/mqttbridge.h"
#include "monitor/mqtt/mqttclient.h"
#include "monitor/mqtt/mqttremove.h"

#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <pthread.h>
#include <string>
#include <vector>

namespace {

// An empty string means the option was not given. The field interval is in seconds, and so are
// timeout and wait. The discovery prefix and the flag that turns discovery off are kept apart
// here, and main() joins them into topics.discovery, the value the rest of the program goes by.
struct TOptions {
    std::string devices, broker, cafile, certfile, keyfile, username, passwordfile, clientid;
    double interval = 60, timeout = 10, wait = 90;
    std::size_t replybytes = monitorreplybytes;
    TTopics topics;
    std::string discovery = "homeassistant";
    bool nodiscovery = false, remove = false;
    int qos = 1;
};

// Binds the options to the fields of options, which therefore has to outlive the parse. What a
// field holds beforehand is its default, so a new default belongs in TOptions, with the help text
// here changed to match.
void addoptions(TCommandLine &line, TOptions &options) {
    line.servicedevices(options.devices);
    line.text("--broker", options.broker, "URL",
              "mqtt://HOST[:PORT] (1883) or mqtts://HOST[:PORT]\n"
              "(8883)");
    line.file("--cafile", options.cafile, "the CA of an mqtts broker (default: the system's)");
    line.file("--cert", options.certfile, "a client certificate for an mqtts broker");
    line.file("--key", options.keyfile, "the key of the client certificate");
    line.text("--username", options.username, "NAME", "the user name at the broker");
    line.file("--password-file", options.passwordfile,
              "the password: the first line of FILE (else\n"
              "DA7DARUZ_MQTT_PASSWORD; never on the command line)");
    line.text("--client-id", options.clientid, "ID",
              "the client's name (default: da7daruz-mqtt-,\n"
              "the host name, - and the topic prefix)");
    line.seconds("--interval", options.interval, "every device is read this often");
    line.seconds("--timeout", options.timeout, "the longest read of one device");
    line.seconds("--wait", options.wait, "the longest single wait for data");
    line.replybytes(options.replybytes);
    line.text("--topic-prefix", options.topics.prefix, "PREFIX",
              "the first level of every topic (default tq7v)");
    line.text("--discovery-prefix", options.discovery, "PREFIX",
              "where Home Assistant's discovery is published\n"
              "(default homeassistant)");
    line.app().add_flag("--no-discovery", options.nodiscovery,
                        "publish no discovery for Home Assistant");
    line.app().add_flag("--remove", options.remove,
                        "clear the messages of every device of FILE,\n"
                        "so that Home Assistant removes them, and exit");
    // The range includes both ends, so 2 is refused at the parse and the client is never asked for
    // QoS 2.
    line.app()
        .add_option("--qos", options.qos, "0 or 1 (default 1)")
        ->option_text("QOS")
        ->check(CLI::Range(0, 1));
}

// The devices of the file, each with a node of its own; nothing, with why
// logged, when the file will not do.
std::optional<std::vector<TDevice>> readdevices(const TOptions &options, TLog &log) {
    // Used at the start and again at every SIGHUP, so both hold a file to the same rules. Node
    // names matter only to discovery: without it, two devices whose nodes clash are accepted.
    // options.topics.discovery must therefore be settled before the first call.
    auto devices = readdevicesfile(options.devices, log);
    if (devices && options.topics.discovery)
        if (const auto clash = nodeclash(*devices)) {
            log.write(TLevel::error, {{"msg", *clash}});
            return std::nullopt;
        }
    return devices;
}

// Part of the default client id: on a host named box with the prefix tq7v, the id becomes
// da7daruz-mqtt-box-tq7v.
std::string hostname() {
    char name[256] = "";
    // The size passed is one less than the array's, so the last byte stays zero and a name of 255
    // characters or more is still terminated.
    gethostname(name, sizeof name - 1);
    return name;
}

} // namespace

int main(int argc, char **argv) {
    TCommandLine line("da7daruz-mqtt", "  da7daruz-mqtt [OPTIONS] --devices FILE --broker URL\n",
                      "Publishes the state of the TQ7V controllers of FILE to an MQTT broker,\n"
                      "every message retained:\n"
                      "  PREFIX/device/NAME/state          the read, as da7daruz-read's JSON\n"
                      "  PREFIX/device/NAME/availability   online after a complete read\n"
                      "  PREFIX/bridge/availability        online while connected\n"
                      "and Home Assistant's discovery of every device. SIGHUP reads FILE again;\n"
                      "a device that left has its messages cleared.\n",
                      "Exit status: 0 stopped, 1 the MQTT client failed, 3 a usage or\n"
                      "configuration error.");
    TOptions options;
    TLog log;
    addoptions(line, options);
    if (const auto status = parseservice(line, log, argc, argv, options.devices))
        return *status;
    if (options.broker.empty())
        return line.usageerror("--broker URL is needed");
    // Checked against the defaults as well: --interval 5 alone is refused, because the timeout is
    // still 10. Equal values pass.
    if (options.timeout > options.interval)
        return line.usageerror("--timeout is longer than --interval");
    std::string why;
    // The URL gives only host, port and TLS; the other fields are filled from the options below.
    auto broker = parsebroker(options.broker, &why);
    if (!broker)
        return line.usageerror("--broker: " + why);
    broker->cafile = options.cafile;
    broker->certfile = options.certfile;
    broker->keyfile = options.keyfile;
    broker->username = options.username;
    broker->qos = options.qos;
    // Bridges of one host with different prefixes do not take each other's
    // place at the broker.
    broker->clientid = options.clientid.empty()
                           ? "da7daruz-mqtt-" + hostname() + "-" + options.topics.prefix
                           : options.clientid;
    // The file wins over the environment variable, which is looked at only when no file was named.
    // A file that cannot be read or is empty ends the run rather than falling back to the
    // variable.
    if (!options.passwordfile.empty()) {
        const auto text = readwhole(options.passwordfile, 4096);
        if (!text || text->empty())
            return line.usageerror("--password-file: cannot read " + options.passwordfile);
        // One line, ended by LF or CRLF, as the UID file of da7daruz-read.
        broker->password = text->substr(0, findlinebreak(*text));
    } else if (const char *password = std::getenv("DA7DARUZ_MQTT_PASSWORD")) {
        broker->password = password;
    }

    // Has to come before readdevices(), which checks for clashing nodes only when a discovery
    // prefix is set, and before the topics are handed on below.
    if (options.nodiscovery)
        options.topics.discovery.reset();
    else
        options.topics.discovery = options.discovery;

    // Stands after both sources of the password, so it covers either one. It only warns; the run
    // goes on.
    if (!broker->password.empty() && !broker->tls)
        log.write(TLevel::warn,
                  {{"msg", "--broker: a password without TLS crosses the network in the clear"}});

    // Read before any thread or connection exists, so that a bad file at the start is a plain
    // configuration error. The same error at a later SIGHUP leaves the bridge running.
    std::optional<std::vector<TDevice>> devices = readdevices(options, log);
    if (!devices)
        return usagestatus;

    // Comes before the client and the bridge, which make threads: a new thread inherits the signal
    // mask of its maker, and sigtimedwait() below can only be relied on for signals that are
    // blocked in every thread.
    sigset_t signals = startservice();

    // No bridge is made in this mode, so no device is read or announced.
    if (options.remove) {
        // Clearings must arrive, whatever --qos says.
        broker->qos = 1;
        TMqttClient client(*broker, options.topics.bridgeavailability(), log);
        // removedevices() subscribes and then starts the client itself, so there is no start()
        // here. The interval becomes the bound of each of its waits: with the default of 60 s and
        // a broker that does not answer, they can add up to some minutes.
        const int status =
            removedevices(client, options.topics, *devices, version,
                          std::chrono::milliseconds(millisecondsof(options.interval)), log)
                ? 0
                : 1;
        // Returning would run the client's destructor, which may not happen while its thread is
        // still running. The status found above is passed on either way.
        if (!client.stop())
            endwithout(log, status);
        return status;
    }
    // The client outlives the bridge, whose reads' ends publish.
    TMqttClient client(*broker, options.topics.bridgeavailability(), log);
    TBridge bridge(client, options.topics, *devices,
                   {millisecondsof(options.wait), options.replybytes}, options.timeout,
                   std::string(version), log);
    // Needs its place between the bridge's constructor and start(): what is subscribed by then is
    // asked for with the first connection.
    bridge.forgetformer();
    if (!client.start())
        return 1;
    log.write(TLevel::info, {{"msg", "publishing " + counted(devices->size(), "device") + " to " +
                                         broker->address()}});
    const auto interval = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        secondsof(options.interval));
    // Due at once, so the first read does not wait for an interval.
    auto next = std::chrono::steady_clock::now();
    for (;;) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= next) {
            bridge.readall();
            // Counted from the planned time, not from now, so small delays do not add up: with 60
            // s the turns fall at 0, 60 and 120 even if one began at 60.2. After a sleep until 200
            // with next at 60, the sum 120 is already past and the next turn is at 260.
            next += interval;
            // A turn missed, as after a suspended machine, is not made up.
            if (next <= now)
                next = now + interval;
        }
        // The clock is read again, since readall() took some time after now was taken.
        const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(
            next - std::chrono::steady_clock::now());
        // Stays zero when the turn is already due: sigtimedwait() then only looks for a pending
        // signal and returns, where a negative time would be an error. With 59.75 s left it
        // becomes 59 s and 750000000 ns.
        timespec wait{};
        if (left.count() > 0) {
            wait.tv_sec = static_cast<std::time_t>(left.count() / 1000000000);
            wait.tv_nsec = static_cast<long>(left.count() % 1000000000);
        }
        // Gives the signal's number, or -1 when the time is up or the wait was interrupted. Both
        // cases of -1 just go round again, where the clock decides whether a read is due.
        const int signal = sigtimedwait(&signals, nullptr, &wait);
        if (signal == SIGHUP) {
            // An unchanged file never reaches the bridge. A SIGHUP leaves next alone, so the turns
            // keep their times.
            if (auto again = readdevices(options, log); again && *again == *devices) {
                log.write(TLevel::info, {{"msg", "devices file unchanged"}});
            } else if (again) {
                // Copied before the move below empties again; the next SIGHUP compares the file
                // with this copy.
                devices = again;
                bridge.replace(std::move(*again));
                log.write(TLevel::info, {{"msg", "devices file read again"}});
            } else {
                log.write(TLevel::error, {{"msg", "the devices stay as they were"}});
            }
        } else if (signal > 0) {
            // Any signal of the set other than SIGHUP ends the loop.
            break;
        }
    }
    log.write(TLevel::info, {{"msg", "stopping"}});
    // A stop that was asked for counts as success, so the status is 0 even when a thread has to be
    // left behind.
    if (!bridge.stop())
        endwithout(log, 0);
    return 0;
}
