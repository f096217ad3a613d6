#pragma once

// What the parts of a decoded status mean to the programs that report them:
// each flag's machine key and group, the words of the output modes and the
// units of the readings. The window and the reports both take them from here.

#include "device/status.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

enum class TFlagGroup : std::uint8_t { input, error, output, statuslight };

struct TFlagMeaning {
    TFlag flag;
    std::string_view key; // the JSON key and the metrics label value
    TFlagGroup group;
};

// Indexed by flag: entry i is the flag whose value is i.
inline constexpr std::array<TFlagMeaning, flagcount> flagmeanings{{
    {TFlag::manualcontrol, "manual_control", TFlagGroup::input},
    {TFlag::overcurrentprotection, "overcurrent_protection", TFlagGroup::input},
    {TFlag::waterpressure, "water_pressure", TFlagGroup::input},
    {TFlag::doorwindowopen, "door_window_open", TFlagGroup::input},
    {TFlag::heating, "heating", TFlagGroup::output},
    {TFlag::lighting, "lighting", TFlagGroup::output},
    {TFlag::ventilating, "ventilating", TFlagGroup::output},
    {TFlag::humidifying, "humidifying", TFlagGroup::output},
    {TFlag::badtemperature, "bad_temperature", TFlagGroup::error},
    {TFlag::switchingboxprotection, "switching_box_protection", TFlagGroup::error},
    {TFlag::lowwaterpressure, "low_water_pressure", TFlagGroup::error},
    {TFlag::badhumidity, "bad_humidity", TFlagGroup::error},
    {TFlag::green, "green", TFlagGroup::statuslight},
    {TFlag::yellow, "yellow", TFlagGroup::statuslight},
    {TFlag::red, "red", TFlagGroup::statuslight},
}};

constexpr bool indexedbyflag() {
    for (std::size_t i = 0; i < flagmeanings.size(); ++i)
        if (static_cast<std::size_t>(flagmeanings[i].flag) != i)
            return false;
    return true;
}
static_assert(indexedbyflag(), "flagmeanings lists the flags in the order of TFlag");

constexpr const TFlagMeaning &meaningof(TFlag flag) {
    return flagmeanings[static_cast<std::size_t>(flag)];
}

constexpr bool outputsareoutputs() {
    for (const TFlag flag : outputflags)
        if (meaningof(flag).group != TFlagGroup::output)
            return false;
    return true;
}
static_assert(outputsareoutputs(), "every flag of outputflags is an output");

// The word of a mode: what value4 says for it, and "unknown" for none.
constexpr std::string_view modeword(TOutputMode mode) {
    switch (mode) {
    case TOutputMode::off:
        return "off";
    case TOutputMode::on:
        return "on";
    case TOutputMode::neutral:
        return "neutral";
    case TOutputMode::unknown:
        break;
    }
    return "unknown";
}
inline constexpr std::array<TOutputMode, 4> outputmodes{TOutputMode::off, TOutputMode::on,
                                                        TOutputMode::neutral, TOutputMode::unknown};

// The units of the readings.
inline constexpr std::string_view temperatureunit = "\xC2\xB0"
                                                    "C";
inline constexpr std::string_view humidityunit = "%";
