/*
 * The code plays a device in memory: set changes its readings, flags and modes by name, and reply
 * writes them out as numbered text bodies. The state is kept apart from the shown copies that
 * replies 3 and 4 print. Only reply 0 advances the simulation and refreshes those copies, so a
 * flag or mode that was set appears after the next reply 0, while a reading or the phase appears
 * in the next reply 3.
 */
#include "tools/simulation.h"

#include "device/statusmeaning.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

namespace {

// The position is the stored mode number, used by both set and reply, so the constructor's {1, 0,
// 1, 2} reads on, off, on, neutral.
const char *const modewords[] = {"off", "on", "neutral"};

std::string onedecimal(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", value);
    return text;
}

// The whole text must be a number: "21.5x" fails because parsing stops before its end. from_chars
// also accepts "inf" and "nan", which the isfinite test turns away.
std::optional<double> number(std::string_view text) {
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() ||
        !std::isfinite(value))
        return std::nullopt;
    return value;
}

} // namespace

TSimulation::TSimulation(std::uint32_t seed) : random(seed) {
    flags[0] = true;  // manual control
    flags[4] = true;  // heating
    flags[12] = true; // green status light
    modes = {1, 0, 1, 2};
    shownflags = flags;
    shownmodes = modes;
}

// The readings drift; one read in fifty shows one flag or mode changed, for
// that read only, so that nothing the rules wait a minute for comes of it.
void TSimulation::step() {
    // Copying first undoes a change shown for the previous read only. It comes before the steady
    // test, so values that were set show up even when nothing drifts.
    shownflags = flags;
    shownmodes = modes;
    if (steady)
        return;
    std::uniform_real_distribution<double> drift(-0.4, 0.4);
    std::uniform_real_distribution<double> chance(0.0, 1.0);
    // A missing reading stays missing. The clamp also pulls in values from set: a temperature of
    // 40 becomes 28 at the next step, unless steady is on.
    if (temperature)
        temperature = std::clamp(*temperature + drift(random), 16.0, 28.0);
    if (humidity)
        humidity = std::clamp(*humidity + 2 * drift(random), 70.0, 98.0);
    if (chance(random) < 0.02) {
        // One number picks from flags and modes together: those below the flag count are flags,
        // the rest count on into the modes. A drawn mode may equal the old one.
        const std::size_t which = random() % (shownflags.size() + shownmodes.size());
        if (which < shownflags.size())
            shownflags[which] = !shownflags[which];
        else
            shownmodes[which - shownflags.size()] = static_cast<int>(random() % 3);
    }
}

// Returns nothing on success and otherwise a message for the user, with the state left as it was.
std::optional<std::string> TSimulation::set(std::string_view name, std::string_view value) {
    // Built by appending: GCC 12 warns wrongly of an overlap in "\"" + name.
    std::string named = "\"";
    named.append(name).append("\"");
    if (name == "temperature" || name == "humidity") {
        // "missing" does not parse, so read is empty, which is just what clears the reading below.
        const auto read = number(value);
        if (!read && value != "missing")
            return named + " takes a number or missing, not \"" + std::string(value) + "\"";
        (name == "temperature" ? temperature : humidity) = read;
        return std::nullopt;
    }
    if (name == "phase") {
        if (value != "hyphae" && value != "mushroom")
            return named + " takes hyphae or mushroom";
        hyphae = value == "hyphae";
        return std::nullopt;
    }
    for (const TFlagMeaning &meaning : flagmeanings) {
        const std::string key(meaning.key);
        if (name == key) {
            if (value != "0" && value != "1")
                return named + " takes 0 or 1";
            flags[static_cast<std::size_t>(meaning.flag)] = value == "1";
            return std::nullopt;
        }
        // An output's place in outputflags is also its index in modes, so the two must keep the
        // same order.
        for (std::size_t output = 0; output < outputflags.size(); ++output)
            if (outputflags[output] == meaning.flag && name == key + "_mode") {
                const auto word = std::find(std::begin(modewords), std::end(modewords), value);
                if (word == std::end(modewords))
                    return named + " takes off, on or neutral";
                modes[output] = static_cast<int>(word - std::begin(modewords));
                return std::nullopt;
            }
    }
    return std::string("no such name: ").append(named);
}

// A value outside 0 to 4 gives an empty body.
std::string TSimulation::reply(int value) {
    std::string body;
    switch (value) {
    case 0:
        step();
        body = "Sim\nonline\n";
        break;
    case 1:
        body = "tq7vsim\n0.6\nsimulated\nDemo growing room\n";
        break;
    case 2:
        // The lines run from 0 to 110 in tens, or end at 100 when shortreplies is set.
        for (int i = 0; i < (shortreplies ? 11 : 12); ++i)
            body += std::to_string(i * 10) + "\n";
        break;
    case 3:
        // A missing reading still gets its line, left empty, so the lines after it keep their
        // places.
        body = "Climate\nok\n" + (temperature ? onedecimal(*temperature) : "") + "\n" +
               (humidity ? onedecimal(*humidity) : "") + "\n" + (hyphae ? "H" : "M") + "\n";
        for (bool flag : shownflags)
            body += flag ? "1\n" : "0\n";
        break;
    case 4:
        for (int mode : shownmodes)
            body += std::string(modewords[mode]) + "\n";
        break;
    }
    return body;
}
