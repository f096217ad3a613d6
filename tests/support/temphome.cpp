#include "tests/support/temphome.h"

#include <cstdlib>
#include <stdexcept>
#include <string>

TTempHome::TTempHome() {
    if (const char *value = std::getenv("HOME"))
        oldhome = value;
    std::string pattern =
        (std::filesystem::temp_directory_path() / "da7daruz-home-XXXXXX").string();
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("cannot create a temporary HOME");
    home = pattern;
    setenv("HOME", home.c_str(), 1);
}

TTempHome::~TTempHome() {
    if (oldhome)
        setenv("HOME", oldhome->c_str(), 1);
    else
        unsetenv("HOME");
    std::error_code ignored;
    std::filesystem::permissions(home, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(home, ignored);
}
