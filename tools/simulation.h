#pragma once

#include <array>
#include <cstdint>
#include <random>
#include <string>

// A climate controller that is not there: the five replies of its status
// protocol, with readings that drift a little from read to read and flags and
// output modes that change now and then.
class TSimulation {
public:
    explicit TSimulation(std::uint32_t seed);

    // The body of reply 0 to 4; a request for reply 0 starts a new read.
    std::string reply(int value);

    bool shortreplies = false; // value2 one line short of its twelve

private:
    void step();

    std::mt19937 random;
    double temperature = 22.0;
    double humidity = 86.0;
    bool hyphae = true;
    std::array<bool, 15> flags{}; // value3 lines 5 to 19
    std::array<int, 4> modes{};   // 0 off, 1 on, 2 neutral
};
