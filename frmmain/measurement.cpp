#include "frmmain/measurement.h"

#include "common/ascii.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace {

bool isdigit(char c) {
    return c >= '0' && c <= '9';
}

struct TNumber {
    bool negative = false;
    std::string_view integral, fraction; // the digits around the point
    bool negativeexponent = false;
    std::string_view exponent; // its digits, empty for none
};

bool parsenumber(std::string_view text, TNumber &number) {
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
        return false;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        if (++i == text.size())
            return false; // a bare exponent mark
        if (text[i] == '+' || text[i] == '-')
            number.negativeexponent = text[i++] == '-';
        const std::size_t expstart = i;
        while (i < text.size() && isdigit(text[i]))
            ++i;
        number.exponent = text.substr(expstart, i - expstart);
        // A mark with only its sign is the exponent 0.
        if (number.exponent.empty() && i < text.size())
            return false;
    }
    return i == text.size();
}

// Where the first significant digit stands, as a power of ten; only needed
// to tell an overflow from an underflow, so a rough exponent will do.
long long magnitude(const TNumber &number) {
    long long exponent = 0;
    for (char c : number.exponent)
        exponent = std::min<long long>(exponent * 10 + (c - '0'), 1'000'000'000);
    if (number.negativeexponent)
        exponent = -exponent;
    const auto first = number.integral.find_first_not_of('0');
    if (first != std::string_view::npos)
        return exponent + static_cast<long long>(number.integral.size() - first);
    const auto fractionfirst = number.fraction.find_first_not_of('0');
    return exponent - static_cast<long long>(fractionfirst);
}

} // namespace

float measurementvalue(std::string_view line) {
    const std::string_view text = trimcontrols(line.substr(0, line.find('\0')));
    TNumber number;
    if (text.size() >= 256 || !parsenumber(text, number))
        return 0.0f;
    if (number.integral.find_first_not_of('0') == std::string_view::npos &&
        number.fraction.find_first_not_of('0') == std::string_view::npos)
        return number.negative ? -0.0f : 0.0f;

    std::string plain(number.integral);
    if (!number.fraction.empty())
        plain.append(".").append(number.fraction);
    if (!number.exponent.empty())
        plain.append(number.negativeexponent ? "e-" : "e").append(number.exponent);
    float value = 0.0f;
    const auto [end, error] = std::from_chars(plain.data(), plain.data() + plain.size(), value);
    (void)end;
    if (error == std::errc::result_out_of_range)
        value = magnitude(number) > 0 ? std::numeric_limits<float>::infinity() : 0.0f;
    return number.negative ? -value : value;
}

std::string readmeasurement(std::string_view line, int limit, std::string_view unit,
                            std::string_view outofrange) {
    // Ties go to the even neighbour in the default rounding mode.
    const float whole = std::nearbyint(measurementvalue(line));
    if (!(whole >= 0.0f && whole < static_cast<float>(limit)))
        return std::string(outofrange);
    return std::to_string(static_cast<int>(whole)).append(unit);
}
