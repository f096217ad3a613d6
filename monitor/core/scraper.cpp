/*
 * Gathers device reads for concurrent scrapes, joining reads under way and reusing recent results.
 * scrape() sets a deadline timer, then asks consider() about each device: it returns a readout at
 * once, or leaves a waiter on a run or on a timer. A fetch ends in ended(), which records the
 * result and hands it to the run's waiters through deliver(). The scraper's lock guards devices,
 * states, failures and running; each scrape's own lock guards its slots and done. Where both are
 * held, the scraper's is taken first, and deliver() is called with neither held.
 */
#include "monitor/core/scraper.h"

#include "common/optionvalues.h"

#include <algorithm>
#include <future>

// One scrape: the readouts of its devices as they come, and its end, which
// comes once: when the last device's readout is in, or at its deadline.
struct TScraper::TScrape {
    TScrape(std::size_t devices, double bound, TDone done, TAdmit admit)
        : deadline(TClock::now() + secondsof(bound)), bound(bound), readouts(devices),
          filled(devices, false), remaining(devices), done(std::move(done)),
          admit(std::move(admit)) {}

    // Fixed when the scrape is made and const, so it is read without the scrape's lock.
    const TClock::time_point deadline;
    const double bound;
    std::mutex lock;
    std::vector<TReadout> readouts;
    std::vector<bool> filled;
    std::size_t remaining;
    TDone done; // empty once called
    TTimers::TId timer = 0;
    // Under the scraper's lock: asked before the scrape's first read, and
    // its answer.
    const TAdmit admit;
    std::optional<bool> admitted;

    // An empty done marks the end, whether the scrape was answered or refused. It takes the
    // scrape's lock, so a caller must not hold that already.
    bool finished() {
        const std::lock_guard<std::mutex> guard(lock);
        return !done;
    }
};

TScraper::TScraper(std::vector<TDevice> devices, TReadBudget budget, std::size_t loops,
                   double mininterval)
    : devices(std::make_shared<const std::vector<TDevice>>(std::move(devices))), budget(budget),
      mininterval(mininterval), engine(loops) {}

// Taking the lock waits for a consider() under way; one that comes later sees stopping and starts
// or joins nothing.
TScraper::~TScraper() {
    const std::lock_guard<std::mutex> guard(lock);
    stopping = true;
}

std::shared_ptr<const std::vector<TDevice>> TScraper::all() const {
    const std::lock_guard<std::mutex> guard(lock);
    return devices;
}

// An entry survives only if a device of the same name, URL and UID stands in both lists. The old
// list is needed for that, so it is replaced after the loop.
void TScraper::replace(std::vector<TDevice> next) {
    const std::lock_guard<std::mutex> guard(lock);
    for (auto state = states.begin(); state != states.end();) {
        const auto same = std::find_if(next.begin(), next.end(), [&](const TDevice &device) {
            return device.name == state->first &&
                   std::find_if(devices->begin(), devices->end(), [&](const TDevice &old) {
                       return old.name == device.name && old.url == device.url &&
                              old.uid == device.uid;
                   }) != devices->end();
        });
        // A read under way of a device that left or changed still ends for
        // the scrapes that wait for it, but into no entry: the next scrape
        // reads the device as it is now.
        if (same == next.end())
            state = states.erase(state);
        else
            ++state;
    }
    devices = std::make_shared<const std::vector<TDevice>>(std::move(next));
}

std::size_t TScraper::inflight() const {
    const std::lock_guard<std::mutex> guard(lock);
    return running;
}

void TScraper::deliver(const TWaiter &waiter, TReadout readout) {
    TScrape &scrape = *waiter.scrape;
    TDone done;
    TTimers::TId timer = 0;
    {
        const std::lock_guard<std::mutex> guard(scrape.lock);
        // A slot is filled once: whichever comes first, the read's result or the deadline's
        // failure, stays, and the other is dropped here.
        if (!scrape.done || scrape.filled[waiter.slot])
            return;
        scrape.readouts[waiter.slot] = std::move(readout);
        scrape.filled[waiter.slot] = true;
        if (--scrape.remaining > 0)
            return;
        done = std::move(scrape.done);
        // A moved-from std::function need not be empty, and finished() relies on an empty one.
        scrape.done = nullptr;
        timer = scrape.timer;
    }
    timers.cancel(timer);
    // The readouts are moved without the scrape's lock: with done empty, a later deliver() returns
    // before it touches them.
    answers.post(scrape.deadline,
                 [done = std::move(done), readouts = std::move(scrape.readouts)]() mutable {
                     done(std::move(readouts));
                 });
}

// The answer is kept, so a scrape of several devices asks once; without an admit function it is
// yes.
bool TScraper::admitted(TScrape &scrape) {
    if (!scrape.admitted)
        scrape.admitted = !scrape.admit || scrape.admit();
    return *scrape.admitted;
}

std::optional<TReadout> TScraper::consider(const TDevice &device, TWaiter waiter) {
    if (stopping || waiter.scrape->finished())
        return std::nullopt;
    TDeviceState &state = states[device.name];
    const TClock::time_point deadline = waiter.scrape->deadline;
    if (state.run) {
        // A scrape due at 8 s shares a read that may last until 10 s; one due at 13 s does not,
        // and is considered again if that read times out.
        waiter.shares = state.run->deadline >= deadline;
        state.run->waiters.push_back(std::move(waiter));
        return std::nullopt;
    }
    const TClock::time_point now = TClock::now();
    if (state.last && now < state.last->ended + secondsof(mininterval)) {
        // Only a timeout under a smaller bound is worth repeating: a 10 s scrape takes a success
        // or another failure as it is, but not the timeout of a 3 s read.
        if (!state.last->timedout || state.last->bound >= waiter.scrape->bound)
            return state.last->readout;
        // A read with less time than this scrape's failed by its deadline:
        // read anew once the interval has passed, if there is time.
        const TClock::time_point again = state.last->ended + secondsof(mininterval);
        if (again >= deadline)
            return state.last->readout;
        // With a read ended at 3 s, an interval of 5 s and a deadline at 10 s, this fires at 8 s.
        // By then another scrape may have begun a read, so everything is decided anew, under the
        // lock that the timer must take itself.
        timers.at(again, [this, device, waiter = std::move(waiter)] {
            std::optional<TReadout> now;
            {
                const std::lock_guard<std::mutex> guard(lock);
                now = consider(device, waiter);
            }
            if (now)
                deliver(waiter, std::move(*now));
        });
        return std::nullopt;
    }
    if (!admitted(*waiter.scrape)) {
        // Refused before anything began, the scrape is not taken; refused
        // a read anew, it takes what the last read found.
        if (state.last)
            return state.last->readout;
        return std::nullopt;
    }
    // The read gets the scrape's whole bound, not what is left of it, so it may outlast the
    // scrape, whose own timer then answers.
    startread(device, state, waiter.scrape->bound);
    // The lock is still held, so ended() cannot take the list of waiters before this one is in it.
    state.run->waiters.push_back(std::move(waiter));
    return std::nullopt;
}

void TScraper::startread(const TDevice &device, TDeviceState &state, double bound) {
    state.run = std::make_shared<TRun>(TRun{TClock::now() + secondsof(bound), bound, {}});
    ++running;
    auto start = beginread(device.name, device.url, device.uid, budget, bound);
    start.room = device.limits;
    const auto begun = std::make_shared<const TReadStart>(std::move(start));
    engine.fetch(std::hash<std::string>{}(device.name), begun->addresses, begun->limits,
                 [this, begun, device, run = state.run](TFetchResult fetched) {
                     // A read the stop cut short is no read: it is
                     // neither logged nor counted nor handed on.
                     if (stopping) {
                         const std::lock_guard<std::mutex> guard(lock);
                         --running;
                         return;
                     }
                     TReadout readout = readoutof(*begun, std::move(fetched));
                     // Called without the lock, and before the result is recorded or delivered: a
                     // slow call delays the waiters.
                     if (readcall)
                         readcall(readout);
                     ended(device, run, std::move(readout));
                 });
}

void TScraper::ended(const TDevice &device, const std::shared_ptr<TRun> &ran, TReadout readout) {
    std::vector<TDelivery> deliveries;
    {
        const std::lock_guard<std::mutex> guard(lock);
        if (readout.failure)
            ++failures[readout.device][static_cast<std::size_t>(readout.failure->reason)];
        --running;
        TRun run = std::move(*ran);
        const bool timedout = readout.failure && readout.failure->reason == TReason::timeout;
        // Unless the device left or changed while it was read.
        const auto state = states.find(device.name);
        // Compares the run itself, not just the name: after replace() the same name may already
        // have a newer run, which this end must not clear.
        const bool current = state != states.end() && state->second.run == ran;
        if (current) {
            // Run and last are updated before the waiters are considered again; otherwise they
            // would join the read that has just ended.
            state->second.run.reset();
            state->second.last = TLast{TClock::now(), readout, timedout, run.bound};
        }
        for (std::size_t i = 0; i < run.waiters.size(); ++i) {
            TWaiter &waiter = run.waiters[i];
            // A scrape with more time than this read had decides anew.
            if (current && !waiter.shares && timedout) {
                // The first such waiter may start a new read, and those after it then join that
                // one.
                if (auto now = consider(device, waiter))
                    deliveries.emplace_back(std::move(waiter), std::move(*now));
                continue;
            }
            // The last one takes the readout itself.
            deliveries.emplace_back(std::move(waiter), i + 1 == run.waiters.size()
                                                           ? TReadout(std::move(readout))
                                                           : TReadout(readout));
        }
    }
    for (auto &[waiter, result] : deliveries)
        deliver(waiter, std::move(result));
}

bool TScraper::scrape(const std::vector<const TDevice *> &which, double bound, TDone done,
                      TAdmit admit) {
    auto scrape = std::make_shared<TScrape>(which.size(), bound, std::move(done), std::move(admit));
    if (which.empty()) {
        TDone now = std::move(scrape->done);
        now({});
        return true;
    }
    // What is not in by the deadline counts as not read.
    const std::string late = "read not done within " + shortestnumber(bound) + " s";
    // Filled in now, because the device pointers are used only during this call, while the timer
    // fires later.
    std::vector<TReadout> lates(which.size());
    for (std::size_t slot = 0; slot < which.size(); ++slot) {
        lates[slot].device = which[slot]->name;
        lates[slot].room = which[slot]->limits;
        lates[slot].seconds = bound;
        lates[slot].failure = TFailure{TReason::timeout, late};
    }
    const auto timer =
        timers.at(scrape->deadline, [this, scrape, lates = std::move(lates)]() mutable {
            for (std::size_t slot = 0; slot < lates.size(); ++slot) {
                lates[slot].readat = std::chrono::system_clock::now();
                deliver(TWaiter{scrape, slot}, std::move(lates[slot]));
            }
        });
    {
        const std::lock_guard<std::mutex> guard(scrape->lock);
        scrape->timer = timer;
    }
    std::vector<TDelivery> deliveries;
    bool refused = false;
    {
        const std::lock_guard<std::mutex> guard(lock);
        for (std::size_t slot = 0; slot < which.size() && !refused; ++slot) {
            TWaiter waiter{scrape, slot};
            auto now = consider(*which[slot], waiter);
            // True only once admit was asked and said no; an unasked, empty optional does not
            // equal false.
            refused = scrape->admitted == false;
            if (now && !refused)
                deliveries.emplace_back(std::move(waiter), std::move(*now));
        }
        if (refused) {
            // Nothing was started for it: what it joined finds it done.
            const std::lock_guard<std::mutex> held(scrape->lock);
            scrape->done = nullptr;
        }
    }
    if (refused) {
        timers.cancel(timer);
        return false;
    }
    for (auto &[waiter, result] : deliveries)
        deliver(waiter, std::move(result));
    return true;
}

// Must not be called from a done: that runs on the thread which has to set this result, and would
// wait forever.
std::vector<TReadout> TScraper::scrape(const std::vector<const TDevice *> &which, double bound) {
    std::promise<std::vector<TReadout>> result;
    auto readouts = result.get_future();
    scrape(which, bound,
           [&result](std::vector<TReadout> got) { result.set_value(std::move(got)); });
    return readouts.get();
}

TFailureCounts TScraper::failurecounts() {
    const std::lock_guard<std::mutex> guard(lock);
    TFailureCounts counts;
    // Indexing gives a device without failures an entry too; counts of devices no longer listed
    // are kept but left out.
    for (const TDevice &device : *devices)
        counts[device.name] = failures[device.name];
    return counts;
}

double scrapebound(double timeout, const std::string &header, double offset) {
    double bound = timeout;
    // A timeout of 10 with 5 allowed and an offset of 0.5 gives 4.5; a header that does not parse
    // leaves the timeout.
    if (const auto allowed = parseseconds(header))
        bound = std::min(bound, *allowed - offset);
    return std::max(bound, 0.1);
}
