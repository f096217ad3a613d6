#pragma once

#include "common/timers.h"
#include "common/workers.h"
#include "device/readengine.h"
#include "monitor/core/devicesfile.h"
#include "monitor/core/readout.h"

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// Reads the devices of a devices file for scrapes, every device at once and
// each scrape within its own bound, fairly whatever the bounds clients ask:
// - a scrape shares a read of its device under way only when that read may
//   last at least as long as the scrape; otherwise it waits for that read
//   and, if the read failed by its shorter deadline, reads anew;
// - a device is read at most once per minimum interval: a scrape that comes
//   sooner after a read's end takes its result, unless that read failed by a
//   deadline shorter than the scrape's bound; then the scrape reads anew once
//   the interval has passed, if its own time allows.
class TScraper {
public:
    // Each device is always read on the same one of the engine's loops.
    TScraper(std::vector<TDevice> devices, TReadBudget budget,
             std::size_t loops = defaultreadloops(), double mininterval = 0);
    ~TScraper(); // scrapes still waiting may never end
    TScraper(const TScraper &) = delete;
    TScraper &operator=(const TScraper &) = delete;

    // The devices as they are now; a scrape keeps what it was given.
    std::shared_ptr<const std::vector<TDevice>> all() const;
    // The devices from now on, as after a new devices file: reads under way
    // finish for the scrapes that wait for them; a device whose address or
    // UID changed, or that left, loses its last read, so that its next
    // scrape reads it anew. Failure counts are kept by name.
    void replace(std::vector<TDevice> devices);
    // Reads under way.
    std::size_t inflight() const;
    // Called with every read as it ends, on a thread of the scraper's; set
    // before the first scrape.
    void onread(std::function<void(const TReadout &)> call) { readcall = std::move(call); }

    // Reads the devices given, each bounded by the seconds given; a device
    // whose read is not done by then counts as not read. done gets the
    // readouts in the order given, once, on the scraper's thread for answers
    // (a scrape of no device at once, on the calling thread).
    // Before the scrape starts a read, admit is asked, once, under the
    // scraper's lock: a scrape that only shares or takes reads of others
    // never asks. When admit says no to what the scrape needs first, the
    // scrape is not taken (false; done is never called); when it says no
    // later, to a read anew after a shorter one failed, the scrape takes
    // that read's result.
    using TDone = std::function<void(std::vector<TReadout>)>;
    using TAdmit = std::function<bool()>;
    bool scrape(const std::vector<const TDevice *> &which, double bound, TDone done,
                TAdmit admit = {});
    // The same, waiting on the calling thread.
    std::vector<TReadout> scrape(const std::vector<const TDevice *> &which, double bound);

    // How often each device's reads failed so far, by reason.
    TFailureCounts failurecounts();

private:
    using TClock = std::chrono::steady_clock;
    struct TScrape;
    struct TWaiter {
        std::shared_ptr<TScrape> scrape;
        std::size_t slot;
        // Whether it takes the result of the read it waits for, whatever it is.
        bool shares = true;
    };
    struct TRun {
        TClock::time_point deadline;
        double bound;
        std::vector<TWaiter> waiters;
    };
    struct TLast {
        TClock::time_point ended;
        TReadout readout;
        bool timedout; // failed by its deadline
        double bound;
    };
    struct TDeviceState {
        std::shared_ptr<TRun> run; // shared with the read's end
        std::optional<TLast> last;
    };
    using TDelivery = std::pair<TWaiter, TReadout>;

    // With the lock held: what a waiter gets now, if anything; otherwise it
    // waits for a read, perhaps one it starts, or for the interval to pass.
    std::optional<TReadout> consider(const TDevice &device, TWaiter waiter);
    // With the lock held: whether the scrape may start a read.
    static bool admitted(TScrape &scrape);
    void startread(const TDevice &device, TDeviceState &state, double bound);
    void ended(const TDevice &device, const std::shared_ptr<TRun> &run, TReadout readout);
    void deliver(const TWaiter &waiter, TReadout readout);

    std::shared_ptr<const std::vector<TDevice>> devices;
    TReadBudget budget;
    double mininterval;
    mutable std::mutex lock;
    std::map<std::string, TDeviceState> states;
    TFailureCounts failures;
    // No new reads nor waits once set, under the lock; a read's end looks
    // without it.
    std::atomic<bool> stopping = false;
    std::size_t running = 0;
    std::function<void(const TReadout &)> readcall;
    // Last, their threads end before the rest goes: the engine's first,
    // while the timers its reads' ends may set still exist, then the
    // timers', then the answers'. A scrape's done runs on the answers'
    // thread, the scrape of the earliest deadline first: a text being
    // written there holds up no read of a loop and no deadline.
    TWorkers answers;
    TTimers timers;
    TReadEngine engine;
};

// How long a scrape may take until it is answered: the smaller of the
// timeout and what Prometheus allows (its scrape timeout header less the
// offset), at least 0.1 s.
double scrapebound(double timeout, const std::string &header, double offset = 0.5);
