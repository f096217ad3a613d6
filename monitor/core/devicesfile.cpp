/*
 * Turns the INI text of a devices file into a checked list of devices, or into one error for the
 * first thing found wrong. parsedevices() validates each section before adding its device;
 * readdevicesfile() reads the file, passes the text on and looks at the file's permissions, and
 * the overload with a log turns error and warning into log lines. A caller must look at error
 * first: when it is set, devices is empty.
 */
#include "monitor/core/devicesfile.h"

#include "common/ascii.h"
#include "common/files.h"
#include "settings/inifile.h"

#include <algorithm>
#include <charconv>
#include <sys/stat.h>

namespace {

constexpr std::size_t deviceslimit = 1u << 20;

TDevicesFile failure(const std::string &file, std::size_t line, const std::string &what) {
    std::string text = file;
    if (line > 0)
        text.append(":").append(std::to_string(line));
    TDevicesFile result;
    result.error = text.append(": ").append(what);
    return result;
}

// A decimal number: an optional sign, digits, and a "." with digits.
std::optional<double> decimal(std::string_view text) {
    // The form is checked by hand because from_chars() alone would also take exponents, "inf" and
    // "nan", and would stop without complaint at trailing text. So "-3.5" and "+21" pass, while
    // "1e3", "5." and ".5" are refused.
    std::string_view digits = text;
    if (!digits.empty() && (digits[0] == '-' || digits[0] == '+'))
        digits.remove_prefix(1);
    const auto point = digits.find('.');
    const auto isdigits = [](std::string_view part) {
        return !part.empty() && part.find_first_not_of("0123456789") == std::string_view::npos;
    };
    // Without a point the first part is the whole of digits. "1.2.3" splits at its first point
    // into "1" and "2.3", and the second part fails.
    if (!isdigits(digits.substr(0, point)) ||
        (point != std::string_view::npos && !isdigits(digits.substr(point + 1))))
        return std::nullopt;
    double value = 0;
    // from_chars() takes a leading minus but no plus, so a plus is stepped over. Reading text[0]
    // is allowed because an empty text has already failed the digit test.
    const char *begin = text.data() + (text[0] == '+' ? 1 : 0);
    std::from_chars(begin, text.data() + text.size(), value);
    return value;
}

// The limit a key names, or nothing for another key.
std::optional<double> *limitof(TRoomLimits &limits, std::string_view key) {
    // The pointer leads into the caller's limits, so parsedevices() can both see whether a limit
    // is already set and store the new one through it.
    if (key == "temperature_min")
        return &limits.temperature.min;
    if (key == "temperature_max")
        return &limits.temperature.max;
    if (key == "humidity_min")
        return &limits.humidity.min;
    if (key == "humidity_max")
        return &limits.humidity.max;
    return nullptr;
}

} // namespace

bool gooddevicename(std::string_view name) {
    // The ranges are spelled out so that the answer does not depend on the locale; bytes outside
    // ASCII are refused, and so is the empty name.
    return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '_' || c == '-' || c == '.';
    });
}

TDevicesFile parsedevices(std::string_view text, const std::string &file) {
    const TIniFile ini = parseini(text);
    TDevicesFile result;
    for (const TIniSection &section : ini.sections) {
        if (!gooddevicename(section.name))
            return failure(file, section.line,
                           "bad device name \"" + section.name +
                               "\" (letters, digits, _, - and . only)");
        // "Hall" after "hall" is refused here, although the names differ for the exact comparison
        // used elsewhere.
        for (const TDevice &known : result.devices)
            if (sameignoringcase(known.name, section.name))
                return failure(file, section.line,
                               "device \"" + section.name + "\" is also named \"" + known.name +
                                   "\"");
        TDevice device{section.name, {}, {}, {}};
        // Separate flags, because an empty value is not a missing key: "uid=" sets hasuid and
        // leaves device.uid empty, which is allowed.
        bool hasurl = false, hasuid = false;
        for (std::size_t i = 0; i < section.size(); ++i) {
            const TIniEntry entry = section.entry(i);
            if (entry.comment)
                continue;
            // A null pointer means the key is no limit, and the entry goes on to the test for url
            // and uid.
            if (std::optional<double> *limit = limitof(device.limits, entry.name)) {
                if (*limit)
                    return failure(file, entry.line, std::string(entry.name) + " given twice");
                *limit = decimal(entry.value);
                if (!*limit)
                    return failure(file, entry.line,
                                   std::string(entry.name) + ": \"" + std::string(entry.value) +
                                       "\" is no decimal number");
                continue;
            }
            bool *seen = entry.name == "url" ? &hasurl : entry.name == "uid" ? &hasuid : nullptr;
            if (!seen)
                return failure(file, entry.line,
                               entry.name.empty()
                                   ? std::string("a line without a key")
                                   : "unknown key \"" + std::string(entry.name) + "\"");
            if (*seen)
                return failure(file, entry.line, std::string(entry.name) + " given twice");
            *seen = true;
            (entry.name == "url" ? device.url : device.uid) = entry.value;
        }
        if (!hasurl || device.url.empty())
            return failure(file, section.line, "device \"" + section.name + "\" has no url");
        // Only a pair with both ends set is compared, and equal ends pass: 18 and 25 are fine, 25
        // and 18 are refused, a minimum alone is accepted.
        for (const auto &[bounds, what] : {std::pair{&device.limits.temperature, "temperature"},
                                           std::pair{&device.limits.humidity, "humidity"}})
            if (bounds->min && bounds->max && *bounds->min > *bounds->max)
                return failure(file, section.line,
                               std::string(what) + "_min is above " + what + "_max");
        // A forgotten UID would read as the empty one without a word.
        if (!hasuid)
            return failure(file, section.line,
                           "device \"" + section.name + "\" has no uid= (an empty uid= for none)");
        // Tested before the device is added, so exactly maxdevices fit and the next section is the
        // error.
        if (result.devices.size() == maxdevices)
            return failure(file, section.line,
                           "more than " + std::to_string(maxdevices) + " devices");
        result.devices.push_back(std::move(device));
    }
    if (result.devices.empty())
        return failure(file, 0, "no devices");
    return result;
}

TDevicesFile readdevicesfile(const std::string &path) {
    const auto text = readwhole(path, deviceslimit);
    struct stat status {};
    if (!text || stat(path.c_str(), &status) != 0)
        return failure(path, 0, "cannot be read (a regular file of at most 1 MiB is needed)");
    TDevicesFile result = parsedevices(*text, path);
    // The mask 077 covers the permission bits of group and others: mode 0600 leaves 0 and no
    // warning, 0640 leaves 040 and warns. The devices are still returned.
    if ((status.st_mode & 077) != 0)
        result.warning = path + ": others than its owner may read it, and it holds UIDs";
    return result;
}

std::optional<std::vector<TDevice>> readdevicesfile(const std::string &path, TLog &log) {
    TDevicesFile file = readdevicesfile(path);
    if (file.error) {
        log.write(TLevel::error, {{"msg", *file.error}});
        return std::nullopt;
    }
    if (file.warning)
        log.write(TLevel::warn, {{"msg", *file.warning}});
    // The move is written out because a member of a local variable is not moved by itself on
    // return; without it the whole list would be copied.
    return std::move(file.devices);
}
