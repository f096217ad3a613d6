/*
 * Decodes a device's reply lists into one TDeviceStatus by fixed line positions, without checking
 * the lists' lengths itself. Odd text is no failure: an unreadable number becomes nothing, and a
 * phase other than "H" becomes mushroom.
 */
#include "device/status.h"

#include "device/number.h"
#include "device/statusmeaning.h"

std::string joinedstatus(std::string_view first, std::string_view second) {
    std::string text(first);
    text.append(" ").append(second);
    return text;
}

std::optional<double> statusnumber(std::string_view line) {
    const auto number = parsedevicenumber(line);
    return number ? number->value<double>() : std::nullopt;
}

TOutputMode outputmode(std::string_view word) {
    // The match is exact, so "ON" ends up as unknown, just as the word "unknown" does.
    for (const TOutputMode mode : outputmodes)
        if (word == modeword(mode))
            return mode;
    return TOutputMode::unknown;
}

TDeviceStatus decodestatus(const TLineList &value0, const TLineList &value1,
                           const TLineList &value3, const TLineList &value4) {
    TDeviceStatus status;
    status.status1 = joinedstatus(value0[0], value0[1]);
    status.status2 = joinedstatus(value3[0], value3[1]);
    status.title = value1[3];
    status.temperature = statusnumber(value3[2]);
    status.humidity = statusnumber(value3[3]);
    status.phase = value3[4] == "H" ? TPhase::hyphae : TPhase::mushroom;
    for (std::size_t i = 0; i < flagcount; ++i)
        status.flags[i] = value3[flagline(static_cast<TFlag>(i))] == "1";
    for (std::size_t i = 0; i < status.modes.size(); ++i)
        status.modes[i] = outputmode(value4[i]);
    return status;
}
