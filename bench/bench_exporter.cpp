// The exporter's scrape: 50 devices read at once against one device and the
// same 50 read one after the other, on loopback devices that answer at once
// (where only the machine's cores count) and on ones that take 10 ms for
// each reply, as a controller on a network does; and the peak memory while
// 100 scrapes arrive together.
#include "monitor/core/scraper.h"
#include "tests/support/loopbackdevice.h"
#include "tests/support/memory.h"
#include "tests/support/readonce.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <thread>

namespace {

struct TRooms {
    explicit TRooms(int latencyms) {
        TReplyScript script = replywith(statusreply(20));
        if (latencyms > 0) {
            const std::string reply = script.pieces[0];
            script.pieces = {reply.substr(0, 8), reply.substr(8)};
            script.gapms = latencyms;
        }
        for (int i = 0; i < 50; ++i) {
            rooms.push_back(std::make_unique<TLoopbackDevice>(std::vector<TReplyScript>{script}));
            devices.push_back({"room-" + std::to_string(i), rooms.back()->url(), "1234"});
        }
    }
    std::vector<std::unique_ptr<TLoopbackDevice>> rooms;
    std::vector<TDevice> devices;
};

// Rooms that answer at once (latency 0) or after 10 ms.
TRooms &rooms(std::int64_t latencyms = 0) {
    static TRooms prompt(0), distant(10);
    return latencyms == 0 ? prompt : distant;
}

void onedevice(benchmark::State &state) {
    const TDevice &device = rooms(state.range(0)).devices[0];
    for (auto _ : state)
        benchmark::DoNotOptimize(readonce(device.name, device.url, device.uid, 5000));
}

void fiftyinarow(benchmark::State &state) {
    for (auto _ : state)
        for (const TDevice &device : rooms(state.range(0)).devices)
            benchmark::DoNotOptimize(readonce(device.name, device.url, device.uid, 5000));
}

void fiftyscraped(benchmark::State &state) {
    TScraper scraper(rooms(state.range(0)).devices, 5000);
    std::vector<const TDevice *> all;
    const auto devices = scraper.all();
    for (const TDevice &device : *devices)
        all.push_back(&device);
    for (auto _ : state)
        benchmark::DoNotOptimize(scraper.scrape(all, 10));
}

// 100 scrapes of the 50 devices at once; reports the peak resident memory
// above what the process had before, in KiB.
void hundredscrapesatonce(benchmark::State &state) {
    TScraper scraper(rooms().devices, 5000);
    std::vector<const TDevice *> all;
    const auto devices = scraper.all();
    for (const TDevice &device : *devices)
        all.push_back(&device);
    long peak = 0;
    for (auto _ : state) {
        resetpeak();
        const long before = statusfield("VmRSS");
        std::vector<std::thread> scrapes;
        for (int i = 0; i < 100; ++i)
            scrapes.emplace_back([&] { benchmark::DoNotOptimize(scraper.scrape(all, 10)); });
        for (std::thread &scrape : scrapes)
            scrape.join();
        peak = std::max(peak, statusfield("VmHWM") - before);
    }
    state.counters["peak_kib"] = static_cast<double>(peak);
}

BENCHMARK(onedevice)->Arg(0)->Arg(10)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(fiftyinarow)->Arg(0)->Arg(10)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(fiftyscraped)->Arg(0)->Arg(10)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(hundredscrapesatonce)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

} // namespace

BENCHMARK_MAIN();
