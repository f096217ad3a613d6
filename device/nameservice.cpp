/*
 * Reads the system's lookup configuration and judges from it how host names can be looked up. The
 * parsing functions work on text handed to them, while their overloads without arguments read the
 * files under /etc and pass the contents on. hostsources() serves both questions about
 * nsswitch.conf, and loopresolves() joins one of them with the resolver's options. resolverstamp()
 * looks only at the files' metadata, so that two moments can be compared without parsing.
 */
#include "device/nameservice.h"

#include "common/ascii.h"
#include "common/files.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cstdlib>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

// The sources of the hosts: line in their order, without actions; nothing
// without a line (the C library then asks dns first).
std::vector<std::string> hostsources(std::string_view nsswitch) {
    std::istringstream lines{std::string(nsswitch)};
    for (std::string line; std::getline(lines, line);) {
        line = line.substr(0, line.find('#'));
        std::istringstream words(line);
        std::string word;
        if (!(words >> word) || word != "hosts:")
            continue;
        std::vector<std::string> sources;
        // Actions such as [NOTFOUND=return] say what to do, not where to look.
        while (words >> word)
            if (!word.starts_with('['))
                sources.push_back(word);
        // The first hosts: line decides and later ones are not read. "hosts: files
        // [NOTFOUND=return] dns" gives files and dns; a line without sources gives the same empty
        // list as no line.
        return sources;
    }
    return {};
}

} // namespace

bool onlyfilesanddns(std::string_view nsswitch) {
    // Without a hosts: line the C library asks dns, then files.
    const std::vector<std::string> sources = hostsources(nsswitch);
    // all_of is true for an empty list, which covers the missing hosts: line.
    return std::all_of(sources.begin(), sources.end(), [](const std::string &source) {
        return source == "files" || source == "dns";
    });
}

namespace {

// An address as the files source reads one: IPv4 or IPv6, an IPv6 one
// with its zone.
bool hostsaddress(const std::string &text) {
    unsigned char bytes[16];
    // inet_pton takes no zone, so "fe80::1%eth0" is tested as "fe80::1". The IPv4 test gets the
    // whole text, so an IPv4 address with a "%" is refused.
    const std::string bare = text.substr(0, text.find('%'));
    return inet_pton(AF_INET, text.c_str(), bytes) == 1 ||
           inet_pton(AF_INET6, bare.c_str(), bytes) == 1;
}

} // namespace

std::set<std::string> filesnames(std::string_view nsswitch, std::string_view hosts) {
    const std::vector<std::string> sources = hostsources(nsswitch);
    std::set<std::string> names;
    // The empty check must come first, as front() needs an element.
    if (sources.empty() || sources.front() != "files")
        return names;
    std::istringstream lines{std::string(hosts)};
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line.substr(0, line.find('#')));
        std::string address, name;
        // Blank lines, comment lines and lines that do not begin with an address add no names.
        if (!(words >> address) || !hostsaddress(address))
            continue;
        // The host name and its aliases count alike, and the set absorbs repeats. A name to be
        // looked up in it must be in lower case too.
        while (words >> name)
            names.insert(asciilowered(name));
    }
    return names;
}

std::set<std::string> filesnames() {
    const auto nsswitch = readwhole("/etc/nsswitch.conf", 1u << 20);
    const auto hosts = readwhole("/etc/hosts", 16u << 20);
    // If either file cannot be read, no name is taken as answered by files.
    return nsswitch && hosts ? filesnames(*nsswitch, *hosts) : std::set<std::string>{};
}

bool onlyfilesanddns() {
    const auto text = readwhole("/etc/nsswitch.conf", 1u << 20);
    // An unreadable file counts as one without a hosts: line.
    return !text || onlyfilesanddns(*text);
}

bool localhostname(std::string_view host) {
    // A single final dot only marks the name as complete, so "localhost." is treated as
    // "localhost".
    if (host.ends_with('.'))
        host.remove_suffix(1);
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
            // Stopping once number exceeds most keeps it from overflowing however many digits
            // follow: "timeout:999" stops at 99 and gives 30. Without a leading digit the value is
            // 0.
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
    // The blank after "options" keeps longer words that begin with it from matching. Several such
    // lines add up, a later value replacing an earlier one.
    for (std::string line; std::getline(lines, line);)
        if (line.starts_with("options") && line.size() > 7 && (line[7] == ' ' || line[7] == '\t'))
            takeoptions(std::string_view(line).substr(7), times);
    // Taken last, so that the environment wins over the file.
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

bool TResolverStamp::TFile::operator==(const TFile &other) const {
    // timespec has no comparison of its own, so its fields are compared one by one. The inode
    // tells a file replaced by another of equal size and time.
    return inode == other.inode && size == other.size && modified.tv_sec == other.modified.tv_sec &&
           modified.tv_nsec == other.modified.tv_nsec;
}

TResolverStamp resolverstamp() {
    TResolverStamp stamp;
    const char *const paths[] = {"/etc/resolv.conf", "/etc/hosts", "/etc/nsswitch.conf"};
    for (std::size_t i = 0; i < stamp.files.size(); ++i) {
        struct stat status {};
        // A file that stat() fails on keeps the default size of -1, so its appearing or vanishing
        // changes the stamp as well.
        if (stat(paths[i], &status) == 0)
            stamp.files[i] = {status.st_ino, status.st_size, status.st_mtim};
    }
    return stamp;
}
