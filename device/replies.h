#pragma once

#include "common/linelist.h"

#include <array>
#include <cstddef>

// The five replies of the device, one list of lines each; value<i> holds the
// reply to request i.
struct TReplies {
    TLineList value0, value1, value2, value3, value4;

    static constexpr std::size_t count = 5;
    TLineList &list(std::size_t i) { return this->*members[i]; }
    const TLineList &list(std::size_t i) const { return this->*members[i]; }

private:
    static constexpr std::array<TLineList TReplies::*, count> members{
        &TReplies::value0, &TReplies::value1, &TReplies::value2, &TReplies::value3,
        &TReplies::value4};
};

// The fewest lines a reply of a device that speaks our protocol has, by list.
inline constexpr std::array<std::size_t, TReplies::count> minimumlines{2, 4, 12, 20, 4};
