/*
 * Compares each display state with what was remembered and reports only the differences.
 */
#include "frmmain/present/roomchange.h"

std::optional<TRoomChange> TRoomChanges::next(const TDisplayState &state) {
    TRoomChange change;
    if (read && *read != state.measured)
        change.read = state.measured;
    read = state.measured;
    if (state.measured) {
        std::array<bool, lampcount> now{};
        for (std::size_t i = 0; i < lampcount; ++i)
            now[i] = lamprows[i].family == TFamily::red && state.lampactive[i];
        if (alarms)
            for (std::size_t i = 0; i < lampcount; ++i)
                if (now[i] != (*alarms)[i])
                    change.alarms.emplace_back(i, now[i]);
        // Stored only from a measured state: an alarm lit before a failed read and still lit after
        // it is not reported again.
        alarms = now;
    }
    if (!change.read && change.alarms.empty())
        return std::nullopt;
    return change;
}

void TRoomChanges::forget() {
    read.reset();
    alarms.reset();
}
