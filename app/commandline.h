#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

// The outcome of the argument check.
enum class TAction : std::uint8_t { refused = 0, window = 1, help = 10, version = 20 };

struct TOption {
    std::string_view shortoption;
    std::string_view longoption;
    std::string_view description;
};

inline constexpr std::array<TOption, 2> optiontable{{
    {"-h", "--help", "show help"},
    {"-v", "--version", "show version and build information"},
}};

// Looks at the first argument only (argv[1]); later ones are never examined.
TAction argumentcheck(int argc, const char *const *argv);

// The name shown in the help text, from what /proc/self/exe points to: the
// last component of a path that begins with "/", else the empty text.
std::string programname(std::string_view exepath);
std::string readexepath();

// When and by whom the program was built.
struct TBuildStamp {
    std::string_view time, date, user;
};

std::string helptext(std::string_view name);
std::string versiontext(const TBuildStamp &stamp);
