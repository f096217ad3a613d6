#pragma once

#include "monitor/core/log.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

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

    std::string address() const; // HOST:PORT, an IPv6 host in brackets
};

// "mqtt://HOST[:PORT]" or "mqtts://HOST[:PORT]"; nothing, with why, for
// anything else (user information is refused: a password goes elsewhere).
std::optional<TBroker> parsebroker(const std::string &url, std::string *why);

// Ends the program at once with the status, its orderly part done, where a
// client's thread cannot be waited for, being inside a name lookup; one log
// line says so. No destructor runs, so none meets the thread.
[[noreturn]] void endwithout(TLog &log, int status);

// The connection to the broker on a thread of its own, which looks the
// broker up, connects in MQTT 5 with a maximum packet size (in 3.1.1 to a
// broker that refuses 5), and reconnects at once, then with a backoff of
// 0.25 s doubling to 4 s (afresh after a connection that lasted 10 s), one
// log line for each attempt that fails.
// Messages are retained. The bridge's availability is "online" while
// connected and "offline" as its will and on a clean stop; after every
// (re)connection the retained messages published so far go out again.
// While the broker is away only the latest message of each topic is kept,
// so an outage costs no more memory than the topics themselves; and so
// while it is there but has not taken what is in flight: past inflightmost
// messages not yet taken, a topic's latest message waits here for room.
class TMqttClient {
public:
    static constexpr std::size_t inflightmost = 1000;
    // The most the broker may send in one packet, as the connection says
    // (MQTT 5): twice the largest message the bridge takes, its list of
    // device names. A larger message is dropped with a log line.
    static constexpr int packetmost = 2 << 20;
    using TMessages = std::vector<std::pair<std::string, std::string>>;
    using TMaker = std::function<TMessages()>;
    TMqttClient(TBroker broker, std::string availability, TLog &log);
    ~TMqttClient(); // stops
    TMqttClient(const TMqttClient &) = delete;
    TMqttClient &operator=(const TMqttClient &) = delete;

    // False when the library could not start; why is logged.
    bool start();
    // Says "offline", disconnects cleanly and ends the client's thread, so
    // that nothing subscribed is called any more; a later publish is only
    // remembered. Waits for the thread at most stopbound: false when it
    // has not ended by then, being inside a name lookup of the broker that
    // nothing can end; the program then ends without it (endwithout()),
    // since the client may not be destroyed under its thread.
    static constexpr std::chrono::milliseconds stopbound{5000};
    bool stop();
    // From any thread; remembered, and sent again after a reconnection;
    // the topic's latest message again is not sent again. An empty payload
    // clears the topic, and is remembered as well. A topic's
    // messages reach the broker in the order they were published: one lock
    // is held from taking a message to sending it, here and in republish().
    void publish(const std::string &topic, const std::string &payload);
    // Clears the topic as publish(topic, "") does, but only until the
    // broker has taken the clearing: it is not sent again after a later
    // reconnection, so that what one run cleared costs nothing after.
    void clearonce(const std::string &topic);
    // A group of retained messages that are made afresh each time they are
    // sent rather than kept (many large ones that a few words give, such as
    // a device's discovery): sent now and after every reconnection as
    // published ones are, a group at a time. They take the place of earlier
    // messages on their topics, clearings included.
    void publishmade(const std::string &group, TMaker make);
    // The group is sent no more; its topics keep what the broker has.
    void forgetmade(const std::string &group);
    // Sends a message that is neither retained nor remembered, at once;
    // false when not connected.
    bool sendonce(const std::string &topic, const std::string &payload);
    // Called on the client's thread with each message on a topic subscribed,
    // and whether it is one the broker kept (retained), as those that come
    // at a subscription are, rather than one published while subscribed.
    using TReceiver = std::function<void(const std::string &payload, bool kept)>;
    void subscribe(const std::string &topic, TReceiver call);
    // Sends every retained message again, as after a reconnection.
    void republish();
    // For tests: runs inside republish(), before the messages are sent.
    void onrepublish(std::function<void()> call) { republishing = std::move(call); }
    // Waits until the broker is connected and has taken every message
    // published so far; false at the deadline, or once the client stops.
    bool flush(std::chrono::milliseconds deadline);
    // The topics of the messages the broker has not taken yet, sent or
    // waiting for room, and the groups waiting for room.
    std::set<std::string> untaken();

    void connected(int code); // the library's calls
    void disconnected();
    void published(int mid);
    void subscribed(int mid, const std::vector<int> &granted);
    void message(const std::string &topic, const std::string &payload, bool kept);
    void toolarge(const std::string &topic, int bytes);

private:
    // publish() and clearonce(): the topic's latest message, kept for
    // every reconnection, or a clearing kept until the broker takes it.
    void keep(const std::string &topic, const std::string &payload, bool once);
    void run(); // the client's thread
    // On that thread: a connection begun, in MQTT 5 unless the broker
    // speaks only 3.1.1; a library result, with errno for MOSQ_ERR_ERRNO.
    int connect();
    // On that thread: whether the client is stopping; if so, it has told
    // the broker it leaves.
    bool leaving();
    // With sending held: the message's number, 0 when the library refused it.
    int send(const std::string &topic, const std::string &payload, bool retain = true);
    void republishheld();
    // Whether there is room in flight for the topic or group: if so it
    // leaves the queue, otherwise it waits there.
    bool roomfor(std::set<std::string> &queue, const std::string &key);
    // With sending held: sends the topic's latest message if there is room
    // in flight; otherwise it waits for room.
    void sendlatest(const std::string &topic, const std::string &payload);
    // The same for a group's messages, made just now.
    void sendmadelatest(const std::string &group, const TMessages &messages);
    // On the client's thread: sends what waits, as far as there is room.
    void sendwaiting();

    const TBroker broker;
    const std::string availability;
    TLog &log;
    mosquitto *client = nullptr;
    // Held from taking a message to handing it to the library, and by every
    // change of retained; taken before lock, and never by the library's
    // calls that only count (published).
    std::mutex sending;
    std::function<void()> republishing;
    std::mutex lock;
    std::map<std::string, std::string> retained; // changed under sending and lock
    std::map<std::string, TMaker> made;          // so too
    std::map<std::string, TReceiver> subscriptions;
    std::map<int, std::string> subscribing; // the topics asked for, by number
    bool online = false;                    // connected, and sending as messages come
    bool catchingup = false;                // sending again what came before the connection
    // Messages sent that the broker has not taken yet (by number, with
    // their topics), and those it took before their sending returned.
    std::map<int, std::string> unacked;
    // Topics cleared once, and those of them whose clearing the broker has
    // taken, which a reconnection sends no more.
    std::set<std::string> fleeting, taken;
    std::set<int> early;
    std::set<std::string> waiting;     // topics whose latest message waits for room
    std::set<std::string> waitingmade; // groups that wait for room
    bool sentagain = false;            // everything was sent again since the last drain
    std::condition_variable changed;
    bool stopping = false;
    bool finished = false;                             // the client's thread has left run()
    bool only311 = false;                              // the broker refused MQTT 5
    bool fellback = false;                             // just found so: connect again at once
    int connections = 0;                               // made since the last failure
    std::chrono::steady_clock::time_point connectedat; // of the last one
    // A connection that lasted this long starts the retries afresh.
    static constexpr std::chrono::seconds lasting{10};
    std::thread thread;
};
