#pragma once

#include "common/linelist.h"

#include <string_view>

// Splits a body at CR, LF and CR LF. A break at the very end adds no line;
// an empty body gives no line; every other byte, NUL included, is kept.
TLineList splitlines(std::string_view body);
