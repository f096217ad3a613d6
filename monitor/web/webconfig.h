#pragma once

#include <map>
#include <optional>
#include <string>

// The web configuration file of the exporter (--web.config.file), in the
// format other exporters read: TLS for the server and passwords for its
// users. Parsing reads the files it names, so that a bad certificate, a key
// that is not the certificate's or an unreadable CA is a start-up error.
struct TTlsConfig {
    std::string cert, key; // PEM, as read from the files
    bool requireclientcert = false;
    std::string clientca; // PEM; with requireclientcert
    bool tls13only = false;
    bool operator==(const TTlsConfig &) const = default;
};

struct TWebConfig {
    std::optional<TTlsConfig> tls;
    std::map<std::string, std::string> users; // name to bcrypt hash
    bool operator==(const TWebConfig &) const = default;
};

struct TWebConfigResult {
    std::optional<TWebConfig> config;
    std::string error; // "FILE: what", when there is no config
};
TWebConfigResult readwebconfig(const std::string &path);

// A bcrypt check runs 2^cost rounds: at 14 about a second of a core, at 31
// a day, so that a few wrong passwords of a costlier hash would hold every
// check and a start. Users of a higher cost are refused.
inline constexpr int maxbcryptcost = 14;
// The cost of a bcrypt hash ("$2b$10$..."); nothing when it names none.
std::optional<int> bcryptcost(const std::string &hash);
