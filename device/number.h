#pragma once

#include <optional>
#include <string>
#include <string_view>

// A number as the device writes it: [+-]digits[.digits][(e|E)[+-]digits],
// either side of the point may be empty but not both, and an exponent mark
// with only its sign is the exponent 0.
struct TDeviceNumber {
    bool negative = false;
    std::string_view integral, fraction; // the digits around the point
    bool negativeexponent = false;
    std::string_view exponent; // its digits, empty for none

    // All digits zero.
    bool zero() const;
    // The digits for std::from_chars, without the sign.
    std::string plain() const;
    // Where the first significant digit stands, as a power of ten; only
    // needed to tell an overflow from an underflow, so it is rough.
    long long magnitude() const;
};

// The number on a line of a reply: a NUL ends the text, bytes up to 0x20 are
// trimmed at both ends, and a text of 256 bytes or more is no number.
std::optional<TDeviceNumber> parsedevicenumber(std::string_view line);
