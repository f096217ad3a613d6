#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

// Translations of a gettext catalogue by (msgctxt, msgid). Entries without a
// translation, fuzzy ones and the header are left out; of a plural entry only
// its first form is kept.
using TCatalogue = std::map<std::pair<std::string, std::string>, std::string>;

// Each gives nothing for a catalogue that is damaged anywhere; a MO file
// whose strings overlap so much that they add up to more than 16 times its
// size counts as damaged.
std::optional<TCatalogue> parsepo(std::string_view text);
std::optional<TCatalogue> parsemo(std::string_view bytes);

// Reads a ".po" or ".mo" file by its ending; nothing when it cannot be read,
// is larger than 16 MiB or is damaged.
std::optional<TCatalogue> readcatalogue(const std::string &path);
