#include "monitor/core/exposition.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <memory>

namespace {

// Backslash and line feed escaped, and the quote too inside a label value.
void escaped(std::string &out, std::string_view text, bool quote) {
    if (text.find_first_of(quote ? "\\\n\"" : "\\\n") == std::string_view::npos) {
        out.append(text);
        return;
    }
    for (const char c : text) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '\n')
            out += "\\n";
        else if (c == '"' && quote)
            out += "\\\"";
        else
            out += c;
    }
}

// Appends the bytes at the place given and moves it past them.
void put(char *&at, std::string_view text) {
    if (text.empty())
        return;
    std::memcpy(at, text.data(), text.size());
    at += text.size();
}

// Prometheus's number, as the shortest form that reads back the same.
// Whole numbers below 100000 are that form written as integers.
char *number(char *at, char *end, double value) {
    if (std::isnan(value)) {
        put(at, "NaN");
        return at;
    }
    if (std::isinf(value)) {
        put(at, value < 0 ? "-Inf" : "+Inf");
        return at;
    }
    if (std::fabs(value) < 1e5 && value == std::trunc(value) && !std::signbit(value))
        return std::to_chars(at, end, static_cast<long>(value)).ptr;
    return std::to_chars(at, end, value).ptr;
}

} // namespace

std::string TExposition::labelvalue(std::string_view text) {
    std::string out;
    escaped(out, text, true);
    return out;
}

void TExposition::sample(std::string_view name, TLabels labels, double value) {
    if (pending) {
        out.append("# HELP ").append(pending->name).append(" ");
        escaped(out, pending->help, false);
        out.append("\n# TYPE ").append(pending->name).append(" ").append(pending->type);
        out += '\n';
        pending.reset();
    }
    // The line is put together on the stack, unless its labels are huge,
    // then appended at once.
    constexpr std::size_t numberroom = 32;
    std::size_t room = name.size() + 3 + numberroom;
    for (const auto &[label, text] : labels)
        room += label.size() + text.size() + 4;
    char onstack[1024];
    std::unique_ptr<char[]> onheap;
    char *const line =
        room <= sizeof onstack ? onstack : (onheap = std::make_unique<char[]>(room)).get();
    char *at = line;
    put(at, name);
    if (labels.size() > 0) {
        char separator = '{';
        for (const auto &[label, text] : labels) {
            *at++ = separator;
            put(at, label);
            put(at, "=\"");
            put(at, text);
            *at++ = '"';
            separator = ',';
        }
        *at++ = '}';
    }
    *at++ = ' ';
    at = number(at, at + numberroom, value);
    *at++ = '\n';
    out.append(line, at);
}
