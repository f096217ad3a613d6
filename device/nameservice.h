#pragma once

#include <array>
#include <ctime>
#include <set>
#include <string>
#include <string_view>
#include <sys/types.h>

// How host names are looked up here, as the hosts: line of nsswitch.conf
// says: where it names only files and dns (or there is none) our own loop
// can ask the name servers itself; any other source (mDNS, myhostname, a
// cache daemon) is reached only through getaddrinfo.
bool onlyfilesanddns(std::string_view nsswitch);
bool onlyfilesanddns(); // of /etc/nsswitch.conf

// The names that the C library's files source answers before any source
// that can hang is asked: those /etc/hosts gives an address for, in lower
// case, when the hosts: line of nsswitch.conf names files first; none
// otherwise. Such a name is looked up at once, never behind others.
std::set<std::string> filesnames(std::string_view nsswitch, std::string_view hosts);
std::set<std::string> filesnames(); // of /etc/nsswitch.conf and /etc/hosts

// How long the C library waits for an answer from a name server and how
// often it asks, from the options of resolv.conf (timeout:N, 0 to 30 s, by
// default 5; attempts:N, 0 to 5, by default 2) and then RES_OPTIONS, as
// glibc reads them. A resolver asked in our own loop keeps to them.
struct TResolverTimes {
    int timeout = 5; // seconds
    int attempts = 2;
    bool operator==(const TResolverTimes &) const = default;
};
TResolverTimes resolvertimes(std::string_view resolvconf, const char *resoptions);
TResolverTimes resolvertimes(); // of /etc/resolv.conf and the environment

// Whether a loop of ours may ask the name servers itself, through c-ares:
// nsswitch.conf names only files and dns, and resolv.conf asks for two
// attempts or more (c-ares 1.18 with a single try waits its whole timeout
// for a name server that refuses, where the C library gives up at once;
// with none it still asks). Otherwise getaddrinfo on the pool looks up.
bool loopresolves();

// "localhost" and the names under it, which c-ares answers with the loopback
// addresses by itself (RFC 6761) when the hosts file lacks them, where the C
// library's files and dns go on to ask the name servers: such names are
// looked up by getaddrinfo, as the system does.
bool localhostname(std::string_view host);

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
