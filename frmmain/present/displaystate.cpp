/*
 * Turns the outcome of one read into the texts, colours and modes the window shows, without
 * touching a control. A complete read takes its measurements straight from value3, and its lamps,
 * outputs and panel texts from what decodestatus returns. An incomplete one starts from
 * noreadingstate and adds a message. Nothing is kept between calls.
 */
#include "frmmain/present/displaystate.h"

#include "common/messages.h"
#include "common/readorder.h"
#include "common/version.h"
#include "frmmain/present/measurement.h"

namespace {

constexpr std::string_view title = programtitle;
constexpr std::string_view separator = " | ";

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

std::string failuretext(TReadCode code, TTextLanguage language) {
    const auto text = [language](const TMessage &which) {
        return language == TTextLanguage::translated ? message(which) : std::string(which.text);
    };
    switch (code) {
    case TReadCode::complete:
        return {};
    case TReadCode::failed:
        return text(message03);
    case TReadCode::tooshort:
        break;
    }
    return text(message06) + "\n" + text(message07);
}

TDisplayState makedisplaystate(TReadCode code, const TLineList &value0, const TLineList &value1,
                               const TLineList & /*value2*/, const TLineList &value3,
                               const TLineList &value4) {
    // An incomplete read must leave here: the code below takes value3[2] and value3[3] on the
    // strength of the line-count test that a complete read has passed.
    if (code != TReadCode::complete) {
        TDisplayState state = noreadingstate();
        state.messagetext = failuretext(code, TTextLanguage::translated);
        return state;
    }
    TDisplayState state;
    state.measured = true;
    state.temperaturetext = temperaturetext(value3[2]);
    state.humiditytext = humiditytext(value3[3]);
    const TDeviceStatus status = decodestatus(value0, value1, value3, value4);
    for (std::size_t i = 0; i < lampcount; ++i) {
        const TLampRow &row = lamprows[i];
        // Flag and colours come from the same row. With the heating flag set, the yellow family
        // gives clYellow; with it clear, clOlive.
        state.lampactive[i] = status.flag(row.flag);
        state.lampcolours[i] =
            state.lampactive[i] ? activecolour(row.family) : inactivecolour(row.family);
    }
    for (std::size_t i = 0; i < outputcount; ++i) {
        state.outputmodes[i] = status.modes[i];
        state.outputcolours[i] = outputcolour(status.modes[i]);
    }
    // The device's texts as they are sent, but none read in another order
    // than written.
    state.paneltexts = {inwrittenorder(status.status1), inwrittenorder(status.status2),
                        message(status.phase == TPhase::hyphae ? message04 : message05)};
    // devicetitle cuts at the first separator, so the program title must not contain " | " itself,
    // while the device's title may.
    state.titletext = std::string(title).append(separator).append(inwrittenorder(status.title));
    return state;
}

TDisplayState noreadingstate() {
    TDisplayState state;
    state.temperaturetext = noreadingtemperaturetext();
    state.humiditytext = noreadinghumiditytext();
    for (std::size_t i = 0; i < lampcount; ++i)
        state.lampcolours[i] = inactivecolour(lamprows[i].family);
    // Black is set outright because an empty colour would leave the label as the read before had
    // it. The modes stay empty, which tells this state from one with unknown words.
    state.outputcolours.fill(clBlack);
    state.titletext = title;
    return state;
}

std::string_view devicetitle(std::string_view titletext) {
    const auto at = titletext.find(separator);
    // Without the test for npos, adding 3 would wrap round to 2 and return part of a title that
    // has no separator.
    return at == std::string_view::npos ? std::string_view()
                                        : titletext.substr(at + separator.size());
}
