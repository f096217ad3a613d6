#pragma once

#include "device/readloop.h"

#include <optional>
#include <string>
#include <string_view>

// One GET of an address over the read loop on the calling thread: the body
// when the reply was read to its end by its own framing, else nothing.
inline std::optional<std::string> fetchone(std::string_view address, const TReadLimits &limits) {
    TReadLoop loop(true);
    std::optional<std::string> body;
    loop.fetch({std::string(address)}, limits,
               [&body](TFetchResult result) { body = std::move(result.bodies[0]); });
    loop.runall();
    return body;
}
