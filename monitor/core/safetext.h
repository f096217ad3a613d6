#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// The bytes as valid UTF-8: every byte that starts no valid sequence becomes
// U+FFFD, so JSON and metrics can carry any device text.
std::string validutf8(std::string_view bytes);

// Valid UTF-8 cut to at most limit bytes, never inside a character.
std::string_view cututf8(std::string_view text, std::size_t limit);

// The text with every appearance of the UID replaced by "***": as it is, with
// every byte as %XX, and with the bytes outside the unreserved characters of
// URLs as %XX, hex digits in either case. An empty UID changes nothing.
std::string withoutuid(std::string_view text, std::string_view uid);

// A device text safe to show: control characters (C0 but the tab, DEL, C1),
// the controls that reorder what a reader sees (common/readorder.h) and
// invalid UTF-8 become U+FFFD.
std::string displaytext(std::string_view text);

// A device text as a terminal may show it: displaytext, and a text of more
// than 1024 code points shows its first 1023 and "\u2026", as on screen.
std::string printabletext(std::string_view text);
