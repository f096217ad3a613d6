#pragma once

#include "monitor/discovery.h"
#include "monitor/exporter.h"
#include "monitor/mqttclient.h"
#include "monitor/readlog.h"

#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

// Reads the controllers of a devices file and publishes each read as it
// ends: the reader's JSON on the device's state topic, then its
// availability; with Home Assistant's discovery of every device announced
// once and again whenever Home Assistant says it is back. The names of the
// devices published stay at the broker, retained, so that a later run (as
// after a restart with a new file) clears those no longer in its file.
class TBridge {
public:
    // Subscribes before the client starts, and announces the devices.
    // Reads go to the log as the exporter's do.
    TBridge(TMqttClient &client, TTopics topics, std::vector<TDevice> devices, TReadBudget budget,
            double timeout, std::string version, TLog &log);
    // The client's thread calls this bridge with what it subscribed to, so
    // the bridge stops that thread before it goes.
    ~TBridge();
    TBridge(const TBridge &) = delete;
    TBridge &operator=(const TBridge &) = delete;

    // From now on, clears the devices that an earlier run published and
    // this one does not; before the client starts.
    void forgetformer();
    // Starts a read of every device, but for those still being read.
    void readall();
    // The devices from now on: one that left has its messages cleared, so
    // that Home Assistant removes it; a new one is announced.
    void replace(std::vector<TDevice> devices);

private:
    // With the lock held.
    void announce(const std::string &device);
    void clear(const std::string &device);
    void publishnames();
    // On the client's thread: the list of names an earlier run left.
    void former(const std::string &list);

    // On the republisher's thread: sends everything again for each birth
    // message of Home Assistant, one republish at a time, and waits until
    // the broker has taken it; those that come meanwhile make one more.
    void republishes();

    TMqttClient &client;
    const TTopics topics;
    const double timeout;
    const std::string version;
    std::mutex lock;
    std::set<std::string> present; // the devices published
    std::set<std::string> reading; // devices whose read is under way
    TReadLog readlog;
    std::condition_variable birth;
    bool reborn = false; // Home Assistant came back since the last republish
    bool ending = false;
    std::thread republisher;
    // Last: its threads, on which reads end and publish, end first.
    TScraper scraper;
};
