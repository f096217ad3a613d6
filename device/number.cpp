/*
 * Splits a device's number text into sign, digits and exponent without converting it. value()
 * converts through plain() and asks magnitude() only when std::from_chars reports a result out of
 * range. The parts are views into the line given to parsedevicenumber, so its characters must
 * outlive the number.
 */
#include "device/number.h"

#include "common/ascii.h"

#include <algorithm>

namespace {

bool isdigit(char c) {
    return c >= '0' && c <= '9';
}

} // namespace

bool TDeviceNumber::zero() const {
    return integral.find_first_not_of('0') == std::string_view::npos &&
           fraction.find_first_not_of('0') == std::string_view::npos;
}

std::string TDeviceNumber::plain() const {
    std::string text(integral);
    if (!fraction.empty())
        text.append(".").append(fraction);
    if (!exponent.empty())
        text.append(negativeexponent ? "e-" : "e").append(exponent);
    return text;
}

// Needs a nonzero digit somewhere, which value() ensures by testing zero() first. 12e3 gives 3 + 2
// = 5, above 0 and so an overflow; 0.001 gives 0 - 2 = -2, an underflow.
long long TDeviceNumber::magnitude() const {
    long long power = 0;
    // The cap keeps a long exponent from overflowing power, yet still outweighs the fewer than 256
    // digits of a parsed number.
    for (char c : exponent)
        power = std::min<long long>(power * 10 + (c - '0'), 1'000'000'000);
    if (negativeexponent)
        power = -power;
    const auto first = integral.find_first_not_of('0');
    if (first != std::string_view::npos)
        return power + static_cast<long long>(integral.size() - first);
    const auto fractionfirst = fraction.find_first_not_of('0');
    return power - static_cast<long long>(fractionfirst);
}

std::optional<TDeviceNumber> parsedevicenumber(std::string_view line) {
    const std::string_view text = trimcontrols(line.substr(0, line.find('\0')));
    if (text.size() >= 256)
        return std::nullopt;
    TDeviceNumber number;
    std::size_t i = 0;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        number.negative = text[i++] == '-';
    const std::size_t intstart = i;
    while (i < text.size() && isdigit(text[i]))
        ++i;
    number.integral = text.substr(intstart, i - intstart);
    if (i < text.size() && text[i] == '.') {
        const std::size_t fracstart = ++i;
        while (i < text.size() && isdigit(text[i]))
            ++i;
        number.fraction = text.substr(fracstart, i - fracstart);
    }
    if (number.integral.empty() && number.fraction.empty())
        return std::nullopt;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        if (++i == text.size())
            return std::nullopt; // a bare exponent mark
        if (text[i] == '+' || text[i] == '-')
            number.negativeexponent = text[i++] == '-';
        const std::size_t expstart = i;
        while (i < text.size() && isdigit(text[i]))
            ++i;
        number.exponent = text.substr(expstart, i - expstart);
        // A sign at the very end passes: 1e+ leaves the exponent empty, plain() then drops it, and
        // the number reads as 1.
        if (number.exponent.empty() && i < text.size())
            return std::nullopt;
    }
    if (i != text.size())
        return std::nullopt;
    return number;
}
