#include "device/devicelink.h"

#include "common/shorttext.h"
#include "device/address.h"
#include "device/splitlines.h"

bool getlinesfromurl(std::string_view address, TLineList &list, int waitms) {
    auto body = httpget(address, waitms);
    if (!body)
        return false;
    auto lines = splitlines(std::move(*body));
    if (!lines)
        return false;
    list = std::move(*lines);
    return true;
}

std::uint8_t getdatafromdevice(std::string_view baseurl, std::string_view uid, TReplies &replies,
                               int waitms) {
    std::uint8_t result = 0;
    for (std::size_t i = 0; i < TReplies::count; ++i)
        replies.list(i).clear();
    const auto addresses = composeaddresses(shorttext(baseurl), shorttext(uid));
    for (std::size_t i = 0; i < TReplies::count; ++i)
        if (!getlinesfromurl(addresses[i], replies.list(i), waitms))
            result = 1;
    return result;
}
