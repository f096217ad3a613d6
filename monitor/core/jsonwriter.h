#pragma once

#include <optional>
#include <string>
#include <string_view>

// Compact JSON written straight into one string, byte for byte as the JSON
// library dumps the same document (its escapes and its numbers), without
// building the document first. Texts must be valid UTF-8.
class TJsonWriter {
public:
    TJsonWriter &open() { return begin('{'); }
    TJsonWriter &close() { return end('}'); }
    TJsonWriter &openarray() { return begin('['); }
    TJsonWriter &closearray() { return end(']'); }
    TJsonWriter &key(std::string_view name);
    TJsonWriter &text(std::string_view value);
    TJsonWriter &number(double value); // null when not finite
    TJsonWriter &number(const std::optional<double> &value);
    TJsonWriter &integer(long long value);
    TJsonWriter &boolean(bool value);
    TJsonWriter &null();

    std::string take() { return std::move(out); }

private:
    void item(); // a comma before every item but the first of its object or array
    TJsonWriter &begin(char bracket); // an object or array, as an item
    TJsonWriter &end(char bracket);

    std::string out;
    bool first = true;
};
