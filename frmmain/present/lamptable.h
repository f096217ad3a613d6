#pragma once

#include "common/colours.h"
#include "device/status.h"

#include <array>
#include <cstddef>

// The colours of a lamp: a family has a bright colour when the lamp is
// active and a dark one when not.
enum class TFamily : std::uint8_t { green, red, yellow };
TColour activecolour(TFamily family);
TColour inactivecolour(TFamily family);

inline constexpr std::size_t lampcount = 15;
inline constexpr std::size_t groupcount = 4; // Inputs, Errors, Outputs, Status

// One lamp row of the window: the flag it shows, its colours, where it
// stands and its label.
struct TLampRow {
    TFlag flag; // shown from value3 line flagline(flag)
    TFamily family;
    std::size_t group; // 0 Inputs, 1 Errors, 2 Outputs, 3 Status
    std::size_t row;   // from the top of its group
    // The text of the row, by its name for the translator: the label's
    // caption, and in Status, which has no labels, the lamp's own name.
    const char *name;
    const char *text;
    TColour start; // before the first read
};

// The fifteen rows in the order of their lamps, Shape3 to Shape17, which is
// also the order in which they are created.
extern const std::array<TLampRow, lampcount> lamprows;
