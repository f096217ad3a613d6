/*
 * Turns the outcome of one read into plain data for the window and touches no control itself. Any
 * code but complete takes the early return with a fixed reset state and a message. A complete read
 * goes on to the lists: two lines of value3 become the readings directly, the rest passes through
 * decodestatus, and the message stays unset.
 */
#include "frmmain/displaystate.h"

#include "common/messages.h"
#include "common/version.h"
#include "frmmain/measurement.h"

namespace {

constexpr std::string_view title = programtitle;

// The colour of an output's label; an unknown word keeps the colour it has.
std::optional<TColour> outputcolour(TOutputMode mode) {
    switch (mode) {
    case TOutputMode::off:
        return clRed;
    case TOutputMode::on:
        return clGreen;
    case TOutputMode::neutral:
        return clBlack;
    case TOutputMode::unknown:
        break;
    }
    return std::nullopt;
}

} // namespace

TDisplayState makedisplaystate(TReadCode code, const TLineList &value0, const TLineList &value1,
                               const TLineList & /*value2*/, const TLineList &value3,
                               const TLineList &value4) {
    TDisplayState state;
    // This test comes before any list is indexed: value3[2] and value3[3] below need at least four
    // lines.
    if (code != TReadCode::complete) {
        // The literal is split because a C right after \xB0 would be read as another hex digit of
        // the escape.
        state.temperaturetext = "0 \xC2\xB0"
                                "C";
        state.humiditytext = "0 %";
        for (std::size_t i = 0; i < lampcount; ++i)
            state.lampcolours[i] = inactivecolour(lamprows[i].family);
        state.outputcolours.fill(clBlack);
        state.titletext = title;
        state.messagetext = code == TReadCode::failed
                                ? message(message03)
                                : message(message06) + "\n" + message(message07);
        return state;
    }
    state.temperaturetext = readmeasurement(value3[2], 100,
                                            " \xC2\xB0"
                                            "C",
                                            "0 \xC2\xB0"
                                            "C");
    state.humiditytext = readmeasurement(value3[3], 101, " %", "0 %");
    const TDeviceStatus status = decodestatus(value0, value1, value3, value4);
    for (std::size_t i = 0; i < lampcount; ++i) {
        const TLampRow &row = lamprows[i];
        state.lampcolours[i] =
            status.flag(row.flag) ? activecolour(row.family) : inactivecolour(row.family);
    }
    for (std::size_t i = 0; i < state.outputcolours.size(); ++i)
        state.outputcolours[i] = outputcolour(status.modes[i]);
    state.paneltexts = {status.status1, status.status2,
                        message(status.phase == TPhase::hyphae ? message04 : message05)};
    state.titletext = std::string(title).append(" | ").append(status.title);
    return state;
}
