#pragma once

#include "device/readlimits.h"
#include "device/replies.h"

#include <cstdint>
#include <string_view>

// What a read of the device came to.
enum class TReadCode : std::uint8_t {
    complete = 0, // all five replies, each with its lines
    failed = 1,   // a request failed
    tooshort = 2, // a reply has fewer lines than its minimum
};

// tooshort when a list is shorter than its minimum (value0 tested first),
// else complete.
TReadCode linecountcode(const TReplies &replies);

// The read: the five requests (getdatafromdevice, which cuts URL and UID to
// short texts), then, only after they all succeeded, the line-count test.
TReadCode readdevice(std::string_view url, std::string_view uid, TReplies &replies,
                     const TReadLimits &limits = {});
