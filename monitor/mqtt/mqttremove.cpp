/*
 * Clears the retained messages of devices by publishing empty ones on their topics. Two
 * subscriptions, made before the client starts, fill a shared record on the client's thread: one
 * takes the list of names an earlier run left, the other a marker. The calling thread waits on
 * that record, joins the listed names with those of the file, publishes the clearings and waits
 * until the broker has taken them.
 */
#include "monitor/mqtt/mqttremove.h"

#include "monitor/cli/commandline.h"

#include <condition_variable>
#include <mutex>
#include <set>

namespace {

// What comes back from the broker: its list of names, then the marker.
struct TArrivals {
    std::mutex lock;
    std::condition_variable changed;
    std::string list;
    bool marked = false;
};

} // namespace

bool removedevices(TMqttClient &client, const TTopics &topics, const std::vector<TDevice> &devices,
                   std::string_view version, std::chrono::milliseconds bound, TLog &log) {
    TArrivals arrivals;
    const std::string marker = topics.prefix + "/bridge/remove-marker";
    client.subscribe(topics.bridgedevices(), [&arrivals](const std::string &list, bool) {
        const std::lock_guard<std::mutex> guard(arrivals.lock);
        arrivals.list = list;
    });
    client.subscribe(marker, [&arrivals](const std::string &, bool) {
        {
            const std::lock_guard<std::mutex> guard(arrivals.lock);
            arrivals.marked = true;
        }
        arrivals.changed.notify_all();
    });
    if (!client.start())
        return false;
    // The marker can only be sent over a live connection, hence the flush first. If either call
    // fails, marked is false and the wait below is skipped.
    bool marked = client.flush(bound) && client.sendonce(marker, "");
    std::set<std::string> names;
    {
        std::unique_lock<std::mutex> guard(arrivals.lock);
        // The condition is tested before sleeping, so a marker that came back before this line is
        // not missed.
        marked = marked && arrivals.changed.wait_for(guard, bound, [&] { return arrivals.marked; });
        names = listednames(arrivals.list);
    }
    if (const auto why = implausiblelist(topics, names.size())) {
        log.write(TLevel::warn, {{"msg", *why + ": only the devices of the file are cleared"}});
        names.clear();
    }
    if (!marked)
        log.write(TLevel::error, {{"msg", "the broker's list of devices did not come within "
                                          "--interval; only the devices of the file are cleared"}});
    // A set, so a device both listed and in the file is cleared once: a and b listed with b and c
    // in the file give three names.
    for (const TDevice &device : devices)
        names.insert(device.name);
    for (const std::string &name : names)
        for (const std::string &topic : devicetopics(topics, name, version))
            client.publish(topic, "");
    client.publish(topics.bridgedevices(), "");
    if (!client.flush(bound)) {
        const std::set<std::string> left = client.untaken();
        std::string named;
        for (const std::string &topic : left)
            named += (named.empty() ? "" : " ") + topic;
        log.write(TLevel::error, {{"msg", "the broker took not every clearing within --interval"},
                                  {"untaken", left.empty() ? "everything: no connection" : named}});
        return false;
    }
    log.write(TLevel::info, {{"msg", "cleared " + counted(names.size(), "device")}});
    // Without the marker the result is false even though every clearing was taken, because devices
    // of an earlier run may not have been known.
    return marked;
}
