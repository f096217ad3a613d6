// The exporter's web server in this process, for what only a seam inside it
// can hold open.
#include "monitor/web/webserver.h"
#include "tests/support/bounds.h"
#include "tests/support/rawclient.h"

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <mutex>
#include <variant>

namespace {

using namespace std::chrono;

// A request that arrives after the stop has answered the waiting ones, and
// before the daemons stop, is answered 503 at once: it never waits, which
// would make the library abort when its daemon stops.
TEST(WebServer, AStopRefusesWhatWouldWait) {
    TWebServer server(TWebLimits{});
    std::promise<void> called;
    // Never answers; says when it is asked, the first time.
    server.slow("/metrics", [&called, once = std::make_shared<std::once_flag>()](
                                const TWebRequest &, TWebServer::TReply) {
        std::call_once(*once, [&called] { called.set_value(); });
    });
    auto listening = listenon(TListenAddress{"127.0.0.1", 0}, 16);
    ASSERT_TRUE(std::holds_alternative<TListening>(listening));
    const int port = std::get<TListening>(listening).port;
    ASSERT_TRUE(server.serve(std::get<TListening>(listening)));
    auto before = std::async(std::launch::async, [port] {
        return rawget("127.0.0.2", port, "/metrics", "", duration_cast<milliseconds>(prompt));
    });
    std::optional<TRawAnswer> during;
    server.onstopping([&] {
        during = rawget("127.0.0.3", port, "/metrics", "", duration_cast<milliseconds>(prompt));
    });
    ASSERT_EQ(called.get_future().wait_for(prompt), std::future_status::ready);
    server.stop();
    ASSERT_TRUE(during);
    EXPECT_EQ(during->status, 503);
    EXPECT_EQ(during->body, "stopping\n");
    const auto first = before.get();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->status, 503);
}

} // namespace
