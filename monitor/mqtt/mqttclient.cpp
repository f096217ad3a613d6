#include "monitor/mqtt/mqttclient.h"

#include "common/optionvalues.h"
#include "common/port.h"
#include "monitor/mqtt/tcpreach.h"

#include <mosquitto.h>
#include <mqtt_protocol.h>

#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

namespace {

void onconnect(mosquitto *, void *self, int code) {
    static_cast<TMqttClient *>(self)->connected(code);
}

void ondisconnect(mosquitto *, void *self, int) {
    static_cast<TMqttClient *>(self)->disconnected();
}

void onpublish(mosquitto *, void *self, int mid) {
    static_cast<TMqttClient *>(self)->published(mid);
}

void onsubscribe(mosquitto *, void *self, int mid, int count, const int *granted) {
    static_cast<TMqttClient *>(self)->subscribed(mid, std::vector<int>(granted, granted + count));
}

void onmessage(mosquitto *, void *self, const mosquitto_message *message) {
    auto *client = static_cast<TMqttClient *>(self);
    // A broker that sends more than the connection allowed gets no copy of
    // it made here; the library has already held it twice.
    if (message->payloadlen > TMqttClient::packetmost)
        return client->toolarge(message->topic, message->payloadlen);
    client->message(message->topic,
                    std::string(static_cast<const char *>(message->payload),
                                static_cast<std::size_t>(message->payloadlen)),
                    message->retain);
}

// The library is set up once for the process.
void initonce() {
    static const bool ready = (mosquitto_lib_init(), true);
    (void)ready;
}

} // namespace

std::string TBroker::address() const {
    return (host.find(':') == std::string::npos ? host : "[" + host + "]") + ":" +
           std::to_string(port);
}

std::optional<TBroker> parsebroker(const std::string &url, std::string *why) {
    TBroker broker;
    std::string rest;
    if (url.starts_with("mqtt://")) {
        rest = url.substr(7);
    } else if (url.starts_with("mqtts://")) {
        rest = url.substr(8);
        broker.tls = true;
        broker.port = 8883;
    } else {
        *why = "a broker is mqtt://HOST[:PORT] or mqtts://HOST[:PORT]";
        return std::nullopt;
    }
    if (!rest.empty() && rest.back() == '/')
        rest.pop_back();
    if (rest.find('@') != std::string::npos || rest.find('/') != std::string::npos) {
        *why = "a broker URL has no user information or path (the password goes in "
               "--password-file)";
        return std::nullopt;
    }
    const auto split = splithostport(rest);
    if (!split) {
        *why = "a broker is mqtt://HOST[:PORT] or mqtts://HOST[:PORT]";
        return std::nullopt;
    }
    if (split->port) {
        const auto port = portnumber(*split->port, 1);
        if (!port) {
            *why = "the broker's port is 1 to 65535";
            return std::nullopt;
        }
        broker.port = *port;
    }
    if (split->host.empty()) {
        *why = "the broker URL names no host";
        return std::nullopt;
    }
    broker.host = split->host;
    return broker;
}

TMqttClient::TMqttClient(TBroker broker, std::string availability, TLog &log)
    : broker(std::move(broker)), availability(std::move(availability)), log(log) {
    initonce();
}

TMqttClient::~TMqttClient() {
    if (!stop())
        endwithout(log, 1);
    if (client)
        mosquitto_destroy(client);
}

bool TMqttClient::stop() {
    if (!thread.joinable())
        return true;
    std::unique_lock<std::mutex> guard(lock);
    stopping = true;
    changed.notify_all();
    if (!changed.wait_for(guard, stopbound, [this] { return finished; }))
        return false;
    guard.unlock();
    thread.join();
    return true;
}

void endwithout(TLog &log, int status) {
    log.write(TLevel::warn,
              {{"msg", "the broker's name is still being looked up; ending without it"}});
    _exit(status);
}

bool TMqttClient::start() {
    client = mosquitto_new(broker.clientid.c_str(), true, this);
    if (!client) {
        log.write(TLevel::error, {{"msg", "cannot make an MQTT client"}});
        return false;
    }
    // The loop runs on a thread of ours, publishing comes from others.
    mosquitto_threaded_set(client, true);
    mosquitto_int_option(client, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
    mosquitto_connect_callback_set(client, onconnect);
    mosquitto_message_callback_set(client, onmessage);
    mosquitto_disconnect_callback_set(client, ondisconnect);
    mosquitto_publish_callback_set(client, onpublish);
    mosquitto_subscribe_callback_set(client, onsubscribe);
    mosquitto_will_set(client, availability.c_str(), 7, "offline", broker.qos, true);
    if (!broker.username.empty())
        mosquitto_username_pw_set(client, broker.username.c_str(),
                                  broker.password.empty() ? nullptr : broker.password.c_str());
    if (broker.tls) {
        const char *cafile = broker.cafile.empty() ? nullptr : broker.cafile.c_str();
        const char *capath = broker.cafile.empty() ? "/etc/ssl/certs" : nullptr;
        const int set = mosquitto_tls_set(
            client, cafile, capath, broker.certfile.empty() ? nullptr : broker.certfile.c_str(),
            broker.keyfile.empty() ? nullptr : broker.keyfile.c_str(), nullptr);
        if (set != MOSQ_ERR_SUCCESS) {
            log.write(TLevel::error,
                      {{"msg", "TLS set-up failed"}, {"error", mosquitto_strerror(set)}});
            return false;
        }
        // The broker's name is verified against its certificate.
        mosquitto_tls_insecure_set(client, false);
    }
    thread = std::thread([this] {
        run();
        const std::lock_guard<std::mutex> guard(lock);
        finished = true;
        changed.notify_all();
    });
    return true;
}

void TMqttClient::run() {
    // The library's own thread ends for good on a TLS failure or a failed
    // name lookup; this one tries again after each: at once, then 0.25 s
    // doubling to 4 s, and after a connection that lasted 10 s, at once
    // again, so that a broker back from an outage of any length is met
    // within 4 s (a connect a few seconds is nothing to a broker), while a
    // broker that takes connections and drops them at once is not hammered.
    std::chrono::milliseconds delay(0);
    for (;;) {
        int result = connect();
        while (result == MOSQ_ERR_SUCCESS) {
            if (leaving())
                return;
            result = mosquitto_loop(client, 500, 1);
            sendwaiting();
        }
        const int error = errno;
        bool reached = false;
        {
            std::unique_lock<std::mutex> guard(lock);
            if (stopping)
                return;
            online = false;
            reached = std::exchange(connections, 0) > 0;
            if (reached && std::chrono::steady_clock::now() - connectedat >= lasting)
                delay = std::chrono::milliseconds(0);
            if (std::exchange(fellback, false))
                continue; // at once, in the broker's protocol
            // 3.1.1 held for that connection: the next asks for MQTT 5
            // again, with its bound on what the broker sends.
            if (std::exchange(only311, false))
                mosquitto_int_option(client, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
        }
        // A refusal was told when the broker said it.
        if (result != MOSQ_ERR_CONN_REFUSED)
            log.write(reached ? TLevel::warn : TLevel::error,
                      {{"msg", reached ? "lost the broker" : "cannot connect to the broker"},
                       {"broker", broker.address()},
                       {"error", result == MOSQ_ERR_ERRNO ? std::string(std::strerror(error))
                                                          : mosquitto_strerror(result)},
                       {"retry_seconds", shortestnumber(delay.count() / 1000.0)}});
        std::unique_lock<std::mutex> guard(lock);
        if (changed.wait_for(guard, delay, [this] { return stopping; }))
            return;
        delay =
            std::clamp(delay * 2, std::chrono::milliseconds(250), std::chrono::milliseconds(4000));
    }
}

int TMqttClient::connect() {
    // The library sends properties only with a connect that waits for the
    // broker's TCP answer, and a broker that never answers would hold this
    // thread, and a stop, for the system's connect timeout: so the broker
    // is reached first, watching for a stop, and the connect that follows
    // is answered at once.
    const int unreached = reachtcp(broker.host, broker.port, std::chrono::seconds(10), [this] {
        const std::lock_guard<std::mutex> guard(lock);
        return stopping;
    });
    if (unreached != 0) {
        errno = unreached;
        return MOSQ_ERR_ERRNO;
    }
    bool older = false;
    {
        const std::lock_guard<std::mutex> guard(lock);
        older = only311;
    }
    // The broker sends nothing larger than this: twice the largest message
    // the bridge takes, its list of device names. In 3.1.1 there is no such
    // word; no properties also drops those of the connections before.
    mosquitto_property *properties = nullptr;
    if (!older)
        mosquitto_property_add_int32(&properties, MQTT_PROP_MAXIMUM_PACKET_SIZE, packetmost);
    const int result = mosquitto_connect_bind_v5(client, broker.host.c_str(), broker.port, 30,
                                                 nullptr, properties);
    mosquitto_property_free_all(&properties);
    return result;
}

bool TMqttClient::leaving() {
    bool connected = false;
    {
        const std::lock_guard<std::mutex> guard(lock);
        if (!stopping)
            return false;
        // What is published from now on is only remembered.
        connected = std::exchange(online, false);
    }
    if (connected) {
        // The word is taken before the disconnection goes: the library
        // sends a disconnection at once, ahead of messages still waiting
        // for its in-flight limit, and a clean one cancels the will. If the
        // broker has not taken it within a second, the connection just
        // closes, and the broker sends the will, which says the same.
        int word = 0;
        {
            const std::lock_guard<std::mutex> held(sending);
            word = send(availability, "offline");
        }
        const auto taken = [this, word] {
            const std::lock_guard<std::mutex> guard(lock);
            return word != 0 && !unacked.count(word);
        };
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        while (!taken() && std::chrono::steady_clock::now() < until &&
               mosquitto_loop(client, 100, 1) == MOSQ_ERR_SUCCESS) {
        }
        if (taken()) {
            mosquitto_disconnect(client);
            const auto sent = std::chrono::steady_clock::now() + std::chrono::seconds(1);
            while (mosquitto_loop(client, 100, 1) == MOSQ_ERR_SUCCESS &&
                   std::chrono::steady_clock::now() < sent) {
            }
        }
    }
    return true;
}

int TMqttClient::send(const std::string &topic, const std::string &payload, bool retain) {
    int mid = 0;
    if (mosquitto_publish(client, &mid, topic.c_str(), static_cast<int>(payload.size()),
                          payload.data(), broker.qos, retain) != MOSQ_ERR_SUCCESS)
        return 0;
    const std::lock_guard<std::mutex> guard(lock);
    if (!early.erase(mid))
        unacked[mid] = topic;
    else if (fleeting.count(topic))
        taken.insert(topic);
    return mid;
}

void TMqttClient::publish(const std::string &topic, const std::string &payload) {
    keep(topic, payload, false);
}

void TMqttClient::clearonce(const std::string &topic) {
    keep(topic, "", true);
}

void TMqttClient::keep(const std::string &topic, const std::string &payload, bool once) {
    const std::lock_guard<std::mutex> held(sending);
    {
        const std::lock_guard<std::mutex> guard(lock);
        // The message the broker has or will have, sent, waiting or kept
        // for the connection, is not sent again: a device's availability
        // read after read, a steady device's state.
        const auto found = retained.find(topic);
        if (found != retained.end() && found->second == payload)
            return;
        // A topic cleared stays in the list, so that the clearing goes out
        // too, and again to a broker that lost it; unless it is cleared
        // once, when it goes once the broker has taken it.
        retained[topic] = payload;
        taken.erase(topic);
        if (once)
            fleeting.insert(topic);
        else
            fleeting.erase(topic);
        // Offline, the latest message waits in retained for the connection.
        if (!online)
            return;
    }
    sendlatest(topic, payload);
}

void TMqttClient::publishmade(const std::string &group, TMaker make) {
    const std::lock_guard<std::mutex> held(sending);
    const TMessages messages = make();
    bool connected = false;
    {
        const std::lock_guard<std::mutex> guard(lock);
        // Its topics' clearings give way to it, as a newer message would.
        for (const auto &[topic, payload] : messages) {
            retained.erase(topic);
            waiting.erase(topic);
        }
        made[group] = std::move(make);
        connected = online;
    }
    if (connected)
        sendmadelatest(group, messages);
}

void TMqttClient::forgetmade(const std::string &group) {
    const std::lock_guard<std::mutex> held(sending);
    const std::lock_guard<std::mutex> guard(lock);
    made.erase(group);
    waitingmade.erase(group);
}

bool TMqttClient::roomfor(std::set<std::string> &queue, const std::string &key) {
    const std::lock_guard<std::mutex> guard(lock);
    if (unacked.size() >= inflightmost) {
        queue.insert(key);
        return false;
    }
    queue.erase(key);
    return true;
}

void TMqttClient::sendmadelatest(const std::string &group, const TMessages &messages) {
    if (!roomfor(waitingmade, group))
        return;
    for (const auto &[topic, payload] : messages)
        send(topic, payload);
}

void TMqttClient::sendlatest(const std::string &topic, const std::string &payload) {
    if (roomfor(waiting, topic))
        send(topic, payload);
}

void TMqttClient::sendwaiting() {
    {
        const std::lock_guard<std::mutex> guard(lock);
        if (waiting.empty() && waitingmade.empty())
            return;
    }
    const std::lock_guard<std::mutex> held(sending);
    for (;;) {
        std::string topic, group;
        {
            const std::lock_guard<std::mutex> guard(lock);
            if (!online || unacked.size() >= inflightmost)
                return;
            if (!waiting.empty())
                topic = std::move(waiting.extract(waiting.begin()).value());
            else if (!waitingmade.empty())
                group = std::move(waitingmade.extract(waitingmade.begin()).value());
            else
                return;
        }
        // retained and made change only under sending, which is held.
        if (group.empty())
            send(topic, retained.at(topic));
        else
            for (const auto &[madetopic, payload] : made.at(group)())
                send(madetopic, payload);
    }
}

bool TMqttClient::sendonce(const std::string &topic, const std::string &payload) {
    const std::lock_guard<std::mutex> held(sending);
    {
        const std::lock_guard<std::mutex> guard(lock);
        if (!online)
            return false;
    }
    send(topic, payload, false);
    return true;
}

void TMqttClient::republish() {
    const std::lock_guard<std::mutex> held(sending);
    republishheld();
}

void TMqttClient::republishheld() {
    // Every change of retained holds sending, as the caller does: the
    // messages are sent from where they are kept, without a copy.
    if (republishing)
        republishing();
    {
        // What a clearing once took is gone from the list for good.
        const std::lock_guard<std::mutex> guard(lock);
        for (const std::string &topic : taken) {
            retained.erase(topic);
            fleeting.erase(topic);
        }
        taken.clear();
    }
    for (const auto &[topic, payload] : retained)
        sendlatest(topic, payload);
    for (const auto &[group, make] : made)
        sendmadelatest(group, make());
    const std::lock_guard<std::mutex> guard(lock);
    sentagain = true;
}

bool TMqttClient::flush(std::chrono::milliseconds deadline) {
    std::unique_lock<std::mutex> guard(lock);
    const auto flushed = [this] {
        return online && !catchingup && unacked.empty() && waiting.empty() && waitingmade.empty();
    };
    changed.wait_for(guard, deadline, [&] { return stopping || flushed(); });
    return flushed();
}

std::set<std::string> TMqttClient::untaken() {
    const std::lock_guard<std::mutex> guard(lock);
    std::set<std::string> topics;
    for (const auto &[mid, topic] : unacked)
        topics.insert(topic);
    topics.insert(waiting.begin(), waiting.end());
    topics.insert(waitingmade.begin(), waitingmade.end());
    return topics;
}

void TMqttClient::disconnected() {
    const std::lock_guard<std::mutex> guard(lock);
    online = false;
}

void TMqttClient::published(int mid) {
    bool drained = false;
    {
        const std::lock_guard<std::mutex> guard(lock);
        const auto sent = unacked.find(mid);
        if (sent == unacked.end()) {
            early.insert(mid);
        } else {
            if (fleeting.count(sent->second))
                taken.insert(sent->second);
            unacked.erase(sent);
        }
        drained = unacked.empty() && std::exchange(sentagain, false);
    }
    // The library's copies of everything sent again are freed now; their
    // room goes back to the system rather than staying with the process.
    if (drained)
        malloc_trim(0);
    changed.notify_all();
}

void TMqttClient::subscribe(const std::string &topic, TReceiver call) {
    const std::lock_guard<std::mutex> guard(lock);
    subscriptions[topic] = std::move(call);
}

void TMqttClient::connected(int code) {
    bool older = false;
    bool falling = false;
    {
        const std::lock_guard<std::mutex> guard(lock);
        older = only311;
        falling = code == MQTT_RC_UNSUPPORTED_PROTOCOL_VERSION && !older;
        if (falling) {
            only311 = fellback = true;
            mosquitto_int_option(client, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
        }
    }
    if (falling) {
        log.write(TLevel::warn,
                  {{"msg", "the broker speaks MQTT 3.1.1 only, so the size of what it sends "
                           "is bounded only by its own settings (max_packet_size)"},
                   {"broker", broker.address()}});
        return;
    }
    if (code != 0) {
        log.write(TLevel::error, {{"msg", "the broker refused the connection"},
                                  {"broker", broker.address()},
                                  {"error", older ? mosquitto_connack_string(code)
                                                  : mosquitto_reason_string(code)}});
        return;
    }
    log.write(TLevel::info, {{"msg", "connected to the broker"}, {"broker", broker.address()}});
    // Nothing is sent beside the catching up, which sends each topic's
    // latest message.
    const std::lock_guard<std::mutex> held(sending);
    std::vector<std::string> topics;
    {
        // What was in flight before is sent again below, under new numbers.
        const std::lock_guard<std::mutex> guard(lock);
        ++connections;
        connectedat = std::chrono::steady_clock::now();
        unacked.clear();
        early.clear();
        waiting.clear(); // everything is sent again below
        waitingmade.clear();
        subscribing.clear();
        online = true;
        catchingup = true;
        for (const auto &[topic, call] : subscriptions)
            topics.push_back(topic);
    }
    send(availability, "online");
    // Its answer comes on this thread, the library's loop, after this call:
    // the number is noted before the answer can look for it.
    for (const std::string &topic : topics) {
        int mid = 0;
        const int result = mosquitto_subscribe(client, &mid, topic.c_str(), broker.qos);
        if (result != MOSQ_ERR_SUCCESS) {
            log.write(TLevel::warn, {{"msg", "cannot subscribe"},
                                     {"topic", topic},
                                     {"error", mosquitto_strerror(result)}});
            continue;
        }
        const std::lock_guard<std::mutex> guard(lock);
        subscribing[mid] = topic;
    }
    republishheld();
    {
        const std::lock_guard<std::mutex> guard(lock);
        catchingup = false;
    }
    changed.notify_all();
}

// A refusal is a granted level of 0x80 or more, a reason code in MQTT 5.
void TMqttClient::subscribed(int mid, const std::vector<int> &granted) {
    std::string topic;
    {
        const std::lock_guard<std::mutex> guard(lock);
        const auto found = subscribing.find(mid);
        if (found == subscribing.end())
            return;
        topic = found->second;
        subscribing.erase(found);
    }
    for (const int level : granted)
        if (level >= 0x80)
            log.write(TLevel::warn, {{"msg", "the broker refused a subscription"},
                                     {"topic", topic},
                                     {"error", mosquitto_reason_string(level)}});
}

void TMqttClient::toolarge(const std::string &topic, int bytes) {
    log.write(TLevel::warn, {{"msg", "dropped a message larger than the connection allows"},
                             {"topic", topic},
                             {"bytes", std::to_string(bytes)},
                             {"most", std::to_string(packetmost)}});
}

void TMqttClient::message(const std::string &topic, const std::string &payload, bool kept) {
    TReceiver call;
    {
        const std::lock_guard<std::mutex> guard(lock);
        const auto found = subscriptions.find(topic);
        if (found != subscriptions.end())
            call = found->second;
    }
    if (call)
        call(payload, kept);
}
