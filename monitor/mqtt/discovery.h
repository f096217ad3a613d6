#pragma once

#include "monitor/core/devicesfile.h"

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Where the bridge publishes: its own topics under prefix, and Home
// Assistant's discovery under discovery (none without discovery).
struct TTopics {
    std::string prefix = "tq7v";
    std::optional<std::string> discovery = "homeassistant";

    std::string bridgeavailability() const { return prefix + "/bridge/availability"; }
    std::string bridgedevices() const { return prefix + "/bridge/devices"; }
    std::string state(const std::string &device) const { return devicetopic(device) + "state"; }
    std::string availability(const std::string &device) const {
        return devicetopic(device) + "availability";
    }

private:
    std::string devicetopic(const std::string &device) const {
        return prefix + "/device/" + device + "/";
    }
};

// A device's name as it stands in discovery topics and identifiers: every
// character but a letter, digit, "_" or "-" becomes "_".
std::string nodeof(std::string_view name);

// An error naming the first two devices whose names give the same node.
std::optional<std::string> nodeclash(const std::vector<TDevice> &devices);

// The discovery configuration of each entity of the device, topic and
// payload, for the bridge of that version.
std::vector<std::pair<std::string, std::string>>
discoveryconfigs(const TTopics &topics, const std::string &device, std::string_view version);

// The device names of the bridge's list as the broker keeps it (a JSON
// array of at most 1 MiB); anything else, or a name no devices file could
// give, is left out.
std::set<std::string> listednames(const std::string &list);
// Why a list of that many names is no list of a run's, past what a devices
// file holds; nothing when it may be one.
std::optional<std::string> implausiblelist(const TTopics &topics, std::size_t names);

// Every topic the bridge publishes for the device: its discovery
// configurations, its state and its availability.
std::vector<std::string> devicetopics(const TTopics &topics, const std::string &device,
                                      std::string_view version);
