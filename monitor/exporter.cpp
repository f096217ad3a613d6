/*
 * Starts device reads on the engine and gathers their readouts for a scrape. scrape() calls
 * start() for each device, which hands out a shared future; the engine's callback builds the
 * readout, counts a failure and fulfils the promise. lock guards running and failures, which
 * scrapes and engine callbacks both touch.
 */
#include "monitor/exporter.h"

#include "monitor/optionvalues.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>

const TDevice *TScraper::find(std::string_view name) const {
    const auto found = std::find_if(devices.begin(), devices.end(),
                                    [&](const TDevice &device) { return device.name == name; });
    // Points into devices, so it is good only as long as the scraper; null for an unknown name.
    return found == devices.end() ? nullptr : &*found;
}

std::shared_future<TReadout> TScraper::start(const TDevice &device, double bound) {
    const std::lock_guard<std::mutex> guard(lock);
    auto &current = running[device.name];
    // A name's first lookup leaves an empty future, and waiting on one is undefined, so valid()
    // comes first. A finished read is replaced by a new one.
    if (current.valid() && current.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
        return current;
    const auto promise = std::make_shared<std::promise<TReadout>>();
    current = promise->get_future().share();
    // A scrape that stops waiting leaves the read to end at its deadline.
    auto start = beginread(device.name, device.url, device.uid, waitms, bound);
    start.room = device.limits;
    const auto begun = std::make_shared<const TReadStart>(std::move(start));
    engine.fetch(
        std::hash<std::string>{}(device.name), begun->addresses, begun->limits,
        [this, begun, promise](TFetchResult fetched) {
            TReadout readout = readoutof(*begun, std::move(fetched));
            if (readout.failure) {
                std::fprintf(stderr, "da7daruz-exporter: %s: %s\n", readout.device.c_str(),
                             failureline(readout).c_str());
                // Counted before the promise is fulfilled, so whoever gets this failure finds it
                // in failurecounts() too.
                const std::lock_guard<std::mutex> counting(lock);
                ++failures[readout.device][static_cast<std::size_t>(readout.failure->reason)];
            }
            promise->set_value(std::move(readout));
        });
    return current;
}

TFailureCounts TScraper::failurecounts() {
    const std::lock_guard<std::mutex> guard(lock);
    TFailureCounts counts;
    // Indexing failures adds a missing device, so one that never failed is listed as well.
    for (const TDevice &device : devices)
        counts[device.name] = failures[device.name];
    return counts;
}

std::vector<TReadout> TScraper::scrape(const std::vector<const TDevice *> &which, double bound) {
    const auto deadline = std::chrono::steady_clock::now() + secondsof(bound);
    std::vector<std::shared_future<TReadout>> reads;
    for (const TDevice *device : which)
        reads.push_back(start(*device, bound));
    std::vector<TReadout> readouts;
    // One deadline serves all the waits: once it has passed, the remaining reads are only polled,
    // and finished ones still count. Readouts keep the order of which.
    for (std::size_t i = 0; i < reads.size(); ++i) {
        if (reads[i].wait_until(deadline) == std::future_status::ready) {
            readouts.push_back(reads[i].get());
            continue;
        }
        TReadout late;
        late.device = which[i]->name;
        late.room = which[i]->limits;
        late.readat = std::chrono::system_clock::now();
        late.seconds = bound;
        late.failure =
            TFailure{TReason::timeout, "read not done within " + shortestnumber(bound) + " s"};
        readouts.push_back(std::move(late));
    }
    return readouts;
}

double scrapebound(double timeout, const std::string &header) {
    double bound = timeout;
    // Timeout 10 and header "10" give 9.5; header "0.3" gives -0.2, raised to 0.1. A header that
    // does not parse leaves the timeout.
    if (const auto allowed = parseseconds(header))
        bound = std::min(bound, *allowed - 0.5);
    return std::max(bound, 0.1);
}
