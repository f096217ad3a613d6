#pragma once

#include "common/colours.h"
#include "common/linelist.h"
#include "device/read.h"
#include "frmmain/lamptable.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Everything one read puts on the window.
struct TDisplayState {
    std::string temperaturetext;                  // Label3
    std::string humiditytext;                     // Label4
    std::array<TColour, lampcount> lampcolours{}; // Shape3 .. Shape17
    std::array<std::optional<TColour>, 4>
        outputcolours;                     // Label13 .. Label16; none keeps the colour
    std::array<std::string, 3> paneltexts; // StatusBar1 panels 0 .. 2
    std::string titletext;
    std::optional<std::string> messagetext; // shown last, after every control is set
};

// The success state after a complete read (lists that passed the line-count
// test), the reset state with its message after the others.
TDisplayState makedisplaystate(TReadCode code, const TLineList &value0, const TLineList &value1,
                               const TLineList &value2, const TLineList &value3,
                               const TLineList &value4);
