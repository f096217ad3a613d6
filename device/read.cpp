/*
 * Reduces a device read to one code: a nonzero result from the requests gives failed before any
 * list is measured, and the first short list settles tooshort.
 */
#include "device/read.h"

#include "device/devicelink.h"

TReadCode linecountcode(const TReplies &replies) {
    for (std::size_t i = 0; i < TReplies::count; ++i)
        if (replies.list(i).size() < minimumlines[i])
            return TReadCode::tooshort;
    return TReadCode::complete;
}

TReadCode readdevice(std::string_view url, std::string_view uid, TReplies &replies,
                     const TReadLimits &limits) {
    if (getdatafromdevice(url, uid, replies, limits) != 0)
        return TReadCode::failed;
    return linecountcode(replies);
}
