#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// A short text holds at most 255 bytes. Longer texts lose their tail without
// a message; the cut counts bytes, so it may split a UTF-8 sequence.
inline constexpr std::size_t shorttextlimit = 255;

inline std::string shorttext(std::string_view text) {
    return std::string(text.substr(0, shorttextlimit));
}

// A text that is cut to a short text whenever it is assigned.
class TShortText {
public:
    TShortText() = default;
    TShortText(std::string_view text) : text(shorttext(text)) {}
    TShortText &operator=(std::string_view assigned) {
        text = shorttext(assigned);
        return *this;
    }
    const std::string &str() const { return text; }
    operator const std::string &() const { return text; }
    bool empty() const { return text.empty(); }
    bool operator==(const TShortText &) const = default;

private:
    std::string text;
};
