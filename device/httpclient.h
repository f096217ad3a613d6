#pragma once

#include "device/address.h"
#include "device/readlimits.h"

#include <optional>
#include <string>
#include <string_view>

// The request bytes for one GET of the address.
std::string requesttext(const TAddress &address);

// One GET of an absolute plain-HTTP address over a new connection, on a
// read loop of the calling thread. Gives the body when the reply was read to
// its end by its own framing, else nothing. Every single wait for data lasts
// at most limits.waitms. A cancellation or the deadline ends the request at
// once, in the name lookup (which goes on by itself), the connect or any
// wait, and it fails.
std::optional<std::string> httpget(std::string_view address, const TReadLimits &limits = {});
