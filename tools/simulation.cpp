#include "tools/simulation.h"

#include <algorithm>
#include <cstdio>

namespace {

std::string onedecimal(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", value);
    return text;
}

} // namespace

TSimulation::TSimulation(std::uint32_t seed) : random(seed) {
    flags[0] = true;  // manual control
    flags[4] = true;  // heating
    flags[12] = true; // green status light
    modes = {1, 0, 1, 2};
}

void TSimulation::step() {
    std::uniform_real_distribution<double> drift(-0.4, 0.4);
    std::uniform_real_distribution<double> chance(0.0, 1.0);
    temperature = std::clamp(temperature + drift(random), 16.0, 28.0);
    humidity = std::clamp(humidity + 2 * drift(random), 70.0, 98.0);
    for (bool &flag : flags)
        if (chance(random) < 0.05)
            flag = !flag;
    for (int &mode : modes)
        if (chance(random) < 0.05)
            mode = static_cast<int>(random() % 3);
    if (chance(random) < 0.02)
        hyphae = !hyphae;
}

std::string TSimulation::reply(int value) {
    static const char *const modewords[] = {"off", "on", "neutral"};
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
        for (int i = 0; i < (shortreplies ? 11 : 12); ++i)
            body += std::to_string(i * 10) + "\n";
        break;
    case 3:
        body = "Climate\nok\n" + onedecimal(temperature) + "\n" + onedecimal(humidity) +
               "\n" + (hyphae ? "H" : "M") + "\n";
        for (bool flag : flags)
            body += flag ? "1\n" : "0\n";
        break;
    case 4:
        for (int mode : modes)
            body += std::string(modewords[mode]) + "\n";
        break;
    }
    return body;
}
