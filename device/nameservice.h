#pragma once

#include <array>
#include <ctime>
#include <string_view>
#include <sys/types.h>

// How host names are looked up here, as the hosts: line of nsswitch.conf
// says: where it names only files and dns (or there is none) our own loop
// can ask the name servers itself; any other source (mDNS, myhostname, a
// cache daemon) is reached only through getaddrinfo.
bool onlyfilesanddns(std::string_view nsswitch);
bool onlyfilesanddns(); // of /etc/nsswitch.conf

// What the lookup configuration looked like at one moment: a change of
// resolv.conf, hosts or nsswitch.conf changes the stamp.
struct TResolverStamp {
    struct TFile {
        ino_t inode = 0;
        off_t size = -1;
        timespec modified{};
        bool operator==(const TFile &other) const;
    };
    std::array<TFile, 3> files;
    bool operator==(const TResolverStamp &) const = default;
};
TResolverStamp resolverstamp();
