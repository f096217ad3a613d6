/*
 * Names eight packed colours and splits such a value into separate red, green and blue numbers.
 */
#pragma once

#include <cstdint>

// Colours are kept as 0x00BBGGRR, red in the low byte.
using TColour = std::uint32_t;

inline constexpr TColour clBlack = 0x000000;
inline constexpr TColour clMaroon = 0x000080;
inline constexpr TColour clGreen = 0x008000;
inline constexpr TColour clOlive = 0x008080;
inline constexpr TColour clRed = 0x0000FF;
inline constexpr TColour clLime = 0x00FF00;
inline constexpr TColour clYellow = 0x00FFFF;
inline constexpr TColour clAqua = 0xFFFF00;

struct TRgb {
    int red;
    int green;
    int blue;
    bool operator==(const TRgb &) const = default;
};

// Masking keeps each channel within 0 to 255 and ignores the top byte: clOlive, 0x008080, gives
// red 128, green 128, blue 0.
inline constexpr TRgb colourtorgb(TColour colour) {
    return {static_cast<int>(colour & 0xFF), static_cast<int>((colour >> 8) & 0xFF),
            static_cast<int>((colour >> 16) & 0xFF)};
}
