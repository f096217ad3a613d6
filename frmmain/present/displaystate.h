#pragma once

#include "common/colours.h"
#include "common/linelist.h"
#include "device/read.h"
#include "frmmain/present/lamptable.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Everything one read puts on the window.
struct TDisplayState {
    std::string temperaturetext;                  // Label3
    std::string humiditytext;                     // Label4
    bool measured = false;                        // the two texts show a reading, not its absence
    std::array<TColour, lampcount> lampcolours{}; // Shape3 .. Shape17
    std::array<bool, lampcount> lampactive{};     // what each lamp's colour shows
    std::array<std::optional<TColour>, outputcount>
        outputcolours; // Label13 .. Label16; none keeps the colour
    // The modes the output colours show; none after a read that did not
    // complete, unknown for a word the device should not send.
    std::array<std::optional<TOutputMode>, outputcount> outputmodes;
    std::array<std::string, 3> paneltexts; // StatusBar1 panels 0 .. 2
    std::string titletext;
    std::optional<std::string> messagetext; // shown last, after every control is set
};

// The message for a read that did not complete (message03, or message06 and
// message07 on two lines), in English for the reports or as the window
// shows it; empty for a complete read.
enum class TTextLanguage : std::uint8_t { english, translated };
std::string failuretext(TReadCode code, TTextLanguage language);

// The success state after a complete read (lists that passed the line-count
// test), the reset state with its message after the others.
TDisplayState makedisplaystate(TReadCode code, const TLineList &value0, const TLineList &value1,
                               const TLineList &value2, const TLineList &value3,
                               const TLineList &value4);

// The reset state without a message: the window before its first read and
// after a read called off.
TDisplayState noreadingstate();

// The device's part of a title text: what follows its first " | " ("Room 7"
// of "DA7DAruz v0.3 | Room 7"); empty when there is none.
std::string_view devicetitle(std::string_view titletext);
