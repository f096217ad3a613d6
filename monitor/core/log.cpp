/*
 * Turns a level and a list of fields into one line of logfmt or JSON and puts it on standard
 * error. TLog::write() drops what is below the level before any formatting, builds the line with
 * logline(), and takes the lock for the output alone, so lines of several threads do not mix. The
 * level and format are read outside that lock, so they are to be set before other threads write.
 */
#include "monitor/core/log.h"

#include "monitor/core/utctime.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>

namespace {

// Indexed by the number of a TLevel, here and in levelnamed(), so the order must be that of the
// enum.
const char *const levelnames[] = {"debug", "info", "warn", "error"};

// A value as logfmt takes it: bare when it has no space, quote, equals
// sign or control character, else quoted with escapes.
std::string logfmtvalue(std::string_view value) {
    // An empty value is quoted too, so that it shows as key="" and not as a key with nothing after
    // it.
    bool bare = !value.empty();
    for (const char c : value)
        if (c == ' ' || c == '"' || c == '=' || c == '\\' || static_cast<unsigned char>(c) < 0x20)
            bare = false;
    if (bare)
        return std::string(value);
    std::string quoted = "\"";
    for (const char c : value) {
        switch (c) {
        case '"':
            quoted += "\\\"";
            break;
        case '\\':
            quoted += "\\\\";
            break;
        case '\n':
            quoted += "\\n";
            break;
        case '\t':
            quoted += "\\t";
            break;
        default:
            if (static_cast<unsigned char>(c) < 0x20) {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
                quoted += escaped;
            } else {
                quoted += c;
            }
        }
    }
    return quoted + "\"";
}

} // namespace

std::optional<TLevel> levelnamed(std::string_view name) {
    // The match is exact: "warn" gives TLevel::warn, "WARN" nothing.
    for (int i = 0; i < 4; ++i)
        if (name == levelnames[i])
            return static_cast<TLevel>(i);
    return std::nullopt;
}

std::optional<TLogFormat> logformatnamed(std::string_view name) {
    if (name == "logfmt")
        return TLogFormat::logfmt;
    if (name == "json")
        return TLogFormat::json;
    return std::nullopt;
}

std::string logline(TLogFormat format, std::string_view timestamp, TLevel level,
                    const TLog::TFields &fields) {
    const std::string levelname = levelnames[static_cast<int>(level)];
    if (format == TLogFormat::json) {
        // The ordered kind keeps the keys as they were added; a field named "ts" or "level" would
        // replace the value set here.
        nlohmann::ordered_json line;
        line["ts"] = timestamp;
        line["level"] = levelname;
        for (const auto &[key, value] : fields)
            line[key] = value;
        // Bytes that are not UTF-8 become the replacement character; by default dump() would throw
        // on them.
        return line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    }
    std::string line = "ts=" + std::string(timestamp) + " level=" + levelname;
    for (const auto &[key, value] : fields)
        line += " " + key + "=" + logfmtvalue(value);
    return line;
}

void TLog::write(TLevel level, const TFields &fields) {
    if (!shows(level))
        return;
    const std::string line =
        logline(shape, utctime(std::chrono::system_clock::now(), true), level, fields) + "\n";
    const std::lock_guard<std::mutex> guard(lock);
    // Counted, not logged: the log is what failed.
    if (std::fputs(line.c_str(), stderr) == EOF || std::fflush(stderr) != 0)
        ++failed;
}
