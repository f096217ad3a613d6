#pragma once

#include "device/address.h"

#include <string>

// The request bytes for one GET of the address.
std::string requesttext(const TAddress &address);
