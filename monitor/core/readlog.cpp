/*
 * Compares each readout with the last known state of its device, to log a change louder than a
 * repeat. The state is a failure's reason word, or empty for a good read; it is updated under the
 * lock, and the line is written after the lock is let go.
 */
#include "monitor/core/readlog.h"

#include "common/optionvalues.h"

void TReadLog::read(const TReadout &readout) {
    const std::string state =
        readout.failure ? std::string(reasonword(readout.failure->reason)) : "";
    bool changed = false;
    {
        const std::lock_guard<std::mutex> guard(lock);
        // Looked up before the operator[] below, which would add the device and hide that this is
        // its first read.
        const auto found = states.find(readout.device);
        // A device read well at its first read is no news.
        changed = found == states.end() ? !state.empty() : found->second.reason != state;
        TState &now = states[readout.device];
        // A new reason does not restart the run: timeout at 08:00 and refused at 08:05 leave since
        // at 08:00.
        if (state.empty())
            now.since.reset();
        else if (!now.since)
            now.since = readout.readat;
        now.reason = state;
    }
    const TLevel level = !changed ? TLevel::debug : state.empty() ? TLevel::info : TLevel::warn;
    if (!log.shows(level))
        return;
    TLog::TFields fields = {{"device", readout.device}};
    if (readout.failure) {
        fields.emplace_back("msg", "read failed");
        fields.emplace_back("reason", state);
        fields.emplace_back("detail", readout.failure->detail);
    } else {
        fields.emplace_back("msg", changed ? "read again" : "read");
    }
    fields.emplace_back("seconds", shortestnumber(readout.seconds));
    log.write(level, fields);
}

std::optional<std::chrono::system_clock::time_point>
TReadLog::failingsince(const std::string &device) {
    const std::lock_guard<std::mutex> guard(lock);
    const auto found = states.find(device);
    return found == states.end() ? std::nullopt : found->second.since;
}
