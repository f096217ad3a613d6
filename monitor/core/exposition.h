#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

// Prometheus's text exposition format, written straight into one string: a
// family's HELP and TYPE lines, then its samples, in the order given; a
// family without samples is left out.
class TExposition {
public:
    using TLabels = std::initializer_list<std::pair<std::string_view, std::string_view>>;
    struct TFamily {
        std::string_view name, type, help; // type: "gauge" or "counter"
    };

    explicit TExposition(std::string &out) : out(out) {}
    // The samples from now on are of this family.
    void family(const TFamily &family) { pending = family; }
    // Label values as labelvalue() made them, or texts that need no escape.
    void sample(std::string_view name, TLabels labels, double value);
    // A text escaped as a label value, once for all its samples; what a
    // screen must not show (control characters) is the caller's to take out.
    static std::string labelvalue(std::string_view text);

private:
    std::string &out;
    std::optional<TFamily> pending; // its lines not written yet
};
