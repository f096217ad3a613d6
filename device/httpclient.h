#pragma once

#include "device/address.h"

#include <optional>
#include <string>
#include <string_view>

// The longest a single wait for data from the device may last.
inline constexpr int defaultwaitms = 90000;

// The request bytes for one GET of the address.
std::string requesttext(const TAddress &address);

// One GET of an absolute plain-HTTP address over a new connection. Gives the
// body when the reply was read to its end by its own framing, else nothing.
// Every single wait for data lasts at most waitms; the connect attempt has
// the system's own timeout.
std::optional<std::string> httpget(std::string_view address, int waitms = defaultwaitms);
