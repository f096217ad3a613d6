#pragma once

#include "device/readengine.h"
#include "monitor/devicesfile.h"
#include "monitor/readout.h"

#include <future>
#include <map>
#include <mutex>
#include <string>
#include <vector>

// Reads the devices of a devices file for scrapes: every device at once,
// each with its own bound, and never one device twice at the same moment: a
// scrape that finds a read of its device under way waits for that one and
// shares its result.
class TScraper {
public:
    // Each device is always read on the same one of the engine's loops.
    TScraper(std::vector<TDevice> devices, int waitms, std::size_t loops = defaultreadloops())
        : devices(std::move(devices)), waitms(waitms), engine(loops) {}

    const std::vector<TDevice> &all() const { return devices; }
    const TDevice *find(std::string_view name) const;

    // Reads the devices given, each bounded by the seconds given; a device
    // whose read is not done by then counts as not read.
    std::vector<TReadout> scrape(const std::vector<const TDevice *> &which, double bound);

    // How often each device's reads failed so far, by reason.
    TFailureCounts failurecounts();

private:
    std::shared_future<TReadout> start(const TDevice &device, double bound);

    std::vector<TDevice> devices;
    int waitms;
    std::mutex lock;
    std::map<std::string, std::shared_future<TReadout>> running;
    TFailureCounts failures;
    TReadEngine engine; // last: its loops end before the rest goes
};

// How long a scrape may take: the smaller of the timeout and what Prometheus
// allows (its scrape timeout header less half a second), at least 0.1 s.
double scrapebound(double timeout, const std::string &header);
