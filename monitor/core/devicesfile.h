#pragma once

#include "monitor/core/log.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The range a reading should stay in, where a room gives one.
struct TBounds {
    std::optional<double> min, max;
    bool operator==(const TBounds &) const = default;
};
struct TRoomLimits {
    TBounds temperature, humidity; // in degrees Celsius and percent
    bool operator==(const TRoomLimits &) const = default;
};

// One controller of a devices file.
struct TDevice {
    std::string name; // letters, digits, "_", "-" and "."
    std::string url;
    std::string uid;
    TRoomLimits limits = {};
    bool operator==(const TDevice &) const = default;
};

struct TDevicesFile {
    std::vector<TDevice> devices;
    std::optional<std::string> error;   // "FILE:LINE: what", or "FILE: what"
    std::optional<std::string> warning; // the file may be read by others
};

// Whether the name will do for a device: letters, digits, "_", "-" and ".".
bool gooddevicename(std::string_view name);

// The most devices a devices file holds: ten thousand rooms is more than any
// house has, and each needs a socket of a reader while it is read.
inline constexpr std::size_t maxdevices = 10000;

// The devices of an INI text: a section per device, with url= and uid=
// (both needed, the UID may be empty) and the limits temperature_min=,
// temperature_max=, humidity_min= and humidity_max= (decimal numbers with "."
// as the point). A bad name, a missing url or uid, a key given twice, an
// unknown key, a bad number, a minimum above its maximum, two names that
// differ only in letter case or more than maxdevices devices are errors
// naming the file and line.
TDevicesFile parsedevices(std::string_view text, const std::string &file);

// The same from a file, read by the settings rules: a regular file of at most
// 1 MiB. It holds UIDs, so a file that others may read gives a warning.
TDevicesFile readdevicesfile(const std::string &path);
// The same for a service: the devices, the warning logged; nothing, with
// the error logged, when the file will not do.
std::optional<std::vector<TDevice>> readdevicesfile(const std::string &path, TLog &log);
