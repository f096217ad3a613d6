// A read that is called off or runs past its deadline ends at once, wherever
// it is: waiting for data, connecting or looking up the name.
#include "device/devicelink.h"
#include "tests/support/bounds.h"
#include "tests/support/fetchone.h"
#include "tests/support/fullqueue.h"
#include "tests/support/loopbackdevice.h"
#include "tests/support/resolvernamespace.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono;

struct TOutcome {
    bool ok;
    milliseconds after; // past the cancellation or the deadline
};

// One GET, called off after 100 ms or bounded by a deadline 200 ms ahead.
TOutcome cancelled(const std::string &url) {
    TCancel cancel;
    TReadLimits limits(60000);
    limits.cancel = &cancel;
    steady_clock::time_point requested;
    std::thread caller([&] {
        std::this_thread::sleep_for(milliseconds(100));
        requested = steady_clock::now();
        cancel.request();
    });
    const bool ok = fetchone(url, limits).has_value();
    const auto ended = steady_clock::now();
    caller.join();
    return {ok, duration_cast<milliseconds>(ended - requested)};
}

TOutcome bounded(const std::string &url) {
    TReadLimits limits(60000);
    const auto start = steady_clock::now();
    limits.deadline = start + milliseconds(200);
    const bool ok = fetchone(url, limits).has_value();
    return {ok, duration_cast<milliseconds>(steady_clock::now() - *limits.deadline)};
}

void expectprompt(const TOutcome &outcome, const char *what) {
    EXPECT_FALSE(outcome.ok) << what;
    EXPECT_GE(outcome.after.count(), -5) << what << " ended before its time";
    EXPECT_LT(outcome.after, prompt) << what;
}

TEST(Cancel, StalledReply) {
    TLoopbackDevice device({replywith("HTTP/1.0 200 OK\r\n", TReplyScript::TEnd::hold)});
    expectprompt(cancelled(device.url() + "/"), "cancelled");
    expectprompt(bounded(device.url() + "/"), "deadline");
}

TEST(Cancel, ConnectToAFullAcceptQueue) {
    TFullQueue queue;
    expectprompt(cancelled(queue.url() + "/"), "cancelled");
    expectprompt(bounded(queue.url() + "/"), "deadline");
}

TEST(Cancel, ARequestedCancellationFailsEveryRequestAtOnce) {
    TLoopbackDevice device({replywith("r\n")});
    TCancel cancel;
    cancel.request();
    TReadLimits limits;
    limits.cancel = &cancel;
    TReplies replies;
    EXPECT_EQ(getdatafromdevice(device.url(), "u", replies, limits), 1);
    EXPECT_TRUE(device.requests().empty());
}

// In a mount namespace of its own, where the name server is a loopback
// socket that never answers, so every lookup of a name waits.
TEST(Cancel, SlowNameLookup) {
    const auto outcome = inresolvernamespace("", [](int) -> std::string {
        const TOutcome first = cancelled("http://device.lookup.test/");
        const TOutcome second = bounded("http://device.lookup.test/");
        const auto ontime = [](const TOutcome &outcome) {
            return !outcome.ok && outcome.after >= -milliseconds(5) && outcome.after < prompt;
        };
        return ontime(first) && ontime(second) ? "" : "a lookup held by a silent name server";
    });
    if (!outcome)
        GTEST_SKIP() << "no mount namespace here";
    EXPECT_EQ(*outcome, "");
}

} // namespace
