#include "device/devicelink.h"

#include "common/shorttext.h"
#include "common/splitlines.h"
#include "device/address.h"
#include "device/httpclient.h"

bool getlinesfromurl(std::string_view address, TLineList &list, const TReadLimits &limits) {
    auto body = httpget(address, limits);
    if (!body)
        return false;
    auto lines = splitlines(std::move(*body));
    if (!lines)
        return false;
    list = std::move(*lines);
    return true;
}

std::uint8_t getdatafromdevice(std::string_view baseurl, std::string_view uid, TReplies &replies,
                               const TReadLimits &limits) {
    std::uint8_t result = 0;
    for (std::size_t i = 0; i < TReplies::count; ++i)
        replies.list(i).clear();
    const auto addresses = composeaddresses(shorttext(baseurl), shorttext(uid));
    for (std::size_t i = 0; i < TReplies::count; ++i)
        if (!getlinesfromurl(addresses[i], replies.list(i), limits))
            result = 1;
    return result;
}
