#pragma once

#include "common/linelist.h"
#include "device/readlimits.h"
#include "device/readloop.h"
#include "device/replies.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Clears the five lists, then makes the five requests in order, each on a new
// connection; a failure does not stop the others, but a read whose deadline
// passed or that was called off stops there and makes no further request.
// Gives 0 when all five succeeded, 1 when any failed.
std::uint8_t getdatafromdevice(std::string_view baseurl, std::string_view uid, TReplies &replies,
                               const TReadLimits &limits = {});

// The five request addresses of a read, from the URL and the UID cut to
// short texts.
std::vector<std::string> readaddresses(std::string_view baseurl, std::string_view uid);

// The five bodies of a fetch into the lists, as lines; a request that failed
// leaves its list as it was. True when all five succeeded.
bool storereplies(TFetchResult fetched, TReplies &replies);
