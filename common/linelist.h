#pragma once

#include <string>
#include <vector>

// One reply of the device split into lines; each line holds the bytes as
// received, without its line break.
using TLineList = std::vector<std::string>;
