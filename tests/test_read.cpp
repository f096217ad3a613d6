/*
 * Checks how the five replies of a device read are judged by line count, first on lists built in
 * memory, then over HTTP from a scripted loopback device. The scripts are indexed like the lists,
 * so script i must answer request i. The last test looks only at the request the device received.
 */
#include "device/read.h"
#include "tests/support/loopbackdevice.h"

#include <gtest/gtest.h>

namespace {

TEST(LineCount, EachListAtItsMinimum) {
    const std::size_t minimum[] = {2, 4, 12, 20, 4};
    TReplies complete;
    for (std::size_t i = 0; i < TReplies::count; ++i)
        complete.list(i) = TLineList(minimum[i], "x");
    EXPECT_EQ(linecountcode(complete), TReadCode::complete);
    for (std::size_t i = 0; i < TReplies::count; ++i) {
        TReplies shortone = complete;
        // One list at a time drops one below its minimum while the others stay complete, so a
        // wrong limit shows up under its own index.
        shortone.list(i) = TLineList(minimum[i] - 1, "x");
        EXPECT_EQ(linecountcode(shortone), TReadCode::tooshort) << "value" << i;
    }
}

std::string join(const TLineList &lines) {
    std::string body;
    for (const std::string_view line : lines)
        body.append(line).append("\r\n");
    return "HTTP/1.0 200 OK\r\n\r\n" + body;
}

TEST(ReadDevice, AgainstALoopbackDevice) {
    TReplies set;
    for (std::size_t i = 0; i < TReplies::count; ++i)
        set.list(i) = TLineList(minimumlines[i], "line " + std::to_string(i));
    std::vector<TReplyScript> scripts;
    for (std::size_t i = 0; i < TReplies::count; ++i)
        scripts.push_back(replywith(join(set.list(i))));
    {
        TLoopbackDevice device(scripts);
        TReplies replies;
        EXPECT_EQ(readdevice(device.url(), "u", replies, 2000), TReadCode::complete);
        EXPECT_EQ(replies.value3, set.value3);
    }
    // Index 2 needs 12 lines, so 11 is the largest count that is still too short.
    scripts[2] = replywith(join(TLineList(11, "x")));
    {
        TLoopbackDevice device(scripts);
        TReplies replies;
        EXPECT_EQ(readdevice(device.url(), "u", replies, 2000), TReadCode::tooshort);
    }
    TReplies replies;
    EXPECT_EQ(readdevice("http://127.0.0.1:" + std::to_string(closedport()), "u", replies),
              TReadCode::failed);
}

TEST(ReadDevice, LongUrlCutTo255Bytes) {
    TLoopbackDevice device({replywith("x\n")});
    TReplies replies;
    const std::string url = device.url() + "/" + std::string(300, 'p');
    readdevice(url, "uid", replies, 2000);
    // Asserted, because requests()[0] needs a request to have been recorded.
    ASSERT_TRUE(device.waitanswered(5));
    // The 255 bytes count scheme, host and port too: with a 22-byte device URL, 233 bytes remain,
    // the slash and 232 letters.
    const std::string target = url.substr(device.url().size(), 255 - device.url().size());
    EXPECT_TRUE(device.requests()[0].starts_with("GET " + target + " HTTP/1.0\r\n"));
}

} // namespace
