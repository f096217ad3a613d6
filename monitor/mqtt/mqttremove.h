#pragma once

#include "monitor/core/devicesfile.h"
#include "monitor/core/log.h"
#include "monitor/mqtt/discovery.h"
#include "monitor/mqtt/mqttclient.h"

#include <chrono>
#include <string>
#include <vector>

// Clears at the broker every message of the devices given and of those an
// earlier run listed at PREFIX/bridge/devices, and that list, announcing
// nothing. The list is known to have come once a marker the client sends
// to a topic of its own comes back after it. Subscribes, so it comes
// before the client starts; then starts it. Each wait (the connection, the
// marker, the acknowledgements) lasts at most the bound. True once the
// broker has taken every clearing; otherwise false, with what was not
// taken logged.
bool removedevices(TMqttClient &client, const TTopics &topics, const std::vector<TDevice> &devices,
                   std::string_view version, std::chrono::milliseconds bound, TLog &log);
