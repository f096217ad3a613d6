#pragma once

#include "monitor/core/readlog.h"
#include "monitor/core/scraper.h"
#include "monitor/mqtt/discovery.h"
#include "monitor/mqtt/mqttclient.h"

#include <condition_variable>
#include <deque>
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
    // the bridge stops that thread before it goes: its own thread first
    // (a batch of clearings under way ends at its next device), then the
    // client. False when the client's thread could not be waited for (see
    // TMqttClient::stop()).
    bool stop();
    ~TBridge();
    TBridge(const TBridge &) = delete;
    TBridge &operator=(const TBridge &) = delete;

    // From now on, clears the devices that an earlier run published and
    // this one does not; before the client starts. A list of more names
    // than a devices file holds is no list of a run's and is left alone; a
    // name whose Home Assistant node is a present device's is not cleared,
    // which would clear that device; the clearings go a few devices at a
    // time, each batch once the broker has taken the last.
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
    void listed(const std::string &list, bool kept);
    bool heardformer = false; // on the client's thread only

    // On the worker's thread: sends everything again for each birth
    // message of Home Assistant, one republish at a time, and waits until
    // the broker has taken it, those that come meanwhile making one more;
    // and clears the former devices, a batch at a time.
    void work();
    // With the lock held: the Home Assistant nodes of the present devices,
    // and whether a device of that name may be cleared, given them.
    std::set<std::string> presentnodes() const;
    bool clearable(const std::string &device, const std::set<std::string> &nodes) const;

    TMqttClient &client;
    const TTopics topics;
    const double timeout;
    const std::string version;
    std::mutex lock;
    std::set<std::string> present; // the devices published
    std::set<std::string> reading; // devices whose read is under way
    TLog &log;
    TReadLog readlog;
    std::condition_variable wanted;
    bool reborn = false;            // Home Assistant came back since the last republish
    std::deque<std::string> former; // devices of an earlier run, to be cleared
    bool ending = false;
    std::thread worker;
    // Last: its threads, on which reads end and publish, end first.
    TScraper scraper;
};
