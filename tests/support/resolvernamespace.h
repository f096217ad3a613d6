#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

// Runs body in a child process with a mount namespace of its own, where
// /etc/resolv.conf names one name server, a UDP socket of the body's on port
// 53 of a loopback address of its own (it may answer or stay silent), and
// /etc/nsswitch.conf and /etc/hosts are replaced by the texts given unless
// they are empty. Programs the body starts inherit the namespace. Gives what
// the body returns (empty for success, else what went wrong), or nothing
// when no namespace can be made here.
std::optional<std::string> inresolvernamespace(const std::string &nsswitch,
                                               const std::function<std::string(int dns)> &body,
                                               const std::string &hosts = "");

// The loopback address of the name server's socket, as resolv.conf names it.
std::string nameserveraddress(int dns);

// Answers every A query on the socket with 127.0.0.1 and every other query
// with no address, counting the queries, until the object goes; or, when it
// knows no names, every query with NXDOMAIN, as it does for names outside
// its zone when it has one; or, while failing, SERVFAIL; or, while
// truncating, a reply too long for UDP; or, while silent, none; or, while
// mismatching, a reply whose id is no query's. Names under hang.test are
// never answered.
class TNameServer {
public:
    explicit TNameServer(int socket, bool knowsnames = true, std::string zone = "");
    ~TNameServer();
    TNameServer(const TNameServer &) = delete;
    TNameServer &operator=(const TNameServer &) = delete;
    int queries() const;
    // While silent, queries are read and counted but never answered.
    void silent(bool quiet);
    // While failing, every query is answered with SERVFAIL.
    void failing(bool fail);
    // While truncating, every query is answered with the truncation bit set
    // and no records, which sends the asker to TCP, where nobody listens.
    void truncating(bool truncate);
    // While mismatching, every reply carries another id than its query's.
    void mismatching(bool mismatch);

private:
    struct TImpl;
    TImpl *impl;
};

// A devices file's text naming each device by a name of its own, which
// the test's name server answers: "room-I" at "roomI.lookup.test" in place
// of 127.0.0.1 in the URL I, with the UID "u".
std::string roomsbyname(const std::vector<std::string> &urls);
