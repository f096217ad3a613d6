#include "frmmain/displaystate.h"

#include "common/messages.h"
#include "frmmain/measurement.h"

namespace {

constexpr std::string_view title = "DA7DAruz v0.3";

constexpr TLamp greenlamp(std::size_t line) {
    return {line, clLime, clGreen};
}
constexpr TLamp redlamp(std::size_t line) {
    return {line, clRed, clMaroon};
}
constexpr TLamp yellowlamp(std::size_t line) {
    return {line, clYellow, clOlive};
}

std::optional<TColour> outputcolour(std::string_view mode) {
    if (mode == "off")
        return clRed;
    if (mode == "on")
        return clGreen;
    if (mode == "neutral")
        return clBlack;
    return std::nullopt;
}

// Two halves of a status text, joined by one blank.
std::string joined(std::string_view first, std::string_view second) {
    std::string text(first);
    text.append(" ").append(second);
    return text;
}

} // namespace

const std::array<TLamp, lampcount> lamptable{
    greenlamp(5),  greenlamp(6),   greenlamp(7),   greenlamp(8),   // inputs
    redlamp(13),   redlamp(14),    redlamp(15),    redlamp(16),    // errors
    yellowlamp(9), yellowlamp(10), yellowlamp(11), yellowlamp(12), // outputs
    redlamp(19),   yellowlamp(18), greenlamp(17),                  // status, red on top
};

TDisplayState makedisplaystate(TReadCode code, const TLineList &value0, const TLineList &value1,
                               const TLineList & /*value2*/, const TLineList &value3,
                               const TLineList &value4) {
    TDisplayState state;
    if (code != TReadCode::complete) {
        state.temperaturetext = "0 \xC2\xB0"
                                "C";
        state.humiditytext = "0 %";
        for (std::size_t i = 0; i < lampcount; ++i)
            state.lampcolours[i] = lamptable[i].inactive;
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
    for (std::size_t i = 0; i < lampcount; ++i)
        state.lampcolours[i] =
            value3[lamptable[i].line] == "1" ? lamptable[i].active : lamptable[i].inactive;
    for (std::size_t i = 0; i < state.outputcolours.size(); ++i)
        state.outputcolours[i] = outputcolour(value4[i]);
    state.paneltexts = {joined(value0[0], value0[1]), joined(value3[0], value3[1]),
                        message(value3[4] == "H" ? message04 : message05)};
    state.titletext = std::string(title).append(" | ").append(value1[3]);
    return state;
}
