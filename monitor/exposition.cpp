/*
 * Builds metrics text by appending to the caller's string. A family set beforehand waits in
 * pending until the first sample() after it, which writes the HELP and TYPE lines and empties
 * pending, so later samples of that family add only their own line. The help text is escaped on
 * that path, while label texts are copied unchanged.
 */
#include "monitor/exposition.h"

#include <charconv>
#include <cmath>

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
    out.append(name);
    if (labels.size() > 0) {
        char separator = '{';
        for (const auto &[label, text] : labels) {
            out.append(1, separator).append(label).append("=\"").append(text);
            out += '"';
            separator = ',';
        }
        out += '}';
    }
    out += ' ';
    if (std::isnan(value)) {
        out += "NaN";
    } else if (std::isinf(value)) {
        out += value < 0 ? "-Inf" : "+Inf";
    } else {
        // to_chars gives the shortest text that reads back as the same double, at most 24
        // characters, as in -2.2250738585072014e-308. It writes no terminating zero, so its end
        // pointer sets the length.
        char number[32];
        const auto written = std::to_chars(number, number + sizeof number, value);
        out.append(number, written.ptr);
    }
    out += '\n';
}
