/*
 * Decides from the system's lookup configuration whether a loop may resolve host names itself, and
 * with what timing. The parsers take their text as arguments, and the overloads without arguments
 * feed them the system files and RES_OPTIONS. loopresolves joins both answers, while resolverstamp
 * lets a caller notice that the files changed.
 */
#include "device/nameservice.h"

#include "common/ascii.h"
#include "common/files.h"

#include <algorithm>
#include <cstdlib>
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
        // The first hosts: line decides; later ones are not read.
        return true;
    }
    return true; // without a hosts: line the C library asks dns, then files
}

bool onlyfilesanddns() {
    // When readwhole gives no text, the answer is the same as for a file without a hosts: line.
    const auto text = readwhole("/etc/nsswitch.conf", 1u << 20);
    return !text || onlyfilesanddns(*text);
}

bool localhostname(std::string_view host) {
    if (host.ends_with('.'))
        host.remove_suffix(1);
    // ".localhost" is 10 bytes long, so at least one byte must stand before it.
    return sameignoringcase(host, "localhost") ||
           (host.size() > 10 && sameignoringcase(host.substr(host.size() - 10), ".localhost"));
}

namespace {

// The words of an options line, or of RES_OPTIONS, over what they set.
void takeoptions(std::string_view words, TResolverTimes &times) {
    std::istringstream each{std::string(words)};
    for (std::string word; each >> word;) {
        const auto value = [&word](std::string_view name, int most) {
            // As atoi reads it: leading digits, nothing else.
            int number = 0;
            // Stopping once number exceeds most keeps it from overflowing: "timeout:99" reaches
            // 99, stops and becomes 30. Without a digit the value is 0.
            for (std::size_t i = name.size();
                 i < word.size() && word[i] >= '0' && word[i] <= '9' && number <= most; ++i)
                number = number * 10 + (word[i] - '0');
            return std::min(number, most);
        };
        if (word.starts_with("timeout:"))
            times.timeout = value("timeout:", 30);
        else if (word.starts_with("attempts:"))
            times.attempts = value("attempts:", 5);
    }
}

} // namespace

TResolverTimes resolvertimes(std::string_view resolvconf, const char *resoptions) {
    TResolverTimes times;
    std::istringstream lines{std::string(resolvconf)};
    // Later options lines override earlier ones, and RES_OPTIONS is applied last, so it wins.
    for (std::string line; std::getline(lines, line);)
        if (line.starts_with("options") && line.size() > 7 && (line[7] == ' ' || line[7] == '\t'))
            takeoptions(std::string_view(line).substr(7), times);
    if (resoptions)
        takeoptions(resoptions, times);
    return times;
}

TResolverTimes resolvertimes() {
    const auto text = readwhole("/etc/resolv.conf", 1u << 20);
    return resolvertimes(text ? *text : std::string(), std::getenv("RES_OPTIONS"));
}

bool loopresolves() {
    return onlyfilesanddns() && resolvertimes().attempts >= 2;
}

// timespec has no comparison of its own, so its fields are compared one by one.
bool TResolverStamp::TFile::operator==(const TFile &other) const {
    return inode == other.inode && size == other.size && modified.tv_sec == other.modified.tv_sec &&
           modified.tv_nsec == other.modified.tv_nsec;
}

TResolverStamp resolverstamp() {
    TResolverStamp stamp;
    const char *const paths[] = {"/etc/resolv.conf", "/etc/hosts", "/etc/nsswitch.conf"};
    for (std::size_t i = 0; i < stamp.files.size(); ++i) {
        struct stat status {};
        // A file that stat cannot reach keeps size -1, so its appearing or vanishing changes the
        // stamp.
        if (stat(paths[i], &status) == 0)
            stamp.files[i] = {status.st_ino, status.st_size, status.st_mtim};
    }
    return stamp;
}
