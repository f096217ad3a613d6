#pragma once

#include <charconv>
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

    // The nearest value of the type, or nothing beyond its range; a number
    // too small for it is 0, with the number's sign.
    template <typename Value> std::optional<Value> value() const {
        if (zero())
            return negative ? -Value(0) : Value(0);
        const std::string digits = plain();
        Value result = 0;
        const auto [end, error] =
            std::from_chars(digits.data(), digits.data() + digits.size(), result);
        (void)end;
        if (error == std::errc::result_out_of_range) {
            if (magnitude() > 0)
                return std::nullopt;
            result = 0;
        }
        return negative ? -result : result;
    }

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
