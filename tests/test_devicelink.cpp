/*
 * Runs real HTTP requests against a scripted device on the loopback interface. The OneRequest
 * tests send a single GET through getlines and check the lines, or the lack of them, and how long
 * a failure took. The GetDataFromDevice tests check the round of five requests that fills a
 * TReplies, one list for each value from 0 to 4. A test hands its reply scripts to a
 * TLoopbackDevice, makes the call, and may then look at the requests the device recorded, after
 * waitanswered where it expects some.
 */
#include "common/splitlines.h"
#include "device/devicelink.h"
#include "tests/support/bounds.h"
#include "tests/support/fetchone.h"
#include "tests/support/loopbackdevice.h"

#include <gtest/gtest.h>

#include <chrono>

namespace {

using namespace std::chrono;
using TEnd = TReplyScript::TEnd;

// Milliseconds, and the limit for one wait rather than for a whole request. It is short because
// the silent cases have to sit it out.
constexpr int shortwait = 300;
// The status line alone: a case adds its header lines and the empty line that ends the header.
const std::string ok = "HTTP/1.0 200 OK\r\n";

std::string numberedlines(int count) {
    std::string body;
    for (int i = 0; i < count; ++i)
        body += "line " + std::to_string(i) + "\r\n";
    return body;
}

// One GET as a read makes it: the lines of the body, or nothing.
std::optional<TLineList> getlines(const std::string &address, int waitms) {
    auto body = fetchone(address, waitms);
    // Nothing comes back if the request failed or if the body could not be split. An empty list is
    // a different result: a good reply without lines.
    return body ? splitlines(std::move(*body)) : std::nullopt;
}

TEST(OneRequest, RepliesThatSucceed) {
    struct Case {
        std::string name;
        std::string reply;
        TLineList lines;
    };
    TLineList thirty;
    for (int i = 0; i < 30; ++i)
        thirty.push_back("line " + std::to_string(i));
    // The status code does not decide success: 404 and 500 give their bodies, and a reply without
    // a status line is all body. The chunks join to "a\nb\rc" before splitting, and a lone CR
    // breaks a line as LF does. A break ends a line and opens no new one, so "a\n\n" gives "a" and
    // one empty line, not two.
    const Case cases[] = {
        {"no status line", "1\n2\n", {"1", "2"}},
        {"100 then 200",
         "HTTP/1.1 100 Continue\r\n\r\n" + ok + "Content-Length: 3\r\n\r\na\nb",
         {"a", "b"}},
        {"404 with 30 lines", "HTTP/1.0 404 Not Found\r\n\r\n" + numberedlines(30), thirty},
        {"500 is a reply too", "HTTP/1.0 500 Oops\r\nContent-Length: 4\r\n\r\nerr\n", {"err"}},
        {"no length, read to the close", ok + "Server: t\r\n\r\nx\r\ny\r\n", {"x", "y"}},
        {"length 0", ok + "Content-Length: 0\r\n\r\n", {}},
        {"204", "HTTP/1.0 204 No Content\r\n\r\n", {}},
        {"chunked",
         ok + "Transfer-Encoding: chunked\r\n\r\n2\r\na\n\r\n3\r\nb\rc\r\n0\r\n\r\n",
         {"a", "b", "c"}},
        {"LF everywhere", "HTTP/1.0 200 OK\nContent-Length: 4\n\na\nb\n", {"a", "b"}},
        {"CR everywhere", "HTTP/1.0 200 OK\rContent-Length: 4\r\ra\rb\r", {"a", "b"}},
        {"CR LF everywhere", ok + "Content-Length: 6\r\n\r\na\r\nb\r\n", {"a", "b"}},
        {"last line without a break", ok + "\r\na\nb", {"a", "b"}},
        {"ends in LF LF", ok + "\r\na\n\n", {"a", ""}},
    };
    for (const Case &c : cases) {
        TLoopbackDevice device({replywith(c.reply)});
        EXPECT_EQ(getlines(device.url() + "/x", 2000), c.lines) << c.name;
    }
}

TEST(OneRequest, Failures) {
    struct Case {
        std::string name;
        TReplyScript script;
    };
    TReplyScript hangup;
    hangup.readrequest = false;
    // Copied after readrequest was cleared, so this script leaves the request unread too and
    // differs only in how the connection ends.
    TReplyScript reset = hangup;
    reset.end = TEnd::reset;
    // A body counts only when its end is certain: the full length, the zero chunk, or the close if
    // no length was given. That is why the last case fails although its body has arrived.
    const Case cases[] = {
        {"body shorter than its length", replywith(ok + "Content-Length: 9\r\n\r\nabc")},
        {"no zero chunk", replywith(ok + "Transfer-Encoding: chunked\r\n\r\n1\r\na\r\n")},
        {"close before the end of the header", replywith(ok + "Content-Length: 2\r\n")},
        {"close without a reply", hangup},
        {"reset before the request is read", reset},
        {"silence past the wait", replywith("", TEnd::hold)},
        {"header, then silence", replywith(ok + "Content-Length: 5\r\n\r\nab", TEnd::hold)},
        {"no length and the connection held open", replywith(ok + "\r\nbody\n", TEnd::hold)},
    };
    for (const Case &c : cases) {
        TLoopbackDevice device({c.script});
        const auto start = steady_clock::now();
        EXPECT_EQ(getlines(device.url() + "/x", shortwait), std::nullopt) << c.name;
        const auto took = steady_clock::now() - start;
        EXPECT_LT(took, milliseconds(shortwait) + prompt) << c.name;
        // A silent device must be given the full wait. The other cases may fail as soon as the
        // connection ends.
        if (c.script.end == TEnd::hold) {
            EXPECT_GE(took, milliseconds(shortwait)) << c.name;
        }
    }
}

TEST(OneRequest, AddressesThatFail) {
    TLoopbackDevice device({replywith(ok + "\r\nx")});
    const std::string hostport = device.url().substr(7);
    // The last four name the running device, so a request let through would get a reply and be
    // recorded. A line break would end the request line early, and the explicit length of 4 keeps
    // the zero byte inside the string.
    for (const std::string &address :
         {"http://127.0.0.1:" + std::to_string(closedport()) + "/", std::string("http://a..b/"),
          "ftp://" + hostport + "/", device.url() + "/x\r\nX-Evil: 1", device.url() + "/x\ny",
          device.url() + std::string("/x\0y", 4)}) {
        EXPECT_EQ(getlines(address, shortwait), std::nullopt) << address;
    }
    EXPECT_TRUE(device.requests().empty()) << "nothing may reach the device";
}

TEST(OneRequest, HttpsConnectsAndSendsNothing) {
    TLoopbackDevice device({replywith(ok + "\r\nx")});
    EXPECT_EQ(getlines("HTTPS://" + device.url().substr(7) + "/", shortwait), std::nullopt);
    ASSERT_TRUE(device.waitanswered(1));
    // One connection with not a byte sent: the request must not go out in the clear when https was
    // asked for.
    EXPECT_EQ(device.requests(), std::vector<std::string>{""});
}

TEST(OneRequest, EveryWaitHasItsOwnLimit) {
    // The reply takes longer than one wait in all, but no single gap does.
    TReplyScript slow;
    // Six pieces have five gaps of 100 ms between them, so the reply takes about 500 ms, over the
    // 300 ms limit, while each gap stays well under it.
    slow.pieces = {ok, "Content-Length: 6\r\n", "\r\n", "a\n", "b\n", "c\n"};
    slow.gapms = 100;
    TLoopbackDevice device({slow});
    const auto start = steady_clock::now();
    EXPECT_EQ(getlines(device.url() + "/", shortwait), (TLineList{"a", "b", "c"}));
    EXPECT_GT(steady_clock::now() - start, milliseconds(shortwait));
}

TEST(OneRequest, OverIPv6AndByName) {
    TLoopbackDevice ipv6({replywith("v6\n")}, "::1");
    EXPECT_EQ(getlines(ipv6.url() + "/", 2000), TLineList{"v6"});
    ASSERT_TRUE(ipv6.waitanswered(1));
    // An IPv6 address keeps its brackets in the Host line, since its own colons would otherwise
    // run into the port.
    EXPECT_NE(ipv6.requests()[0].find("\r\nHost: [::1]:" + std::to_string(ipv6.port()) + "\r\n"),
              std::string::npos);

    TLoopbackDevice ipv4({replywith("v4\n")});
    // This address has neither a scheme nor a path, and both may be left out.
    EXPECT_EQ(getlines("localhost:" + std::to_string(ipv4.port()), 2000), TLineList{"v4"});
}

TEST(GetDataFromDevice, FiveRequestsOnFiveConnections) {
    // A single script serves all five connections.
    TLoopbackDevice device({replywith("r\n")});
    TReplies replies;
    EXPECT_EQ(getdatafromdevice(device.url(), "a b&c", replies, 2000), 0);
    ASSERT_TRUE(device.waitanswered(5));
    const auto requests = device.requests();
    ASSERT_EQ(requests.size(), 5u);
    for (std::size_t i = 0; i < 5; ++i) {
        // The uid goes out as it is, with its blank and ampersand unescaped, and the requests come
        // in the order of their value. Changing a header line or its place fails this test.
        EXPECT_EQ(requests[i], "GET /cgi-bin/getdata.cgi?uid=a b&c&value=" + std::to_string(i) +
                                   " HTTP/1.0\r\n"
                                   "Host: 127.0.0.1:" +
                                   std::to_string(device.port()) +
                                   "\r\n"
                                   "Keep-Alive: 300\r\n"
                                   "Connection: keep-alive\r\n"
                                   "User-Agent: DA7DAruz/0.3\r\n"
                                   "\r\n");
        EXPECT_EQ(replies.list(i), TLineList{"r"});
    }
}

TEST(GetDataFromDevice, BasicAuthorizationFromTheUrl) {
    TLoopbackDevice device({replywith("r\n")});
    TReplies replies;
    // The %40 in the password is an at sign, which has to be decoded before user and password are
    // encoded for the header. The header is looked for in the fourth request, so sending it with
    // the first alone would not do.
    EXPECT_EQ(getdatafromdevice("http://user:p%40ss@" + device.url().substr(7), "u", replies, 2000),
              0);
    ASSERT_TRUE(device.waitanswered(5));
    EXPECT_NE(device.requests()[3].find("\r\nAuthorization: Basic dXNlcjpwQHNz\r\n"),
              std::string::npos);
}

TEST(GetDataFromDevice, OneFailedRequestDoesNotStopTheOthers) {
    TReplyScript hangup;
    hangup.readrequest = false;
    TLoopbackDevice device({replywith("zero\n"), replywith("one\n"), hangup, replywith("three\n"),
                            replywith("four\n")});
    TReplies replies;
    // Old lines must not pass for new ones: the list of a failed request is emptied.
    replies.value2 = {"stale"};
    // The result says whether something failed, not how much: one failure gives 1 here, and five
    // give 1 in RefusedConnectionsFailQuickly.
    EXPECT_EQ(getdatafromdevice(device.url(), "u", replies, 2000), 1);
    EXPECT_EQ(replies.value0, TLineList{"zero"});
    EXPECT_EQ(replies.value1, TLineList{"one"});
    EXPECT_TRUE(replies.value2.empty());
    EXPECT_EQ(replies.value3, TLineList{"three"});
    EXPECT_EQ(replies.value4, TLineList{"four"});
    ASSERT_TRUE(device.waitanswered(5));
    // The connection that was hung up on has its place in the list too, so index 4 is still the
    // request for value 4.
    EXPECT_NE(device.requests()[4].find("&value=4 "), std::string::npos);
}

TEST(GetDataFromDevice, RefusedConnectionsFailQuickly) {
    TReplies replies;
    for (std::size_t i = 0; i < TReplies::count; ++i)
        replies.list(i) = {"stale"};
    const auto start = steady_clock::now();
    // No wait is passed, so the default applies, and a refusal has to end the call long before it.
    EXPECT_EQ(getdatafromdevice("http://127.0.0.1:" + std::to_string(closedport()), "u", replies),
              1);
    EXPECT_LT(steady_clock::now() - start, prompt) << "not the 90 s wait";
    for (std::size_t i = 0; i < TReplies::count; ++i)
        EXPECT_TRUE(replies.list(i).empty()) << i;
}

} // namespace
