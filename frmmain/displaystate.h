#pragma once

#include "common/colours.h"
#include "common/linelist.h"
#include "device/httpclient.h"
#include "device/replies.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

inline constexpr std::size_t lampcount = 15;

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

// A lamp: the line of value3 it shows and its colours.
struct TLamp {
    std::size_t line;
    TColour active;
    TColour inactive;
};

// Shape3 .. Shape17 in order.
extern const std::array<TLamp, lampcount> lamptable;

// 2 when a list is shorter than its minimum (value0 tested first), else 0.
std::uint8_t linecountcode(const TReplies &replies);

// The read: the five requests with URL and UID cut to short texts, then, only
// after they all succeeded, the line-count test. Gives 0, 1 or 2.
std::uint8_t readresult(std::string_view url, std::string_view uid, TReplies &replies,
                        int waitms = defaultwaitms);

// The success state for code 0 (lists that passed the line-count test),
// the reset state with its message for 1 and 2.
TDisplayState makedisplaystate(std::uint8_t code, const TLineList &value0, const TLineList &value1,
                               const TLineList &value2, const TLineList &value3,
                               const TLineList &value4);
