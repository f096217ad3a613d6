#include "monitor/mqtt/mqttbridge.h"

#include "monitor/core/report.h"

#include <nlohmann/json.hpp>

TBridge::TBridge(TMqttClient &client, TTopics topics, std::vector<TDevice> devices,
                 TReadBudget budget, double timeout, std::string version, TLog &log)
    : client(client), topics(std::move(topics)), timeout(timeout), version(std::move(version)),
      log(log), readlog(log), scraper(devices, budget) {
    scraper.onread([this](const TReadout &readout) { readlog.read(readout); });
    worker = std::thread([this] { work(); });
    if (this->topics.discovery)
        client.subscribe(*this->topics.discovery + "/status",
                         [this](const std::string &said, bool) {
                             if (said != "online")
                                 return;
                             {
                                 const std::lock_guard<std::mutex> guard(lock);
                                 reborn = true;
                             }
                             wanted.notify_one();
                         });
    const std::lock_guard<std::mutex> guard(lock);
    for (const TDevice &device : devices)
        announce(device.name);
    publishnames();
}

bool TBridge::stop() {
    {
        const std::lock_guard<std::mutex> guard(lock);
        ending = true;
    }
    wanted.notify_one();
    const bool stopped = client.stop();
    if (worker.joinable())
        worker.join();
    return stopped;
}

TBridge::~TBridge() {
    if (!stop())
        endwithout(log, 1);
}

void TBridge::work() {
    constexpr std::size_t batch = 20; // devices cleared before the broker has taken them
    std::unique_lock<std::mutex> guard(lock);
    for (;;) {
        wanted.wait(guard, [this] { return ending || reborn || !former.empty(); });
        if (ending)
            return;
        if (std::exchange(reborn, false)) {
            guard.unlock();
            client.republish();
        } else {
            const std::set<std::string> nodes = presentnodes();
            for (std::size_t i = 0; i < batch && !former.empty() && !ending; ++i) {
                if (clearable(former.front(), nodes))
                    clear(former.front());
                former.pop_front();
            }
            guard.unlock();
        }
        client.flush(std::chrono::seconds(10));
        guard.lock();
    }
}

void TBridge::forgetformer() {
    client.subscribe(topics.bridgedevices(),
                     [this](const std::string &list, bool kept) { listed(list, kept); });
}

void TBridge::publishnames() {
    client.publish(topics.bridgedevices(), nlohmann::json(present).dump());
}

// Only the list the broker kept, which the last run left, and only once:
// a list anyone publishes later clears nothing, however many come, and
// the bridge's own list, which the broker sends again at each
// reconnection, no more than the first time.
void TBridge::listed(const std::string &list, bool kept) {
    if (!kept || std::exchange(heardformer, true))
        return;
    const std::set<std::string> names = listednames(list);
    if (const auto why = implausiblelist(topics, names.size())) {
        log.write(TLevel::warn, {{"msg", *why + ": no device of it is cleared"}});
        return;
    }
    {
        const std::lock_guard<std::mutex> guard(lock);
        const std::set<std::string> nodes = presentnodes();
        for (const std::string &name : names)
            if (clearable(name, nodes))
                former.push_back(name);
    }
    wanted.notify_one();
}

std::set<std::string> TBridge::presentnodes() const {
    std::set<std::string> nodes;
    for (const std::string &device : present)
        nodes.insert(nodeof(device));
    return nodes;
}

bool TBridge::clearable(const std::string &device, const std::set<std::string> &nodes) const {
    return !present.count(device) && !nodes.count(nodeof(device));
}

namespace {

// The client's group of a device's discovery messages.
std::string discoverygroup(const std::string &device) {
    return "discovery of " + device;
}

} // namespace

// A device's discovery is made again for each sending rather than kept:
// it is most of what the bridge publishes, and a few words give it.
void TBridge::announce(const std::string &device) {
    present.insert(device);
    if (topics.discovery)
        client.publishmade(discoverygroup(device), [topics = topics, device, version = version] {
            return discoveryconfigs(topics, device, version);
        });
}

void TBridge::clear(const std::string &device) {
    present.erase(device);
    client.forgetmade(discoverygroup(device));
    for (const std::string &topic : devicetopics(topics, device, version))
        client.clearonce(topic);
}

void TBridge::readall() {
    // The list held while its devices are walked: a reload may replace it.
    const auto devices = scraper.all();
    for (const TDevice &device : *devices) {
        {
            const std::lock_guard<std::mutex> guard(lock);
            if (!reading.insert(device.name).second)
                continue;
        }
        scraper.scrape({&device}, timeout, [this, name = device.name](std::vector<TReadout> got) {
            const TReadout &readout = got.front();
            const bool online = readout.code == TReadCode::complete;
            const std::lock_guard<std::mutex> guard(lock);
            reading.erase(name);
            // A device removed while it was read stays cleared.
            if (!present.count(name))
                return;
            // Home Assistant takes a state while the device is available:
            // a failed read makes it unavailable first, a good one after.
            if (!online)
                client.publish(topics.availability(name), "offline");
            client.publish(topics.state(name), jsontext(readout));
            if (online)
                client.publish(topics.availability(name), "online");
        });
    }
}

void TBridge::replace(std::vector<TDevice> devices) {
    {
        std::set<std::string> next;
        for (const TDevice &device : devices)
            next.insert(device.name);
        const std::lock_guard<std::mutex> guard(lock);
        for (const std::string &device : std::set<std::string>(present))
            if (!next.count(device))
                clear(device);
        for (const std::string &device : next)
            if (!present.count(device))
                announce(device);
        publishnames();
    }
    scraper.replace(std::move(devices));
}
