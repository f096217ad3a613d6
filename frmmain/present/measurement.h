#pragma once

#include <string>
#include <string_view>

// A reading of the device as the window shows it: the nearest whole number
// followed by the unit when it lies in 0 <= n < limit, else the text for
// out of range. The number format is fixed and never the locale's.
std::string readmeasurement(std::string_view line, int limit, std::string_view unit,
                            std::string_view outofrange);

// The line as a number: a NUL ends the text, bytes up to 0x20 are trimmed,
// and anything that is not [+-]digits[.digits][(e|E)[+-]digits] reads as 0.
// The result is the nearest 32-bit float, infinite beyond its range.
float measurementvalue(std::string_view line);

// The two readings as the window and the reports show them: the temperature
// below 100 degrees, the humidity below 101 %, each "0 UNIT" out of range.
std::string temperaturetext(std::string_view line);
std::string humiditytext(std::string_view line);

// What the readouts show when there is no reading (before the first read,
// after one that did not complete or was called off): a dash for the number
// with the unit kept, which nobody takes for a measured 0.
std::string noreadingtemperaturetext();
std::string noreadinghumiditytext();
