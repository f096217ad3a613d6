#include "frmmain/measurement.h"

#include "device/number.h"

#include <charconv>
#include <cmath>
#include <limits>

float measurementvalue(std::string_view line) {
    const auto number = parsedevicenumber(line);
    if (!number)
        return 0.0f;
    if (number->zero())
        return number->negative ? -0.0f : 0.0f;
    const std::string plain = number->plain();
    float value = 0.0f;
    const auto [end, error] = std::from_chars(plain.data(), plain.data() + plain.size(), value);
    (void)end;
    if (error == std::errc::result_out_of_range)
        value = number->magnitude() > 0 ? std::numeric_limits<float>::infinity() : 0.0f;
    return number->negative ? -value : value;
}

std::string readmeasurement(std::string_view line, int limit, std::string_view unit,
                            std::string_view outofrange) {
    // Ties go to the even neighbour in the default rounding mode.
    const float whole = std::nearbyint(measurementvalue(line));
    // Negated so that a NaN would fail too, and infinities never reach the cast to int. With a
    // limit of 100, 99.5 rounds to 100 and is out.
    if (!(whole >= 0.0f && whole < static_cast<float>(limit)))
        return std::string(outofrange);
    return std::to_string(static_cast<int>(whole)).append(unit);
}
