/*
 * Reads a device's five replies in one blocking call: the addresses go to a read loop, whose
 * result storereplies() moves into the lists as lines.
 */
#include "device/devicelink.h"

#include "common/shorttext.h"
#include "common/splitlines.h"
#include "device/address.h"
#include "device/readloop.h"

#include <iterator>

std::uint8_t getdatafromdevice(std::string_view baseurl, std::string_view uid, TReplies &replies,
                               const TReadLimits &limits) {
    for (std::size_t i = 0; i < TReplies::count; ++i)
        replies.list(i).clear();
    TReadLoop loop(true);
    std::uint8_t result = 0;
    // The callback writes to result and replies by reference, so both must outlive runall().
    loop.fetch(readaddresses(baseurl, uid), limits, [&](TFetchResult fetched) {
        result = storereplies(std::move(fetched), replies) ? 0 : 1;
    });
    loop.runall();
    return result;
}

std::vector<std::string> readaddresses(std::string_view baseurl, std::string_view uid) {
    auto addresses =
        composeaddresses(baseurl.substr(0, shorttextlimit), uid.substr(0, shorttextlimit));
    return {std::make_move_iterator(addresses.begin()), std::make_move_iterator(addresses.end())};
}

bool storereplies(TFetchResult fetched, TReplies &replies) {
    bool all = true;
    for (std::size_t i = 0; i < TReplies::count; ++i) {
        auto &body = fetched.bodies[i];
        // A body that splitlines() gives nothing for counts as failed, like a missing one; the
        // loop goes on, so later replies are still stored.
        auto lines = body ? splitlines(std::move(*body)) : std::nullopt;
        if (lines)
            replies.list(i) = std::move(*lines);
        else
            all = false;
    }
    // A stopped fetch is a failure even if all five lists were filled.
    return all && !fetched.stopped;
}
