#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <string_view>

// A climate controller that is not there: the five replies of its status
// protocol, with readings that drift a little from read to read, and now
// and then a flag or an output mode that differs for a single read. Steady,
// it keeps what it was given.
class TSimulation {
public:
    explicit TSimulation(std::uint32_t seed);

    // The body of reply 0 to 4; a request for reply 0 starts a new read.
    std::string reply(int value);

    // Sets one thing by the name the JSON report gives it: "temperature"
    // and "humidity" (numbers, or "missing": the reply then has an empty
    // line where the reading goes, as a controller without its sensor), "phase" (hyphae, mushroom),
    // a flag's key (0, 1), an output's key and "_mode" (off, on, neutral). Why not, when the name
    // or value will not do.
    std::optional<std::string> set(std::string_view name, std::string_view value);

    bool shortreplies = false; // value2 one line short of its twelve
    bool steady = false;       // no drift and no passing change

private:
    void step();

    std::mt19937 random;
    std::optional<double> temperature = 22.0;
    std::optional<double> humidity = 86.0;
    bool hyphae = true;
    std::array<bool, 15> flags{}; // value3 lines 5 to 19, by flag
    std::array<int, 4> modes{};   // 0 off, 1 on, 2 neutral, by output
    // What this read shows: the flags and modes with a passing change.
    std::array<bool, 15> shownflags{};
    std::array<int, 4> shownmodes{};
};
