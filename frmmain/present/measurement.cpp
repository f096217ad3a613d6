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

} // namespace

std::string temperaturetext(std::string_view line) {
    return readmeasurement(line, temperaturelimit, afterablank(temperatureunit),
                           notemperaturetext());
}

std::string humiditytext(std::string_view line) {
    return readmeasurement(line, humiditylimit, afterablank(humidityunit), nohumiditytext());
}

std::string notemperaturetext() {
    return std::string("0").append(afterablank(temperatureunit));
}

std::string nohumiditytext() {
    return std::string("0").append(afterablank(humidityunit));
}
