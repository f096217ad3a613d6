#pragma once

#include "monitor/core/readout.h"

#include <array>
#include <string>
#include <string_view>
#include <vector>

// What needs a person in a room: each condition that an alert about one
// room in the shipped rules (examples/prometheus/tq7v-alerts.yml) pages
// for, as it holds at the room's last read, whether the alert is still
// pending or already firing. The status page shows these and nothing else,
// so that it and the pager agree.

// One alert about a room, and what holds of it for a readout: a text for
// a person each time it holds ("red status light"), nothing when it does
// not. An alert may hold more than once, once for each error lamp.
struct TRoomAlert {
    std::string_view alert;
    std::vector<std::string> (*holds)(const TReadout &readout);
};
extern const std::array<TRoomAlert, 10> roomalerts;

struct TAttention {
    std::string_view alert;
    std::string said;
};
// What holds for the room, in the order of roomalerts.
std::vector<TAttention> attention(const TReadout &readout);
