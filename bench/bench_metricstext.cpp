// The metrics text of cached readouts (50 controllers read, 10,000 read,
// 10,000 down) against a plain writer of the same lines that uses none of
// the exporter's code: std::to_chars into one reserved string. Both run
// alternately in this one process; prints the medians of each side's CPU
// time per text, the sizes and the ratio, and exits 1 past twice the floor.
#include "monitor/core/report.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

namespace {

// CPU time of the calling thread, so waits and other processes do not count. Only the difference
// of two calls on the same thread means anything.
double cpuseconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// What the floor knows of a controller.
struct TPlain {
    // The members after seconds carry data only when up is true; plains leaves them empty or zero
    // for a controller that is down.
    std::string name, title;
    bool up;
    double seconds, temperature, humidity;
    // In the order of the keys table in floortext, which turns an index into a label.
    std::array<bool, 15> flags;
    // Each is an index into the modes table of floortext. Since plains leaves them at 0, each
    // output of a controller that is up is reported as "off".
    std::array<int, 4> modes;
};

// Builds made-up readouts that vary with the index, so the numbers written differ in value and
// length: room 8 gets 21.5 + 1 = 22.5 degrees and 0.012008 seconds.
std::vector<TReadout> readouts(int count, bool up) {
    std::vector<TReadout> all;
    for (int i = 0; i < count; ++i) {
        TReadout readout;
        readout.device = "room-" + std::to_string(i);
        readout.seconds = 0.012 + i * 1e-6;
        if (up) {
            readout.code = TReadCode::complete;
            TDeviceStatus status;
            status.temperature = 21.5 + i % 7;
            status.humidity = 85.25;
            status.title = "Grow room " + std::to_string(i);
            // Sets about a third of the flags, shifted by one from room to room: room 1 has flags
            // 2, 5, 8, 11 and 14 on.
            for (std::size_t f = 0; f < status.flags.size(); ++f)
                status.flags[f] = (i + f) % 3 == 0;
            readout.status = status;
        } else {
            readout.failure = TFailure{TReason::timeout, "no answer"};
        }
        all.push_back(std::move(readout));
    }
    return all;
}

// Copies the readouts into the floor's own form ahead of the timing, so that the conversion is not
// charged to the floor.
std::vector<TPlain> plains(const std::vector<TReadout> &from) {
    std::vector<TPlain> all;
    for (const TReadout &readout : from) {
        TPlain plain{readout.device, {}, readout.status.has_value(), readout.seconds, 0, 0, {}, {}};
        if (readout.status) {
            plain.title = readout.status->title;
            // Dereferenced without a check: a readout with a status must hold a temperature and a
            // humidity, as those from readouts do.
            plain.temperature = *readout.status->temperature;
            plain.humidity = *readout.status->humidity;
            for (std::size_t f = 0; f < plain.flags.size(); ++f)
                plain.flags[f] = readout.status->flags[f];
        }
        all.push_back(plain);
    }
    return all;
}

void number(std::string &out, double value) {
    char text[32];
    out.append(text, std::to_chars(text, text + sizeof text, value).ptr);
}

// The same lines as the exporter's, family by family.
std::string floortext(const std::vector<TPlain> &devices) {
    std::string out;
    // A starting size, not a limit: 10,000 devices ask for 30,720,000 bytes at once.
    out.reserve(devices.size() * 3072);
    // Goes out once ahead of the family's samples. The text format wants a family's lines
    // together, which is why the device loop runs anew inside each family.
    const auto family = [&](const char *name, const char *type, const char *help) {
        out.append("# HELP ").append(name).append(" ").append(help).append("\n# TYPE ");
        out.append(name).append(" ").append(type).append("\n");
    };
    // Leaves the braces open, so the caller can add labels before closing them. Names go in
    // unescaped and must hold no quote, backslash or line break.
    const auto head = [&](const char *name, const TPlain &device) {
        out.append(name).append("{device=\"").append(device.name).append("\"");
    };
    // Ends the sample line. Flags and comparisons arrive converted to 1 or 0.
    const auto value = [&](double v) {
        out += ' ';
        number(out, v);
        out += '\n';
    };
    family("tq7v_up", "gauge", "1 when the controller could be read");
    // The commas run from left to right and build one line, such as tq7v_up{device="room-0"} 1.
    for (const TPlain &d : devices)
        head("tq7v_up", d), out += '}', value(d.up);
    family("tq7v_read_duration_seconds", "gauge", "How long the read of the controller took");
    for (const TPlain &d : devices)
        head("tq7v_read_duration_seconds", d), out += '}', value(d.seconds);
    // With no controller up, the families that need a status are left out, headings included. For
    // 10,000 down that leaves three families: 3 * 2 headings and 12 samples per device, 120,006
    // lines.
    const bool anyup = std::any_of(devices.begin(), devices.end(), [](auto &d) { return d.up; });
    if (anyup) {
        family("tq7v_reply_complete", "gauge", "1 when every reply had its lines");
        for (const TPlain &d : devices)
            if (d.up)
                head("tq7v_reply_complete", d), out += '}', value(1);
        family("tq7v_temperature_celsius", "gauge", "The temperature the controller reports");
        for (const TPlain &d : devices)
            if (d.up)
                head("tq7v_temperature_celsius", d), out += '}', value(d.temperature);
        family("tq7v_relative_humidity_percent", "gauge", "The relative humidity");
        for (const TPlain &d : devices)
            if (d.up)
                head("tq7v_relative_humidity_percent", d), out += '}', value(d.humidity);
        // Metric name and label name, by the group numbers that groupof uses.
        static const char *const groups[4][2] = {{"tq7v_input_active", "input"},
                                                 {"tq7v_error_active", "error"},
                                                 {"tq7v_output_active", "output"},
                                                 {"tq7v_status_light_active", "light"}};
        // The position is the flag's index in TPlain. Entries 4 to 7 also name the outputs in the
        // mode family below, so the order serves two uses.
        static const char *const keys[15] = {"manual_control",
                                             "overcurrent_protection",
                                             "water_pressure",
                                             "door_window_open",
                                             "heating",
                                             "lighting",
                                             "ventilating",
                                             "humidifying",
                                             "bad_temperature",
                                             "switching_box_protection",
                                             "low_water_pressure",
                                             "bad_humidity",
                                             "green",
                                             "yellow",
                                             "red"};
        // The group of each key: flag 4, "heating", has group 2 and so goes to tq7v_output_active
        // with the label output.
        static const int groupof[15] = {0, 0, 0, 0, 2, 2, 2, 2, 1, 1, 1, 1, 3, 3, 3};
        for (int g = 0; g < 4; ++g) {
            family(groups[g][0], "gauge", "1 when it is on");
            for (const TPlain &d : devices)
                if (d.up)
                    for (int f = 0; f < 15; ++f)
                        if (groupof[f] == g) {
                            head(groups[g][0], d);
                            out.append(",").append(groups[g][1]).append("=\"").append(keys[f]);
                            out += "\"}";
                            value(d.flags[f]);
                        }
        }
        static const char *const modes[4] = {"off", "on", "neutral", "unknown"};
        family("tq7v_output_mode", "gauge", "The mode of the output");
        for (const TPlain &d : devices)
            if (d.up)
                for (int o = 0; o < 4; ++o)
                    for (int m = 0; m < 4; ++m) {
                        head("tq7v_output_mode", d);
                        out.append(",mode=\"").append(modes[m]).append("\",output=\"");
                        out.append(keys[4 + o]).append("\"}");
                        value(d.modes[o] == m);
                    }
        // TPlain holds no phase, so the values are fixed by the first letter: 0 for hyphae and 1
        // for mushroom.
        family("tq7v_phase", "gauge", "The growing phase");
        for (const TPlain &d : devices)
            if (d.up)
                for (const char *phase : {"hyphae", "mushroom"})
                    head("tq7v_phase", d), out.append(",phase=\"").append(phase).append("\"}"),
                        value(phase[0] == 'm');
        family("tq7v_device_info", "gauge", "The controller's title");
        for (const TPlain &d : devices)
            if (d.up)
                head("tq7v_device_info", d), out.append(",title=\"").append(d.title).append("\"}"),
                    value(1);
    }
    // Index 4, "timeout", is the reason readouts gives a controller that is down; the test on r
    // below relies on that position.
    static const char *const reasons[10] = {"address", "name",      "refused", "unreachable",
                                            "timeout", "no_answer", "closed",  "http_status",
                                            "short",   "resource"};
    family("tq7v_read_failures_total", "counter", "Reads of the controller that failed");
    // Controllers that are up get their ten lines too, all 0, so this family has the same size in
    // either state.
    for (const TPlain &d : devices)
        for (int r = 0; r < 10; ++r) {
            head("tq7v_read_failures_total", d);
            out.append(",reason=\"").append(reasons[r]).append("\"}");
            value(!d.up && r == 4);
        }
    return out;
}

// Takes a copy, as it sorts. The list must not be empty. Of the 15 rounds it picks index 7, the
// true middle; an even count would give the upper of the two middle values.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Runs inside the timed span on both sides. It reads the whole text, so the result is used, and
// the printed counts show whether both wrote equally many lines.
std::size_t lines(const std::string &text) {
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

} // namespace

int main() {
    bool within = true;
    std::printf("%-22s %12s %12s %10s %10s %7s\n", "readouts", "ours ms", "floor ms", "our lines",
                "its lines", "ratio");
    for (const auto &[count, up] :
         {std::pair{50, true}, std::pair{10000, true}, std::pair{10000, false}}) {
        const std::vector<TReadout> cached = readouts(count, up);
        // Both inputs are ready before the first clock reading, so only the writing and the line
        // count are timed.
        const std::vector<TPlain> plain = plains(cached);
        // A text of 50 devices is too short to time alone, so 200 are timed together and divided:
        // 10,000 devices' worth per sample, against 20,000 in the large cases.
        const int repeats = count < 100 ? 200 : 2;
        std::vector<double> ours, floor;
        std::size_t ourlines = 0, floorlines = 0;
        // Each round times both sides in turn, so a slow change in the machine's speed falls on
        // both medians alike.
        for (int round = 0; round < 15; ++round) {
            double start = cpuseconds();
            for (int i = 0; i < repeats; ++i)
                ourlines = lines(metricsreport(cached));
            ours.push_back((cpuseconds() - start) / repeats);
            start = cpuseconds();
            for (int i = 0; i < repeats; ++i)
                floorlines = lines(floortext(plain));
            floor.push_back((cpuseconds() - start) / repeats);
        }
        const double ratio = median(ours) / median(floor);
        std::printf("%6d %-15s %12.3f %12.3f %10zu %10zu %6.2fx\n", count, up ? "read" : "down",
                    median(ours) * 1e3, median(floor) * 1e3, ourlines, floorlines, ratio);
        // One case past the bound keeps the result false, yet the remaining cases still run and
        // print. The unrounded ratio decides: 2.004 prints as 2.00x and fails.
        within = within && ratio <= 2;
    }
    return within ? 0 : 1;
}
