#include "device/lookuppool.h"

#include "common/workers.h"

namespace {

// Never destroyed: its threads wait for work until the process ends. Made
// with the first job, or by startlookuppool().
TWorkers &pool() {
    static TWorkers *const shared = new TWorkers(lookupthreads);
    return *shared;
}

} // namespace

void submitlookup(TLookupJob job) {
    pool().post([job = std::move(job)] {
        if (job.wanted && !job.wanted->load())
            return;
        job.deliver(lookupnow(job.host, job.port));
    });
}

void startlookuppool() {
    pool();
}
