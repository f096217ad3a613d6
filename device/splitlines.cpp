/*
 * Cuts a text into lines in one forward pass.
 */
#include "device/splitlines.h"

TLineList splitlines(std::string_view body) {
    TLineList lines;
    std::size_t start = 0;
    while (start < body.size()) {
        const std::size_t end = body.find_first_of("\r\n", start);
        if (end == std::string_view::npos) {
            lines.emplace_back(body.substr(start));
            break;
        }
        lines.emplace_back(body.substr(start, end - start));
        start = end + 1;
        // LF CR is two breaks here, unlike CR LF: "a\n\rb" gives "a", an empty line and "b".
        if (body[end] == '\r' && start < body.size() && body[start] == '\n')
            ++start;
    }
    return lines;
}
