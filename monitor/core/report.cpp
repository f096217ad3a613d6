/*
 * Renders readouts as a JSON object, as plain text and as metric families. The presence of a
 * readout's status decides what is shown: without it the JSON keeps its keys with null values, the
 * text shrinks to the failure line, and the metrics leave out the samples that need it. One table,
 * groupreports, drives the flag groups in both JSON and metrics. Texts from a device are cleaned
 * on their way into each format, since it may send any bytes.
 */
#include "monitor/core/report.h"

#include "common/messages.h"
#include "common/optionvalues.h"
#include "device/statusmeaning.h"
#include "frmmain/present/lamptable.h"
#include "monitor/core/exposition.h"
#include "monitor/core/jsonwriter.h"
#include "monitor/core/safetext.h"
#include "monitor/core/utctime.h"

#include <cmath>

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
// A row's place must equal the number of its group, as jsonsection() indexes by it. The reports
// walk the rows in this order, so it is also the order of the JSON sections and of the flag
// families.
constexpr TGroupReport groupreports[] = {
    {TFlagGroup::input, "inputs", "tq7v_input_active", "input", "1 when the input is active"},
    {TFlagGroup::error, "errors", "tq7v_error_active", "error", "1 when the error lamp is on"},
    {TFlagGroup::output, "outputs", "tq7v_output_active", "output", "1 when the output is on"},
    {TFlagGroup::statuslight, "status_lights", "tq7v_status_light_active", "light",
     "1 when the status light is on"},
};

// Checked at compile time: two rows swapped, or a row added or dropped, stops the build. A new
// group needs its row here and the 4 below raised.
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

// Shared by the JSON and the phase metric so that both use the same words; a phase other than
// hyphae counts as mushroom.
std::string phaseword(const TDeviceStatus &status) {
    return status.phase == TPhase::hyphae ? "hyphae" : "mushroom";
}

// A device text as a label value: display-safe UTF-8 of at most 256 bytes,
// escaped.
std::string label(std::string_view text) {
    // Cleaning comes first, then the cut, then the escaping. Cut after escaping, a text could end
    // in the middle of an escape, and the 256 bytes would count the backslashes too.
    const std::string shown = displaytext(text);
    return TExposition::labelvalue(cututf8(shown, 256));
}

using TMetric = TExposition::TFamily;

// The room's two ranges by their JSON keys.
std::array<std::pair<const char *, const TBounds *>, 2> roombounds(const TRoomLimits &room) {
    // The pairs point into room, so it must outlive the array; a temporary would leave them
    // dangling.
    return {{{"temperature_celsius", &room.temperature},
             {"relative_humidity_percent", &room.humidity}}};
}

} // namespace

// The member pointer selects the reading, so temperature and humidity share these checks. No
// status, no value, and a value that is NaN or infinite all come out as nothing, and the caller
// has a single case to skip.
std::optional<double> carriedreading(const TReadout &readout,
                                     std::optional<double> TDeviceStatus::*which) {
    if (!readout.status)
        return std::nullopt;
    const std::optional<double> &value = *readout.status.*which;
    return value && std::isfinite(*value) ? value : std::nullopt;
}

std::string_view jsonsection(TFlagGroup group) {
    return groupreports[indexof(group)].section;
}

// Writes the same top-level keys in the same order for a good and a failed read, with null for
// what is not known, so that a reader need not test whether a key exists. The writer expects valid
// UTF-8, hence validutf8() on the device's name, which may come from outside.
std::string jsontext(const TReadout &readout) {
    TJsonWriter out;
    out.open();
    out.key("device").text(validutf8(readout.device));
    out.key("ok").boolean(readout.code == TReadCode::complete);
    out.key("code").integer(static_cast<int>(readout.code));
    if (readout.code == TReadCode::complete)
        out.key("error").null();
    else
        out.key("error").text(errortext(readout.code));
    if (readout.failure) {
        out.key("reason").text(reasonword(readout.failure->reason));
        out.key("detail").text(printabletext(readout.failure->detail));
    } else {
        out.key("reason").null().key("detail").null();
    }
    out.key("read_at").text(utctime(readout.readat));
    out.key("duration_seconds").number(readout.seconds);
    // A null pointer stands for a read without a status, and the sections below test it.
    const TDeviceStatus *status = readout.status ? &*readout.status : nullptr;
    if (status) {
        out.key("temperature_celsius").number(status->temperature);
        out.key("relative_humidity_percent").number(status->humidity);
        out.key("phase").text(phaseword(*status));
    } else {
        for (const char *key : {"temperature_celsius", "relative_humidity_percent", "phase"})
            out.key(key).null();
    }
    for (const TGroupReport &report : groupreports) {
        out.key(report.section);
        // Null for the whole section and not an object of false flags: a failed read does not say
        // that the lamps are off.
        if (!status) {
            out.null();
            continue;
        }
        out.open();
        for (const TFlagMeaning &meaning : flagmeanings) {
            // flagmeanings holds the flags of all groups, so each section goes through the full
            // table and keeps its own.
            if (meaning.group != report.group)
                continue;
            const bool active = status->flag(meaning.flag);
            out.key(meaning.key);
            // An input, error or status light is a plain boolean. An output is an object, since it
            // has a mode besides its state: for one that is on with an unknown mode,
            // {"active":true,"mode":null}.
            if (meaning.group != TFlagGroup::output) {
                out.boolean(active);
                continue;
            }
            const TOutputMode mode = status->mode(meaning.flag);
            out.open().key("active").boolean(active).key("mode");
            if (mode == TOutputMode::unknown)
                out.null();
            else
                out.text(modeword(mode));
            out.close();
        }
        out.close();
    }
    // What shows these texts (a dashboard, Home Assistant) gets no control
    // characters, and no more of them than a screen shows: a state stays a
    // few kilobytes whatever a device sends.
    if (status) {
        out.key("status_texts")
            .openarray()
            .text(printabletext(status->status1))
            .text(printabletext(status->status2))
            .closearray();
        out.key("title").text(printabletext(status->title));
    } else {
        out.key("status_texts").null();
        out.key("title").null();
    }
    out.key("limits").open();
    // A limit that is not set is written as null: a range with only a maximum of 25 gives
    // {"min":null,"max":25.0}. The limits come with the readout and not from the device, so a
    // failed read has them too.
    for (const auto &[key, bounds] : roombounds(readout.room))
        out.key(key).open().key("min").number(bounds->min).key("max").number(bounds->max).close();
    out.close();
    // take() moves the string out, so the writer is done with after this.
    return out.close().take();
}

nlohmann::ordered_json jsonreport(const TReadout &readout) {
    // Parsed back from jsontext() so that the layout is defined in one place; the ordered type
    // keeps the keys as they were written.
    return nlohmann::ordered_json::parse(jsontext(readout));
}

std::string textreport(const TReadout &readout) {
    // Without a status the report is this one line, with no limits or lamps after it.
    if (!readout.status)
        return printabletext(failureline(readout)) + "\n";
    const TDeviceStatus &status = *readout.status;
    std::string text = "Temperature: " + readout.temperaturetext + "\n" +
                       "Relative humidity: " + readout.humiditytext + "\n";
    // Prints a line for a limit that is set and nothing for one that is not, so a room without
    // limits adds no lines.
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
    // Every lamp row is printed here by its state; the outputs among them come again below with
    // their modes.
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
    text += "Status: " + printabletext(status.status1) + "\n";
    text += "Status: " + printabletext(status.status2) + "\n";
    // The phase is named by the message texts, not by phaseword(), whose words are for the JSON
    // and the metrics.
    text +=
        "Phase: " + std::string(status.phase == TPhase::hyphae ? message04.text : message05.text) +
        "\n";
    text += "Title: " + printabletext(status.title) + "\n";
    return text;
}

// Goes family by family and, within one, device by device, because the samples of a family have to
// stand together under its header. The readouts give the order of the devices throughout.
std::string metricsreport(const std::vector<TReadout> &readouts, const TFailureCounts &counts) {
    std::string text;
    // An estimate that spares reallocations, not a limit: ten devices reserve 2048 + 10 * 3072 =
    // 32768 bytes, and a longer report still grows.
    text.reserve(2048 + readouts.size() * 3072);
    // Writes into text, which must therefore outlive it and is returned at the end.
    TExposition out(text);
    // The escaped names are made once and used in every family; entry i belongs to readouts[i].
    std::vector<std::string> devices;
    devices.reserve(readouts.size());
    for (const TReadout &readout : readouts)
        devices.push_back(label(readout.device));
    // A family, then its samples of every device.
    const auto each = [&](const TMetric &family, const auto &write) {
        // The header is written even when no device has a sample, so the set of families does not
        // depend on how the reads went.
        out.family(family);
        for (std::size_t i = 0; i < readouts.size(); ++i)
            write(family.name, readouts[i], devices[i]);
    };
    each({"tq7v_up", "gauge", "1 when the controller could be read"},
         [&](auto name, const TReadout &readout, const std::string &device) {
             // A short reply counts as up, since the controller did answer: complete and too short
             // give 1, failed gives 0.
             out.sample(name, {{"device", device}}, readout.code == TReadCode::failed ? 0 : 1);
         });
    each({"tq7v_read_duration_seconds", "gauge", "How long the read of the controller took"},
         [&](auto name, const TReadout &readout, const std::string &device) {
             out.sample(name, {{"device", device}}, readout.seconds);
         });
    each({"tq7v_lookup_duration_seconds", "gauge",
          "How long the read waited for the controller's name to be looked up"},
         [&](auto name, const TReadout &readout, const std::string &device) {
             out.sample(name, {{"device", device}}, readout.lookupseconds);
         });
    each({"tq7v_reply_complete", "gauge",
          "1 when every reply had its lines, 0 when one came back short"},
         [&](auto name, const TReadout &readout, const std::string &device) {
             // Tells apart the two cases that count as up: 1 for a complete read, 0 for a short
             // one. A failed read has no sample, as there was no set of replies to judge.
             if (readout.code != TReadCode::failed)
                 out.sample(name, {{"device", device}}, readout.status ? 1 : 0);
         });
    for (const auto &[family, reading] :
         {std::pair{TMetric{"tq7v_temperature_celsius", "gauge",
                            "The temperature the controller reports"},
                    &TDeviceStatus::temperature},
          std::pair{TMetric{"tq7v_relative_humidity_percent", "gauge",
                            "The relative humidity the controller reports"},
                    &TDeviceStatus::humidity}})
        each(family, [&](auto name, const TReadout &readout, const std::string &device) {
            // A reading that is missing or not finite leaves a gap; a 0 would pass for a measured
            // value.
            if (const auto value = carriedreading(readout, reading))
                out.sample(name, {{"device", device}}, *value);
        });
    for (const TGroupReport &report : groupreports)
        each({report.metric, "gauge", report.help},
             [&](auto name, const TReadout &readout, const std::string &device) {
                 // After a failed or short read the flags have no samples at all, so an alarm lamp
                 // is not shown as off when its state is unknown.
                 if (!readout.status)
                     return;
                 for (const TFlagMeaning &meaning : flagmeanings)
                     if (meaning.group == report.group)
                         out.sample(name, {{"device", device}, {report.label, meaning.key}},
                                    readout.status->flag(meaning.flag));
             });
    each({"tq7v_output_mode", "gauge", "The mode of the output: 1 for the current one"},
         [&](auto name, const TReadout &readout, const std::string &device) {
             if (!readout.status)
                 return;
             // Each output gets one sample per entry of outputmodes, with 1 on the mode that
             // matches and 0 on the others. If its mode is not in that list, all of them are 0.
             for (const TFlagMeaning &meaning : flagmeanings)
                 if (meaning.group == TFlagGroup::output)
                     for (const TOutputMode mode : outputmodes)
                         out.sample(name,
                                    {{"device", device},
                                     {"mode", modeword(mode)},
                                     {"output", meaning.key}},
                                    readout.status->mode(meaning.flag) == mode);
         });
    each({"tq7v_phase", "gauge", "The growing phase: 1 for the current one"},
         [&](auto name, const TReadout &readout, const std::string &device) {
             if (!readout.status)
                 return;
             // Both words are written, one with 1 and the other with 0, so a change of phase shows
             // in two series and neither breaks off.
             for (const char *word : {"hyphae", "mushroom"})
                 out.sample(name, {{"device", device}, {"phase", word}},
                            phaseword(*readout.status) == word);
         });
    each({"tq7v_device_info", "gauge", "The controller's title"},
         [&](auto name, const TReadout &readout, const std::string &device) {
             // The title travels in the label and the value is a constant 1; a changed title thus
             // begins a new series.
             if (readout.status)
                 out.sample(name, {{"device", device}, {"title", label(readout.status->title)}}, 1);
         });
    for (const auto &[family, range] :
         {std::pair{TMetric{"tq7v_temperature_limit_celsius", "gauge",
                            "The temperature the room should stay within"},
                    &TRoomLimits::temperature},
          std::pair{TMetric{"tq7v_relative_humidity_limit_percent", "gauge",
                            "The relative humidity the room should stay within"},
                    &TRoomLimits::humidity}})
        each(family, [&](auto name, const TReadout &readout, const std::string &device) {
            // Read from the room and not from the status, so the limits stay in the report while a
            // device cannot be read. A bound that is not set has no sample.
            const TBounds &bounds = readout.room.*range;
            for (const auto &[bound, value] :
                 {std::pair{"min", bounds.min}, std::pair{"max", bounds.max}})
                if (value)
                    out.sample(name, {{"bound", bound}, {"device", device}}, *value);
        });
    each({"tq7v_read_failures_total", "counter", "Reads of the controller that failed, by reason"},
         [&](auto name, const TReadout &readout, const std::string &device) {
             // Looked up by the device's raw name, as the counts are keyed, and not by the cleaned
             // and cut label.
             const auto counted = counts.find(readout.device);
             for (const TReason reason : allreasons) {
                 // The enum's number serves as the index, which holds because allreasons lists the
                 // reasons in the order of the enum.
                 const auto index = static_cast<std::size_t>(reason);
                 // With an entry in counts, its totals are given. Without one, this readout alone
                 // is counted: a refused read gives 1 for "refused" and 0 for the other nine
                 // reasons, and a good read gives ten zeros.
                 const double times =
                     counted != counts.end()
                         ? static_cast<double>(counted->second[index])
                         : (readout.failure && readout.failure->reason == reason ? 1.0 : 0.0);
                 out.sample(name, {{"device", device}, {"reason", reasonword(reason)}}, times);
             }
         });
    return text;
}
