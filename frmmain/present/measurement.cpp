#include "frmmain/present/measurement.h"

#include "device/number.h"
#include "device/statusmeaning.h"

#include <cmath>
#include <limits>

float measurementvalue(std::string_view line) {
    const auto number = parsedevicenumber(line);
    if (!number)
        return 0.0f;
    // Beyond the range of a float the window sees an infinity.
    constexpr float infinity = std::numeric_limits<float>::infinity();
    return number->value<float>().value_or(number->negative ? -infinity : infinity);
}

std::string readmeasurement(std::string_view line, int limit, std::string_view unit,
                            std::string_view outofrange) {
    // Ties go to the even neighbour in the default rounding mode.
    const float whole = std::nearbyint(measurementvalue(line));
    if (!(whole >= 0.0f && whole < static_cast<float>(limit)))
        return std::string(outofrange);
    return std::to_string(static_cast<int>(whole)).append(unit);
}

namespace {

constexpr int temperaturelimit = 100;
constexpr int humiditylimit = 101;

std::string afterablank(std::string_view unit) {
    return std::string(" ").append(unit);
}

// A reading out of range shows the text of a reading of 0.
std::string outofrange(std::string_view unit) {
    return std::string("0").append(afterablank(unit));
}

// U+2013, an en dash.
constexpr std::string_view nonumber = "\xE2\x80\x93";

} // namespace

std::string temperaturetext(std::string_view line) {
    return readmeasurement(line, temperaturelimit, afterablank(temperatureunit),
                           outofrange(temperatureunit));
}

std::string humiditytext(std::string_view line) {
    return readmeasurement(line, humiditylimit, afterablank(humidityunit),
                           outofrange(humidityunit));
}

std::string noreadingtemperaturetext() {
    return std::string(nonumber).append(afterablank(temperatureunit));
}

std::string noreadinghumiditytext() {
    return std::string(nonumber).append(afterablank(humidityunit));
}
