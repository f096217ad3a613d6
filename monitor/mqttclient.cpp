/*
 * Parses a broker's URL and keeps a connection to that broker through libmosquitto, whose own
 * thread runs the callbacks. start() prepares the handle, with will, credentials and TLS, before
 * it begins to connect; the library then reconnects by itself. publish() records a message and
 * sends it, and connected() subscribes and sends the recorded ones again after each accepted
 * connection. The maps of messages and subscriptions are shared by the callers' threads and the
 * library's, and are touched only under lock.
 */
#include "monitor/mqttclient.h"

#include <mosquitto.h>

#include <charconv>

namespace {

// self is the pointer start() gave to mosquitto_new(), so the object must stay at its address as
// long as the handle lives.
void onconnect(mosquitto *, void *self, int code) {
    static_cast<TMqttClient *>(self)->connected(code);
}

// The payload is copied by its length, since it need not end in a zero byte and the library frees
// the message after the callback.
void onmessage(mosquitto *, void *self, const mosquitto_message *message) {
    static_cast<TMqttClient *>(self)->message(
        message->topic, std::string(static_cast<const char *>(message->payload),
                                    static_cast<std::size_t>(message->payloadlen)));
}

// The library is set up once for the process.
void initonce() {
    // A static local is initialised once even when several threads arrive together. The
    // constructor calls this, so the library is ready before start() makes a handle.
    static const bool ready = (mosquitto_lib_init(), true);
    (void)ready;
}

} // namespace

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
    // One closing slash is forgiven; any slash left after that counts as a path.
    if (!rest.empty() && rest.back() == '/')
        rest.pop_back();
    if (rest.find('@') != std::string::npos || rest.find('/') != std::string::npos) {
        *why = "a broker URL has no user information or path (the password goes in "
               "--password-file)";
        return std::nullopt;
    }
    const auto colon = rest.rfind(':');
    const auto bracket = rest.rfind(']');
    // A colon starts a port only when it comes after the closing bracket of an IPv6 host:
    // [::1]:1884 gives port 1884, while in [::1] the last colon lies inside the brackets and the
    // default port stays.
    if (colon != std::string::npos && (bracket == std::string::npos || colon > bracket)) {
        const std::string port = rest.substr(colon + 1);
        int value = 0;
        // The number must use up the whole text, so an empty port, 18x and +1884 are refused, as
        // is a number too large for an int.
        const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), value);
        if (error != std::errc() || end != port.data() + port.size() || value < 1 ||
            value > 65535) {
            *why = "the broker's port is 1 to 65535";
            return std::nullopt;
        }
        broker.port = value;
        rest = rest.substr(0, colon);
    }
    // The brackets belong to the URL, not to the address: [::1] becomes ::1 for the name lookup.
    if (rest.size() > 2 && rest.front() == '[' && rest.back() == ']')
        rest = rest.substr(1, rest.size() - 2);
    if (rest.empty()) {
        *why = "the broker URL names no host";
        return std::nullopt;
    }
    broker.host = rest;
    return broker;
}

TMqttClient::TMqttClient(TBroker broker, std::string availability, TLog &log)
    : broker(std::move(broker)), availability(std::move(availability)), log(log) {
    initonce();
}

TMqttClient::~TMqttClient() {
    if (!client)
        return;
    // After a clean disconnect the broker drops the will without sending it, so "offline" is
    // published here first. loop_stop without force waits for the thread to end, which it does
    // only because the disconnect was asked for before.
    if (running) {
        int sent = 0;
        mosquitto_publish(client, &sent, availability.c_str(), 7, "offline", broker.qos, true);
        mosquitto_disconnect(client);
        mosquitto_loop_stop(client, false);
    }
    // Reached as well when start() failed after making the handle; there is then no thread to
    // stop.
    mosquitto_destroy(client);
}

bool TMqttClient::start() {
    client = mosquitto_new(broker.clientid.c_str(), true, this);
    if (!client) {
        log.write(TLevel::error, {{"msg", "cannot make an MQTT client"}});
        return false;
    }
    mosquitto_connect_callback_set(client, onconnect);
    mosquitto_message_callback_set(client, onmessage);
    // Retries wait from 1 s, growing with each failure, up to 60 s.
    mosquitto_reconnect_delay_set(client, 1, 60, true);
    // The will travels in the connection request, so it must be set before connecting. 7 is the
    // length of "offline".
    mosquitto_will_set(client, availability.c_str(), 7, "offline", broker.qos, true);
    if (!broker.username.empty())
        mosquitto_username_pw_set(client, broker.username.c_str(),
                                  broker.password.empty() ? nullptr : broker.password.c_str());
    if (broker.tls) {
        // Just one of the two is set, a file or a directory; the library needs at least one of
        // them to verify the broker.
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
    // The first connection is made on the library's thread too: its name
    // lookup never holds the caller.
    const int connecting = mosquitto_connect_async(client, broker.host.c_str(), broker.port, 30);
    // Not fatal: the thread is started all the same and goes on trying. MOSQ_ERR_ERRNO passes
    // without a log line.
    if (connecting != MOSQ_ERR_SUCCESS && connecting != MOSQ_ERR_ERRNO)
        log.write(TLevel::warn,
                  {{"msg", "broker not reached yet"}, {"error", mosquitto_strerror(connecting)}});
    const int looping = mosquitto_loop_start(client);
    if (looping != MOSQ_ERR_SUCCESS) {
        log.write(TLevel::error, {{"msg", "cannot start the MQTT thread"},
                                  {"error", mosquitto_strerror(looping)}});
        return false;
    }
    // Set only once the thread runs, as the destructor decides by it whether there is a connection
    // to end.
    running = true;
    return true;
}

void TMqttClient::send(const std::string &topic, const std::string &payload) {
    mosquitto_publish(client, nullptr, topic.c_str(), static_cast<int>(payload.size()),
                      payload.data(), broker.qos, true);
}

void TMqttClient::publish(const std::string &topic, const std::string &payload) {
    {
        const std::lock_guard<std::mutex> guard(lock);
        // A cleared topic leaves the map, so a reconnection does not send it again; the empty
        // retained message sent below makes the broker drop the one it holds.
        if (payload.empty())
            retained.erase(topic);
        else
            retained[topic] = payload;
    }
    // Sent after it is recorded and with the lock released: if a connection comes up in between,
    // the message may go out twice, which leaves the same retained value.
    send(topic, payload);
}

void TMqttClient::subscribe(const std::string &topic,
                            std::function<void(const std::string &)> call) {
    // Only records the receiver, replacing an earlier one for the topic. The broker is asked in
    // connected(), so subscribe before start().
    const std::lock_guard<std::mutex> guard(lock);
    subscriptions[topic] = std::move(call);
}

void TMqttClient::connected(int code) {
    // Nothing is sent or subscribed on a refused connection.
    if (code != 0) {
        log.write(TLevel::error, {{"msg", "the broker refused the connection"},
                                  {"broker", broker.host + ":" + std::to_string(broker.port)},
                                  {"error", mosquitto_connack_string(code)}});
        return;
    }
    log.write(TLevel::info, {{"msg", "connected to the broker"},
                             {"broker", broker.host + ":" + std::to_string(broker.port)}});
    send(availability, "online");
    // Copies, so that the lock is not held during the calls into the library and other threads can
    // go on publishing.
    std::map<std::string, std::string> again;
    std::map<std::string, std::function<void(const std::string &)>> topics;
    {
        const std::lock_guard<std::mutex> guard(lock);
        again = retained;
        topics = subscriptions;
    }
    for (const auto &[topic, call] : topics)
        mosquitto_subscribe(client, nullptr, topic.c_str(), broker.qos);
    for (const auto &[topic, payload] : again)
        send(topic, payload);
}

void TMqttClient::message(const std::string &topic, const std::string &payload) {
    std::function<void(const std::string &)> call;
    {
        const std::lock_guard<std::mutex> guard(lock);
        // Looked up by the exact topic of the message, so a subscription with a wildcard would
        // never find its receiver.
        const auto found = subscriptions.find(topic);
        if (found != subscriptions.end())
            call = found->second;
    }
    // Called without the lock: a receiver may call publish() or subscribe(), which take the same
    // mutex and would otherwise block for ever.
    if (call)
        call(payload);
}
