#pragma once

#include "frmmain/present/displaystate.h"

#include <array>
#include <optional>
#include <utility>
#include <vector>

// What changed in a room for a person who watches it: whether it can be
// read, and which alarm lamps (the errors and the red status light) turned
// on or off. A reading that merely drifts is no change.
struct TRoomChange {
    std::optional<bool> read;                         // read again (true) or no longer (false)
    std::vector<std::pair<std::size_t, bool>> alarms; // a lamp row, now on
};

// Follows the states a room's reads give, one after the other.
class TRoomChanges {
public:
    // The change since the state before; none for the first state, and none
    // when nothing a person hears of changed. Alarm lamps are compared
    // between the last two good reads, across any failures between them.
    std::optional<TRoomChange> next(const TDisplayState &state);
    // Starts afresh: the next state is a first one.
    void forget();

private:
    std::optional<bool> read;
    std::optional<std::array<bool, lampcount>> alarms;
};
