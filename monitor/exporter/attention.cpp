/*
 * Turns one readout into the sentences a person should see about its room. attention() walks
 * roomalerts in order and calls each row's function, which returns one text for each thing that
 * holds, or an empty list. The functions keep no state and look only at the readout, including the
 * limits it carries in room.
 */
#include "monitor/exporter/attention.h"

#include "common/optionvalues.h"
#include "device/statusmeaning.h"
#include "frmmain/present/lamptable.h"
#include "monitor/core/report.h"

#include <optional>

namespace {

using TSaid = std::vector<std::string>;

// The reading against one bound of its room, compared as the rules do:
// strictly beyond it.
template <std::optional<double> TDeviceStatus::*which, TBounds TRoomLimits::*range, bool above>
TSaid beyond(const TReadout &readout) {
    // which and range are separate arguments, so a row must name the same quantity in both, or a
    // temperature would be held against humidity limits.
    const std::optional<double> value = carriedreading(readout, which);
    const TBounds &bounds = readout.room.*range;
    const std::optional<double> &bound = above ? bounds.max : bounds.min;
    // Without a reading or a bound there is nothing to compare. With a maximum of 25, a reading of
    // 25 says nothing and 25.1 is reported; the text names the bound, not the reading.
    if (!value || !bound || (above ? *value <= *bound : *value >= *bound))
        return {};
    const bool temperature = which == &TDeviceStatus::temperature;
    return {std::string(temperature ? "temperature " : "humidity ") +
            (above ? "above its maximum of " : "below its minimum of ") + shortestnumber(*bound) +
            (temperature ? " °C" : " %")};
}

TSaid unreadable(const TReadout &readout) {
    return readout.code == TReadCode::failed ? TSaid{"cannot be read"} : TSaid{};
}

TSaid shortreplies(const TReadout &readout) {
    return readout.code == TReadCode::tooshort ? TSaid{"replies with too few lines"} : TSaid{};
}

TSaid readingmissing(const TReadout &readout) {
    // No status at all is not a missing reading: this row stays silent then, and the rows that go
    // by the read's code can speak.
    if (!readout.status)
        return {};
    // True here means the reading is absent.
    const bool temperature = !carriedreading(readout, &TDeviceStatus::temperature);
    const bool humidity = !carriedreading(readout, &TDeviceStatus::humidity);
    if (temperature && humidity)
        return {"no temperature and no humidity reported"};
    if (temperature || humidity)
        return {temperature ? "no temperature reported" : "no humidity reported"};
    return {};
}

TSaid errorlamps(const TReadout &readout) {
    TSaid lamps;
    if (readout.status)
        for (const TLampRow &row : lamprows)
            if (meaningof(row.flag).group == TFlagGroup::error && readout.status->flag(row.flag))
                lamps.push_back(std::string("error lamp on (") + row.text + ")");
    return lamps;
}

TSaid redlight(const TReadout &readout) {
    return readout.status && readout.status->flag(TFlag::red) ? TSaid{"red status light"} : TSaid{};
}

// A room the exporter reads is still in its devices file.
TSaid removed(const TReadout &) {
    // The row stays in the table so that the alert has its place there, though it adds nothing to
    // a readout.
    return {};
}

} // namespace

// The order here is the order of the texts attention() returns. A new row also needs the array's
// size raised, here and in the header.
const std::array<TRoomAlert, 10> roomalerts{{
    {"TQ7VControllerDown", unreadable},
    {"TQ7VRepliesIncomplete", shortreplies},
    {"TQ7VReadingMissing", readingmissing},
    {"TQ7VTemperatureHigh", beyond<&TDeviceStatus::temperature, &TRoomLimits::temperature, true>},
    {"TQ7VTemperatureLow", beyond<&TDeviceStatus::temperature, &TRoomLimits::temperature, false>},
    {"TQ7VHumidityHigh", beyond<&TDeviceStatus::humidity, &TRoomLimits::humidity, true>},
    {"TQ7VHumidityLow", beyond<&TDeviceStatus::humidity, &TRoomLimits::humidity, false>},
    {"TQ7VErrorLamp", errorlamps},
    {"TQ7VRedStatusLight", redlight},
    {"TQ7VRoomRemoved", removed},
}};

std::vector<TAttention> attention(const TReadout &readout) {
    std::vector<TAttention> found;
    // room.holds returns a fresh list, which lives until the inner loop ends, so its texts can be
    // moved out.
    for (const TRoomAlert &room : roomalerts)
        for (std::string &said : room.holds(readout))
            found.push_back({room.alert, std::move(said)});
    return found;
}
