#pragma once

#include "device/replies.h"

#include <array>
#include <cstddef>
#include <optional>
#include <string>

// The flags of value3, in the order of its lines 5 to 19.
enum class TFlag : std::uint8_t {
    manualcontrol, // inputs
    overcurrentprotection,
    waterpressure,
    doorwindowopen,
    heating, // outputs
    lighting,
    ventilating,
    humidifying,
    badtemperature, // errors
    switchingboxprotection,
    lowwaterpressure,
    badhumidity,
    green, // status lights
    yellow,
    red,
};
inline constexpr std::size_t flagcount = 15;

// The line of value3 that holds the flag.
constexpr std::size_t flagline(TFlag flag) {
    return 5 + static_cast<std::size_t>(flag);
}

// The outputs whose modes value4 gives, in the order of its lines 0 to 3.
inline constexpr std::size_t outputcount = 4;
inline constexpr std::array<TFlag, outputcount> outputflags{TFlag::heating, TFlag::lighting,
                                                            TFlag::ventilating, TFlag::humidifying};

enum class TOutputMode : std::uint8_t { off, on, neutral, unknown };
enum class TPhase : std::uint8_t { hyphae, mushroom };

// What a device reports, line by line decoded once: which line is which
// text, number, flag or mode.
struct TDeviceStatus {
    std::string status1; // value0 lines 0 and 1, joined by one blank
    std::string status2; // value3 lines 0 and 1, joined by one blank
    std::string title;   // value1 line 3
    // value3 lines 2 and 3: nothing when the line is no number or lies
    // outside the range of a double; neither rounded nor limited.
    std::optional<double> temperature, humidity;
    TPhase phase = TPhase::mushroom;              // value3 line 4, "H" for hyphae
    std::array<bool, flagcount> flags{};          // active when the line is exactly "1"
    std::array<TOutputMode, outputcount> modes{}; // value4 lines, as outputflags

    bool flag(TFlag which) const { return flags[static_cast<std::size_t>(which)]; }
    // The mode of one of outputflags; unknown for any other flag.
    TOutputMode mode(TFlag output) const {
        for (std::size_t i = 0; i < outputcount; ++i)
            if (outputflags[i] == output)
                return modes[i];
        return TOutputMode::unknown;
    }
};

// The two halves of a status text joined by one blank.
std::string joinedstatus(std::string_view first, std::string_view second);

// A number line as a double: the device's number format, nothing else.
std::optional<double> statusnumber(std::string_view line);

// The output mode a word of value4 names, compared byte for byte.
TOutputMode outputmode(std::string_view word);

// Decodes replies whose lists hold at least their minimum lines.
TDeviceStatus decodestatus(const TLineList &value0, const TLineList &value1,
                           const TLineList &value3, const TLineList &value4);
inline TDeviceStatus decodestatus(const TReplies &replies) {
    return decodestatus(replies.value0, replies.value1, replies.value3, replies.value4);
}
