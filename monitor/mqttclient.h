#pragma once

#include "monitor/log.h"

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

struct mosquitto;

// Where and how the bridge meets its broker.
struct TBroker {
    std::string host;
    int port = 1883;
    bool tls = false;
    std::string cafile, certfile, keyfile; // with tls; no cafile: the system's store
    std::string username, password;
    std::string clientid;
    int qos = 1;
};

// "mqtt://HOST[:PORT]" or "mqtts://HOST[:PORT]"; nothing, with why, for
// anything else (user information is refused: a password goes elsewhere).
std::optional<TBroker> parsebroker(const std::string &url, std::string *why);

// The connection to the broker on libmosquitto's own thread, which looks
// the broker up, connects, and reconnects with a backoff of 1 s doubling to
// 60 s. Messages are retained. The bridge's availability is "online" while
// connected and "offline" as its will and on a clean stop; after every
// (re)connection the retained messages published so far go out again.
class TMqttClient {
public:
    TMqttClient(TBroker broker, std::string availability, TLog &log);
    ~TMqttClient(); // "offline", then a clean disconnection
    TMqttClient(const TMqttClient &) = delete;
    TMqttClient &operator=(const TMqttClient &) = delete;

    // False when the library could not start; why is logged.
    bool start();
    // From any thread; remembered, and sent again after a reconnection. An
    // empty payload clears the topic.
    void publish(const std::string &topic, const std::string &payload);
    // Called on the client's thread with each message on a topic subscribed.
    void subscribe(const std::string &topic, std::function<void(const std::string &)> call);

    void connected(int code); // the library's calls
    void message(const std::string &topic, const std::string &payload);

private:
    void send(const std::string &topic, const std::string &payload);

    const TBroker broker;
    const std::string availability;
    TLog &log;
    mosquitto *client = nullptr;
    std::mutex lock;
    std::map<std::string, std::string> retained;
    std::map<std::string, std::function<void(const std::string &)>> subscriptions;
    bool running = false;
};
