#pragma once

#include "common/shorttext.h"

#include <array>
#include <string>

inline constexpr std::size_t urlslots = 64;

// What the program keeps between runs, and where.
struct TSettings {
    TShortText uid;
    std::array<TShortText, urlslots> urls; // slot i is stored under the key i + 1
    // The window's watch: seconds between its reads (0 when it is off) and
    // the URL it reads.
    unsigned watchinterval = 0;
    TShortText watchurl;
    TShortText userdir;
    std::string cfgfilename;
};

// The one settings record of the process, empty at start.
TSettings &settings();
