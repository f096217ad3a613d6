#include "device/nameservice.h"

#include "common/files.h"

#include <sstream>
#include <string>
#include <sys/stat.h>

bool onlyfilesanddns(std::string_view nsswitch) {
    std::istringstream lines{std::string(nsswitch)};
    for (std::string line; std::getline(lines, line);) {
        line = line.substr(0, line.find('#'));
        std::istringstream words(line);
        std::string word;
        if (!(words >> word) || word != "hosts:")
            continue;
        while (words >> word) {
            // Actions such as [NOTFOUND=return] say what to do, not where to look.
            if (word.starts_with('['))
                continue;
            if (word != "files" && word != "dns")
                return false;
        }
        return true;
    }
    return true; // without a hosts: line the C library asks dns, then files
}

bool onlyfilesanddns() {
    const auto text = readwhole("/etc/nsswitch.conf", 1u << 20);
    return !text || onlyfilesanddns(*text);
}

bool TResolverStamp::TFile::operator==(const TFile &other) const {
    return inode == other.inode && size == other.size && modified.tv_sec == other.modified.tv_sec &&
           modified.tv_nsec == other.modified.tv_nsec;
}

TResolverStamp resolverstamp() {
    TResolverStamp stamp;
    const char *const paths[] = {"/etc/resolv.conf", "/etc/hosts", "/etc/nsswitch.conf"};
    for (std::size_t i = 0; i < stamp.files.size(); ++i) {
        struct stat status {};
        if (stat(paths[i], &status) == 0)
            stamp.files[i] = {status.st_ino, status.st_size, status.st_mtim};
    }
    return stamp;
}
