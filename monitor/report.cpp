/*
 * Renders readouts in three forms: jsonreport as an object, textreport as lines for people, and
 * metricsreport as Prometheus text. The first two take one readout, the last takes them all at
 * once, since a metric family covers every device. All three branch on whether a readout has a
 * status and then walk shared tables of flags or lamps. The groupreports table ties each flag
 * group to its JSON section and its gauge.
 */
#include "monitor/report.h"

#include "common/messages.h"
#include "device/statusmeaning.h"
#include "frmmain/lamptable.h"
#include "monitor/optionvalues.h"
#include "monitor/safetext.h"

#include <prometheus/counter.h>
#include <prometheus/gauge.h>
#include <prometheus/registry.h>
#include <prometheus/text_serializer.h>

#include <cmath>
#include <ctime>

namespace {

// How each group of flags is reported: its JSON object, and its gauge with
// the label that carries the flag's key.
struct TGroupReport {
    TFlagGroup group;
    const char *section;
    const char *metric;
    const char *label;
    const char *help;
};
// A row's position is the number of its group, which indexof relies on; a new group needs its row
// at the same place as in TFlagGroup.
constexpr TGroupReport groupreports[] = {
    {TFlagGroup::input, "inputs", "tq7v_input_active", "input", "1 when the input is active"},
    {TFlagGroup::error, "errors", "tq7v_error_active", "error", "1 when the error lamp is on"},
    {TFlagGroup::output, "outputs", "tq7v_output_active", "output", "1 when the output is on"},
    {TFlagGroup::statuslight, "status_lights", "tq7v_status_light_active", "light",
     "1 when the status light is on"},
};

// Evaluated by the compiler, so a misplaced row stops the build instead of putting flags under
// another group's name.
constexpr bool indexedbygroup() {
    for (std::size_t i = 0; i < std::size(groupreports); ++i)
        if (static_cast<std::size_t>(groupreports[i].group) != i)
            return false;
    return std::size(groupreports) == 4;
}
static_assert(indexedbygroup(), "groupreports lists every group in the order of TFlagGroup");

constexpr std::size_t indexof(TFlagGroup group) {
    return static_cast<std::size_t>(group);
}

// gmtime_r fills a local tm, so calls on several threads do not share a buffer. The result has
// whole seconds: the epoch itself gives "1970-01-01T00:00:00Z", 20 characters.
std::string utctime(std::chrono::system_clock::time_point when) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
    std::tm parts{};
    gmtime_r(&seconds, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return text;
}

// JSON has no NaN or infinity, so those become null just like a missing value.
nlohmann::ordered_json number(const std::optional<double> &value) {
    return value && std::isfinite(*value) ? nlohmann::ordered_json(*value)
                                          : nlohmann::ordered_json();
}

// These words are also the label values that metricsreport compares against; with a word changed
// here alone, that phase would match neither series.
std::string phaseword(const TDeviceStatus &status) {
    return status.phase == TPhase::hyphae ? "hyphae" : "mushroom";
}

// A device text as a label value: valid UTF-8 of at most 256 bytes; the
// serializer escapes what the exposition format needs.
std::string label(std::string_view text) {
    // Repaired first and cut second, because a replaced byte grows to three: 100 invalid bytes
    // become 300, and the cut at 256 falls inside a character and moves back to 255.
    return std::string(cututf8(validutf8(text), 256));
}

// The room's two ranges by their JSON keys.
std::array<std::pair<const char *, const TBounds *>, 2> roombounds(const TRoomLimits &room) {
    // The pointers lead into room, so the result must not outlive it.
    return {{{"temperature_celsius", &room.temperature},
             {"relative_humidity_percent", &room.humidity}}};
}

} // namespace

std::string_view jsonsection(TFlagGroup group) {
    return groupreports[indexof(group)].section;
}

// The keys are the same whatever the outcome; a readout without a status leaves its measured
// values null. ordered_json keeps the order of insertion, so the order of these statements is the
// order of the output.
nlohmann::ordered_json jsonreport(const TReadout &readout) {
    nlohmann::ordered_json out;
    out["device"] = validutf8(readout.device);
    out["ok"] = readout.code == TReadCode::complete;
    out["code"] = static_cast<int>(readout.code);
    out["error"] = readout.code == TReadCode::complete
                       ? nlohmann::ordered_json()
                       : nlohmann::ordered_json(errortext(readout.code));
    out["reason"] = readout.failure
                        ? nlohmann::ordered_json(std::string(reasonword(readout.failure->reason)))
                        : nlohmann::ordered_json();
    out["detail"] = readout.failure ? nlohmann::ordered_json(displaytext(readout.failure->detail))
                                    : nlohmann::ordered_json();
    out["read_at"] = utctime(readout.readat);
    out["duration_seconds"] = readout.seconds;
    // Set to null first to hold their places; assigning later fills them without moving them.
    for (const char *key : {"temperature_celsius", "relative_humidity_percent", "phase", "inputs",
                            "errors", "outputs", "status_lights", "status_texts", "title"})
        out[key] = nullptr;
    // Written ahead of the early return, as the limits do not depend on a successful read.
    for (const auto &[key, bounds] : roombounds(readout.room))
        out["limits"][key] = {{"min", number(bounds->min)}, {"max", number(bounds->max)}};
    if (!readout.status)
        return out;
    const TDeviceStatus &status = *readout.status;
    out["temperature_celsius"] = number(status.temperature);
    out["relative_humidity_percent"] = number(status.humidity);
    out["phase"] = phaseword(status);
    for (const TFlagMeaning &meaning : flagmeanings) {
        // Indexing a null value with a key turns it into an object, so the null set above becomes
        // the section at its first flag.
        auto &section = out[std::string(jsonsection(meaning.group))][std::string(meaning.key)];
        const bool active = status.flag(meaning.flag);
        // Outputs carry a mode besides their state and become objects, for example {"active":
        // true, "mode": null} when the mode is unknown; the other groups are plain booleans.
        if (meaning.group != TFlagGroup::output) {
            section = active;
            continue;
        }
        const TOutputMode mode = status.mode(meaning.flag);
        section = {{"active", active},
                   {"mode", mode == TOutputMode::unknown
                                ? nlohmann::ordered_json()
                                : nlohmann::ordered_json(std::string(modeword(mode)))}};
    }
    // What shows these texts (a dashboard, Home Assistant) gets no control
    // characters.
    out["status_texts"] = {displaytext(status.status1), displaytext(status.status2)};
    out["title"] = displaytext(status.title);
    return out;
}

std::string textreport(const TReadout &readout) {
    if (!readout.status)
        return printabletext(failureline(readout)) + "\n";
    const TDeviceStatus &status = *readout.status;
    std::string text = "Temperature: " + readout.temperaturetext + "\n" +
                       "Relative humidity: " + readout.humiditytext + "\n";
    const auto limitline = [&text](const char *what, const std::optional<double> &value,
                                   std::string_view unit) {
        if (value)
            text.append(what)
                .append(": ")
                .append(shortestnumber(*value))
                .append(" ")
                .append(unit)
                .append("\n");
    };
    limitline("Temperature minimum", readout.room.temperature.min, temperatureunit);
    limitline("Temperature maximum", readout.room.temperature.max, temperatureunit);
    limitline("Relative humidity minimum", readout.room.humidity.min, humidityunit);
    limitline("Relative humidity maximum", readout.room.humidity.max, humidityunit);
    for (const TLampRow &row : lamprows)
        text.append(row.text)
            .append(": ")
            .append(status.flag(row.flag) ? "on" : "off")
            .append("\n");
    // The outputs' rows, top to bottom, name the four modes.
    for (const TLampRow &row : lamprows)
        if (meaningof(row.flag).group == TFlagGroup::output)
            text.append(row.text)
                .append(" mode: ")
                .append(modeword(status.mode(row.flag)))
                .append("\n");
    // Both lines carry the same label; only their order tells status1 from status2.
    text += "Status: " + printabletext(status.status1) + "\n";
    text += "Status: " + printabletext(status.status2) + "\n";
    text +=
        "Phase: " + std::string(status.phase == TPhase::hyphae ? message04.text : message05.text) +
        "\n";
    text += "Title: " + printabletext(status.title) + "\n";
    return text;
}

// The registry lives for one call, so a device that is gone leaves no series behind, and counters
// start from zero and take their whole total in one Increment.
std::string metricsreport(const std::vector<TReadout> &readouts, const TFailureCounts &counts) {
    prometheus::Registry registry;
    const auto gauge = [&registry](const std::string &name, const std::string &help) -> auto & {
        return prometheus::BuildGauge().Name(name).Help(help).Register(registry);
    };
    auto &up = gauge("tq7v_up", "1 when the controller could be read");
    auto &duration =
        gauge("tq7v_read_duration_seconds", "How long the read of the controller took");
    auto &complete = gauge("tq7v_reply_complete",
                           "1 when every reply had its lines, 0 when one came back short");
    auto &temperature = gauge("tq7v_temperature_celsius", "The temperature the controller reports");
    auto &humidity =
        gauge("tq7v_relative_humidity_percent", "The relative humidity the controller reports");
    std::vector<prometheus::Family<prometheus::Gauge> *> flaggauges;
    for (const TGroupReport &report : groupreports)
        flaggauges.push_back(&gauge(report.metric, report.help));
    auto &mode = gauge("tq7v_output_mode", "The mode of the output: 1 for the current one");
    auto &phase = gauge("tq7v_phase", "The growing phase: 1 for the current one");
    auto &info = gauge("tq7v_device_info", "The controller's title");
    auto &temperaturelimit =
        gauge("tq7v_temperature_limit_celsius", "The temperature the room should stay within");
    auto &humiditylimit = gauge("tq7v_relative_humidity_limit_percent",
                                "The relative humidity the room should stay within");
    auto &failures = prometheus::BuildCounter()
                         .Name("tq7v_read_failures_total")
                         .Help("Reads of the controller that failed, by reason")
                         .Register(registry);
    for (const TReadout &readout : readouts) {
        const std::string device = label(readout.device);
        // A short reply still counts as up: it gives tq7v_up 1, tq7v_reply_complete 0 and no
        // measured values.
        up.Add({{"device", device}}).Set(readout.code == TReadCode::failed ? 0 : 1);
        // Ahead of the check for a failed read, so the limits stay in the metrics while a
        // controller is away. An unset bound gets no series.
        for (const auto &[family, bounds] :
             {std::pair{&temperaturelimit, &readout.room.temperature},
              std::pair{&humiditylimit, &readout.room.humidity}})
            for (const auto &[bound, value] :
                 {std::pair{"min", bounds->min}, std::pair{"max", bounds->max}})
                if (value)
                    family->Add({{"device", device}, {"bound", bound}}).Set(*value);
        // With a running count for the device its totals are used; without one, this read's own
        // failure counts as 1 and the other reasons as 0. Each reason gets a series even at zero,
        // so a first failure shows as a rise from 0.
        const auto counted = counts.find(readout.device);
        for (const TReason reason : allreasons) {
            const auto index = static_cast<std::size_t>(reason);
            const double times =
                counted != counts.end()
                    ? static_cast<double>(counted->second[index])
                    : (readout.failure && readout.failure->reason == reason ? 1.0 : 0.0);
            failures.Add({{"device", device}, {"reason", std::string(reasonword(reason))}})
                .Increment(times);
        }
        duration.Add({{"device", device}}).Set(readout.seconds);
        if (readout.code == TReadCode::failed)
            continue;
        complete.Add({{"device", device}}).Set(readout.status ? 1 : 0);
        if (!readout.status)
            continue;
        const TDeviceStatus &status = *readout.status;
        // A value that is missing or not finite gets no sample, where the JSON report writes null.
        if (status.temperature && std::isfinite(*status.temperature))
            temperature.Add({{"device", device}}).Set(*status.temperature);
        if (status.humidity && std::isfinite(*status.humidity))
            humidity.Add({{"device", device}}).Set(*status.humidity);
        for (const TFlagMeaning &meaning : flagmeanings) {
            const std::size_t group = indexof(meaning.group);
            const std::string key(meaning.key);
            flaggauges[group]
                ->Add({{"device", device}, {groupreports[group].label, key}})
                .Set(status.flag(meaning.flag));
            if (meaning.group != TFlagGroup::output)
                continue;
            // One series per mode, 1 for the current one and 0 for the others, so a change of mode
            // shows as the old series falling to 0.
            for (const TOutputMode each : outputmodes)
                mode.Add({{"device", device},
                          {"output", key},
                          {"mode", std::string(modeword(each))}})
                    .Set(status.mode(meaning.flag) == each);
        }
        for (const char *word : {"hyphae", "mushroom"})
            phase.Add({{"device", device}, {"phase", word}}).Set(phaseword(status) == word);
        // The value is a constant 1; the title travels as a label, since a sample can only be a
        // number.
        info.Add({{"device", device}, {"title", label(status.title)}}).Set(1);
    }
    return prometheus::TextSerializer().Serialize(registry.Collect());
}
