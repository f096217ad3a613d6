#include "tests/support/commalocale.h"

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <unistd.h>

namespace {

constexpr const char *name = "de_DE.UTF-8";

bool commaispoint() {
    return std::string_view(std::localeconv()->decimal_point) == ",";
}

} // namespace

TCommaLocale::TCommaLocale() {
    if (!std::setlocale(LC_ALL, name)) {
        const auto folder = std::filesystem::temp_directory_path() / "da7daruz-locales";
        if (!std::filesystem::exists(folder / name)) {
            // Tests run side by side: compile into a folder of our own, then
            // move it into place. localedef may warn and still write the
            // locale, so its status says little.
            const auto own = folder / (std::string(name) + "." + std::to_string(getpid()));
            std::filesystem::create_directories(folder);
            const std::string command =
                "localedef -i de_DE -f UTF-8 '" + own.string() + "' > /dev/null 2>&1";
            (void)std::system(command.c_str());
            std::error_code taken;
            std::filesystem::rename(own, folder / name, taken);
            std::filesystem::remove_all(own, taken);
        }
        setenv("LOCPATH", folder.c_str(), 1);
        if (!std::setlocale(LC_ALL, name))
            return;
    }
    ok = commaispoint();
}

TCommaLocale::~TCommaLocale() {
    std::setlocale(LC_ALL, "C");
}
