// What one read may cost in memory, whatever the device sends.
#include "device/devicelink.h"
#include "device/replyreader.h"
#include "tests/support/loopbackdevice.h"
#include "tests/support/memory.h"

#include <gtest/gtest.h>

#include <malloc.h>

namespace {

std::size_t heapinuse() {
    return mallinfo2().uordblks;
}

std::string reply(const std::string &body) {
    return "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

TEST(ReadCost, HugeRepliesAreBounded) {
    std::string longlines;
    longlines.reserve(replylimit);
    // Each turn adds 64 bytes, so 16 MiB makes 262144 lines.
    while (longlines.size() < replylimit)
        longlines.append(63, 'x').append("\n");
    struct Case {
        std::string name;
        std::string body;
        std::uint8_t code;
        std::size_t lines;
    };
    const Case cases[] = {
        {"16 MiB of line feeds", std::string(replylimit, '\n'), 1, 0},
        {"16 MiB of 64-byte lines", longlines, 0, replylimit / 64},
    };
    TReplies replies;
    // Created before the heap baseline, so that its own memory does not count as growth.
    TLoopbackDevice small({replywith(reply("a\nb\n"))});
    const std::size_t heapbefore = heapinuse();
    for (const Case &c : cases) {
        long before = 0, peak = 0;
        {
            TLoopbackDevice device({replywith(reply(c.body))});
            // Taken once the device holds its copy of the body, which leaves that copy out of the
            // difference.
            before = statusfield("VmRSS");
            // Without the reset, VmHWM could still report a peak from an earlier case.
            ASSERT_TRUE(resetpeak());
            EXPECT_EQ(getdatafromdevice(device.url(), "u", replies, 5000), c.code) << c.name;
            peak = statusfield("VmHWM");
        }
        for (std::size_t i = 0; i < TReplies::count; ++i)
            EXPECT_EQ(replies.list(i).size(), c.lines) << c.name;
        // Reuses the same replies object, so the huge lists must give way to two short lines
        // before the heap is compared.
        EXPECT_EQ(getdatafromdevice(small.url(), "u", replies, 5000), 0);
        if (!measured)
            continue;
        // Both values are in kB, so the bound is 160 MiB, ten times one 16 MiB body.
        EXPECT_LE(peak - before, 160 * 1024) << c.name << ": kB more at the peak of the read";
        const auto after = static_cast<long long>(heapinuse());
        // Signed arithmetic, since the heap may also have shrunk and an unsigned difference would
        // wrap.
        EXPECT_LE(std::llabs(after - static_cast<long long>(heapbefore)), 1 << 20)
            << c.name << ": the next read gives the memory back";
    }
}

} // namespace
