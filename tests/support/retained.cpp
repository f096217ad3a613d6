#include "tests/support/retained.h"

#include <mosquitto.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <unistd.h>

namespace {

struct TSession {
    std::string marker;
    TMessages messages;
    int subscribed = 0; // acknowledged subscriptions
    bool connected = false, failed = false, marked = false;
};

void onconnect(mosquitto *, void *context, int code) {
    auto *session = static_cast<TSession *>(context);
    (code == 0 ? session->connected : session->failed) = true;
}

void onsubscribe(mosquitto *, void *context, int, int, const int *) {
    ++static_cast<TSession *>(context)->subscribed;
}

void onmessage(mosquitto *, void *context, const mosquitto_message *message) {
    auto *session = static_cast<TSession *>(context);
    if (message->topic == session->marker)
        session->marked = true;
    else if (message->retain && !session->marked)
        session->messages[message->topic] =
            std::string(static_cast<const char *>(message->payload),
                        static_cast<std::size_t>(message->payloadlen));
}

} // namespace

TMessages retainedmessages(int port, const std::string &user, const std::string &password,
                           const std::string &filter, std::chrono::milliseconds deadline) {
    static std::once_flag initialised;
    std::call_once(initialised, [] { mosquitto_lib_init(); });
    static std::atomic<int> made = 0;
    TSession session;
    session.marker = "tests/marker/" + std::to_string(getpid()) + "/" + std::to_string(++made);
    const std::unique_ptr<mosquitto, decltype(&mosquitto_destroy)> client(
        mosquitto_new(nullptr, true, &session), mosquitto_destroy);
    if (!client)
        return {};
    mosquitto_connect_callback_set(client.get(), onconnect);
    mosquitto_subscribe_callback_set(client.get(), onsubscribe);
    mosquitto_message_callback_set(client.get(), onmessage);
    mosquitto_username_pw_set(client.get(), user.c_str(), password.c_str());
    if (mosquitto_connect(client.get(), "127.0.0.1", port, 10) != MOSQ_ERR_SUCCESS)
        return {};
    const auto until = std::chrono::steady_clock::now() + deadline;
    // Turns the client's loop until the condition holds; false at the
    // deadline or when the connection fails.
    const auto turnuntil = [&](auto condition) {
        while (!condition()) {
            if (session.failed || std::chrono::steady_clock::now() >= until ||
                mosquitto_loop(client.get(), 20, 1) != MOSQ_ERR_SUCCESS)
                return false;
        }
        return true;
    };
    if (!turnuntil([&] { return session.connected; }))
        return {};
    // The broker sends a subscription's retained messages before it reads
    // the next request of this client: the marker, published once both
    // subscriptions are acknowledged, comes after all of them.
    mosquitto_subscribe(client.get(), nullptr, session.marker.c_str(), 0);
    mosquitto_subscribe(client.get(), nullptr, filter.c_str(), 0);
    if (!turnuntil([&] { return session.subscribed == 2; }))
        return {};
    mosquitto_publish(client.get(), nullptr, session.marker.c_str(), 1, "m", 0, false);
    if (!turnuntil([&] { return session.marked; }))
        return {};
    mosquitto_disconnect(client.get());
    return session.messages;
}
