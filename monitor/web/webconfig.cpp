/*
 * Reads the web configuration into a TWebConfig, or into one line of error. readwebconfig() loads
 * the YAML, and configof() walks its top keys, passing the TLS part to tlsof(), which reads the
 * named files and has checktls() try them in GnuTLS. The helpers throw TRefusal at the first
 * problem, and readwebconfig() turns it, like a YAML error, into the result's error. A config is
 * therefore returned whole or not at all.
 */
#include "monitor/web/webconfig.h"

#include "common/files.h"

#include <gnutls/gnutls.h>
#include <yaml-cpp/yaml.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <set>

namespace {

// Keys of the format that are not built here: refused by name, never
// ignored, since ignoring one such as client_allowed_sans would let in
// clients the operator meant to keep out.
const std::set<std::string> unsupportedtls = {"max_version",
                                              "cipher_suites",
                                              "curve_preferences",
                                              "prefer_server_cipher_suites",
                                              "client_allowed_sans",
                                              "cert",
                                              "key",
                                              "client_ca"};
const std::set<std::string> unsupportedtop = {"http_server_config", "rate_limit"};

// Thrown by the helpers here with the setting at fault in its text; readwebconfig() catches it and
// puts the file's path in front.
struct TRefusal {
    std::string what;
};

// The web configuration and the files it names are small; a bound keeps a
// wrong path (a device, a log) from being read without end.
constexpr std::size_t filelimit = 1u << 20;

// A file's text; an empty one is refused where it can hold nothing of use.
std::string contentsof(const std::string &key, const std::string &path, bool mayholdnothing) {
    // The form with an error code does not throw. A missing file is told apart here because
    // readwhole gives no reason when it fails.
    std::error_code error;
    if (!std::filesystem::exists(path, error))
        throw TRefusal{key + ": cannot read " + path + ": " + std::strerror(ENOENT)};
    auto text = readwhole(path, filelimit);
    if (!text)
        throw TRefusal{key + ": cannot read " + path +
                       ": not a readable regular file of at most 1 MiB"};
    if (text->empty() && !mayholdnothing)
        throw TRefusal{key + ": " + path + " is empty"};
    return std::move(*text);
}

// Refuses a list, a map or a key left without a value, where a conversion alone would fail without
// naming the key.
std::string scalar(const YAML::Node &node, const std::string &key) {
    if (!node.IsScalar())
        throw TRefusal{key + ": not a single value"};
    return node.as<std::string>();
}

// Points into text without copying, so text must outlive the datum. The cast is there because the
// library's type has no const form.
gnutls_datum_t datum(const std::string &text) {
    return {reinterpret_cast<unsigned char *>(const_cast<char *>(text.data())),
            static_cast<unsigned>(text.size())};
}

// The certificate with its key, and the CA, as the TLS library takes them.
void checktls(const TTlsConfig &tls) {
    // These credentials serve the trial alone and are freed before any refusal is thrown, so that
    // no path leaks them.
    gnutls_certificate_credentials_t credentials = nullptr;
    gnutls_certificate_allocate_credentials(&credentials);
    const gnutls_datum_t cert = datum(tls.cert), key = datum(tls.key);
    const int keyed =
        gnutls_certificate_set_x509_key_mem(credentials, &cert, &key, GNUTLS_X509_FMT_PEM);
    // Stays 1 when no client certificate is required, so that the test below passes. Otherwise it
    // is the number of CA certificates loaded, where 0 means the file held none, or a negative
    // error.
    int cas = 1;
    if (keyed >= 0 && tls.requireclientcert) {
        const gnutls_datum_t ca = datum(tls.clientca);
        cas = gnutls_certificate_set_x509_trust_mem(credentials, &ca, GNUTLS_X509_FMT_PEM);
    }
    gnutls_certificate_free_credentials(credentials);
    // Tested before the general failure, since the mismatch is a negative code too and would get
    // the vaguer message.
    if (keyed == GNUTLS_E_CERTIFICATE_KEY_MISMATCH)
        throw TRefusal{"tls_server_config.key_file: the key is not the certificate's"};
    if (keyed < 0)
        throw TRefusal{std::string("tls_server_config: certificate or key: ") +
                       gnutls_strerror(keyed)};
    if (cas <= 0)
        throw TRefusal{"tls_server_config.client_ca_file: no CA certificate in it"};
}

TTlsConfig tlsof(const YAML::Node &node) {
    if (!node.IsMap())
        throw TRefusal{"tls_server_config: not a map"};
    TTlsConfig tls;
    // What holds when a key is absent: no client certificate asked for, and TLS 1.2 as the lowest
    // version.
    std::string certfile, keyfile, cafile, clientauth = "NoClientCert", minversion = "TLS12";
    for (const auto &entry : node) {
        const std::string key = entry.first.as<std::string>();
        const std::string name = "tls_server_config." + key;
        // Looked up before the known keys, so that a real key of the format is called unsupported
        // and a misspelt one unknown.
        if (unsupportedtls.count(key))
            throw TRefusal{name + " is not supported"};
        if (key == "cert_file")
            certfile = scalar(entry.second, name);
        else if (key == "key_file")
            keyfile = scalar(entry.second, name);
        else if (key == "client_ca_file")
            cafile = scalar(entry.second, name);
        else if (key == "client_auth_type")
            clientauth = scalar(entry.second, name);
        else if (key == "min_version")
            minversion = scalar(entry.second, name);
        else
            throw TRefusal{name + " is an unknown key"};
    }
    // The keys may come in any order, so what depends on several of them is settled after the
    // loop.
    if (certfile.empty() || keyfile.empty())
        throw TRefusal{"tls_server_config: cert_file and key_file are both needed"};
    tls.cert = contentsof("tls_server_config.cert_file", certfile, false);
    tls.key = contentsof("tls_server_config.key_file", keyfile, false);
    if (clientauth == "RequireAndVerifyClientCert") {
        // The CA file is read just for this mode; with NoClientCert a client_ca_file is accepted
        // but not opened.
        if (cafile.empty())
            throw TRefusal{"tls_server_config.client_ca_file is needed with " + clientauth};
        tls.requireclientcert = true;
        tls.clientca = contentsof("tls_server_config.client_ca_file", cafile, false);
    } else if (clientauth != "NoClientCert") {
        throw TRefusal{"tls_server_config.client_auth_type " + clientauth + " is not supported"};
    }
    if (minversion == "TLS13")
        tls.tls13only = true;
    else if (minversion != "TLS12")
        throw TRefusal{"tls_server_config.min_version " + minversion + " is not supported"};
    checktls(tls);
    return tls;
}

TWebConfig configof(const YAML::Node &root) {
    TWebConfig config;
    // An empty file is a valid configuration: no TLS and no users.
    if (root.IsNull())
        return config;
    if (!root.IsMap())
        throw TRefusal{"not a map of settings"};
    for (const auto &entry : root) {
        const std::string key = entry.first.as<std::string>();
        if (unsupportedtop.count(key))
            throw TRefusal{key + " is not supported"};
        if (key == "tls_server_config") {
            config.tls = tlsof(entry.second);
        } else if (key == "basic_auth_users") {
            if (!entry.second.IsMap())
                throw TRefusal{"basic_auth_users: not a map of users"};
            for (const auto &user : entry.second) {
                const std::string name = user.first.as<std::string>();
                const std::string hash = scalar(user.second, "basic_auth_users." + name);
                // The cost is judged while reading, so that a costly hash is refused before any
                // check runs. Rounds double with each step: 14 means 16384 and passes, 15 means
                // 32768 and is refused.
                const auto cost = bcryptcost(hash);
                if (!cost)
                    throw TRefusal{"basic_auth_users." + name + ": not a bcrypt hash"};
                if (*cost > maxbcryptcost)
                    throw TRefusal{"basic_auth_users." + name + ": bcrypt cost " +
                                   std::to_string(*cost) + " is above " +
                                   std::to_string(maxbcryptcost) + ", the most a check may cost"};
                config.users[name] = hash;
            }
        } else {
            throw TRefusal{key + " is an unknown key"};
        }
    }
    return config;
}

} // namespace

// Reads the fixed places of the prefix: in "$2b$10$", characters 4 and 5 are '1' and '0', which
// give 10, and character 6 closes the field. What follows is not looked at, and the result can be
// anything from 0 to 99, so callers check its range.
std::optional<int> bcryptcost(const std::string &hash) {
    const bool bcrypt =
        hash.starts_with("$2y$") || hash.starts_with("$2b$") || hash.starts_with("$2a$");
    if (!bcrypt || hash.size() < 7 || !std::isdigit(static_cast<unsigned char>(hash[4])) ||
        !std::isdigit(static_cast<unsigned char>(hash[5])) || hash[6] != '$')
        return std::nullopt;
    return (hash[4] - '0') * 10 + (hash[5] - '0');
}

TWebConfigResult readwebconfig(const std::string &path) {
    try {
        // May hold nothing, unlike the certificate files, since an empty configuration has a
        // meaning.
        return {configof(YAML::Load(contentsof("the file", path, true))), {}};
    } catch (const TRefusal &refusal) {
        return {std::nullopt, path + ": " + refusal.what};
    } catch (const YAML::Exception &error) {
        return {std::nullopt, path + ":" + std::to_string(error.mark.line + 1) + ": " + error.msg};
    }
}
