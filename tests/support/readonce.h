#pragma once

#include "device/readloop.h"
#include "monitor/core/readout.h"

// One read of a controller on the calling thread, outside any scraper: the
// exporter's read of a device and its readout, and nothing else.
inline TReadout readonce(std::string device, std::string_view url, std::string_view uid,
                         TReadBudget budget, std::optional<double> seconds = std::nullopt) {
    const TReadStart start = beginread(std::move(device), url, uid, budget, seconds);
    TReadLoop loop(true);
    TReadout readout;
    loop.fetch(start.addresses, start.limits,
               [&](TFetchResult fetched) { readout = readoutof(start, std::move(fetched)); });
    loop.runall();
    return readout;
}
