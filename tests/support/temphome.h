#pragma once

#include <filesystem>
#include <optional>
#include <string>

// A fresh directory as HOME for the lifetime of the object; the old HOME
// comes back and the directory is removed afterwards.
class TTempHome {
public:
    TTempHome();
    ~TTempHome();
    TTempHome(const TTempHome &) = delete;
    TTempHome &operator=(const TTempHome &) = delete;

    const std::filesystem::path &path() const { return home; }

private:
    std::filesystem::path home;
    std::optional<std::string> oldhome;
};
