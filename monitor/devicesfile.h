#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// One controller of a devices file.
struct TDevice {
    std::string name; // letters, digits, "_", "-" and "."
    std::string url;
    std::string uid;
};

struct TDevicesFile {
    std::vector<TDevice> devices;
    std::optional<std::string> error;   // "FILE:LINE: what", or "FILE: what"
    std::optional<std::string> warning; // the file may be read by others
};

// The devices of an INI text: a section per device, with url= (needed) and
// uid=. A bad name, a missing url, a key given twice, an unknown key or two
// names that differ only in letter case are errors naming the file and line.
TDevicesFile parsedevices(std::string_view text, const std::string &file);

// The same from a file, read by the settings rules: a regular file of at most
// 1 MiB. It holds UIDs, so a file that others may read gives a warning.
TDevicesFile readdevicesfile(const std::string &path);
