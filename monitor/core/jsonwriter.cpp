/*
 * Appends JSON tokens to one string as the calls come, with a single flag, first, to tell whether
 * a comma is due. Each value passes through item(), which writes the comma and clears the flag; an
 * opening bracket or a key sets it again. No stack of open objects is kept, so the caller must
 * match its brackets and call key() before each value in an object.
 */
#include "monitor/core/jsonwriter.h"

#include <nlohmann/json.hpp>

#include <cmath>

void TJsonWriter::item() {
    if (!first)
        out += ',';
    first = false;
}

TJsonWriter &TJsonWriter::begin(char bracket) {
    item();
    out += bracket;
    first = true;
    return *this;
}

TJsonWriter &TJsonWriter::end(char bracket) {
    out += bracket;
    // The closed object or array was itself an item of its parent, so a sibling after it needs a
    // comma; without this line an empty one would leave the flag set.
    first = false;
    return *this;
}

TJsonWriter &TJsonWriter::key(std::string_view name) {
    text(name);
    out += ':';
    first = true; // the value follows without a comma
    return *this;
}

TJsonWriter &TJsonWriter::text(std::string_view value) {
    item();
    out += '"';
    for (const char c : value) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (static_cast<unsigned char>(c) < 0x20) {
                static constexpr char hex[] = "0123456789abcdef";
                out += "\\u00";
                out += hex[(c >> 4) & 0xf];
                out += hex[c & 0xf];
            } else {
                out += c;
            }
        }
    }
    out += '"';
    return *this;
}

TJsonWriter &TJsonWriter::number(double value) {
    item();
    // The library's own shortest form ("23.9", "85.0", "1e-05").
    out += std::isfinite(value) ? nlohmann::json(value).dump() : "null";
    return *this;
}

TJsonWriter &TJsonWriter::number(const std::optional<double> &value) {
    return value ? number(*value) : null();
}

TJsonWriter &TJsonWriter::integer(long long value) {
    item();
    out += std::to_string(value);
    return *this;
}

TJsonWriter &TJsonWriter::boolean(bool value) {
    item();
    out += value ? "true" : "false";
    return *this;
}

TJsonWriter &TJsonWriter::null() {
    item();
    out += "null";
    return *this;
}
