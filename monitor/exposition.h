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
    // Label values are escaped here; what a screen must not show (control
    // characters) is the caller's to take out.
    void sample(std::string_view name, TLabels labels, double value);

private:
    std::string &out;
    std::optional<TFamily> pending; // its lines not written yet
};
