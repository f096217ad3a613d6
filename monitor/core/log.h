#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The exporter's log on standard error, one line an event, in logfmt
//   ts=2026-12-24T08:00:00.123Z level=warn device=room-a msg="read failed"
// or as JSON objects with the same keys in the same order.
enum class TLevel { debug, info, warn, error };
enum class TLogFormat { logfmt, json };

std::optional<TLevel> levelnamed(std::string_view name);
std::optional<TLogFormat> logformatnamed(std::string_view name);

class TLog {
public:
    using TFields = std::vector<std::pair<std::string, std::string>>;

    void setlevel(TLevel level) { least = level; }
    void setformat(TLogFormat format) { shape = format; }
    bool shows(TLevel level) const { return level >= least; }
    // From any thread; nothing below the level.
    void write(TLevel level, const TFields &fields);
    // Lines that could not be written (a full disk, a closed descriptor).
    std::uint64_t writeerrors() const { return failed.load(); }

private:
    std::mutex lock;
    std::atomic<std::uint64_t> failed = 0;
    TLevel least = TLevel::info;
    TLogFormat shape = TLogFormat::logfmt;
};

// One line as the format writes it, without the newline.
std::string logline(TLogFormat format, std::string_view timestamp, TLevel level,
                    const TLog::TFields &fields);
