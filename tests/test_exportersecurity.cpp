// The exporter with a web configuration: TLS, client certificates and
// passwords, against a client made with libcurl, and certificates and
// bcrypt hashes the test makes.
#include "tests/support/bounds.h"
#include "tests/support/runprocess.h"
#include "tests/support/temphome.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <crypt.h>
#include <csignal>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using TClock = std::chrono::steady_clock;

const std::string exporter = DA7DARUZ_EXPORTER_EXE;
const std::string simulator = TQ7VSIM_EXE;
const std::string makecerts = DA7DARUZ_SOURCE_DIR "/tests/support/makecerts.sh";

std::string bcrypt(const std::string &password, unsigned long cost = 10) {
    char setting[CRYPT_GENSALT_OUTPUT_SIZE];
    crypt_gensalt_rn("$2b$", cost, nullptr, 0, setting, sizeof setting);
    auto data = std::make_unique<crypt_data>();
    return crypt_r(password.c_str(), setting, data.get());
}

struct TFetch {
    std::string user = {}, password = {};
    std::string cert = {}, key = {}; // a client certificate
    std::string source = {};         // a loopback address to connect from
};
struct TFetched {
    CURLcode code = CURLE_OK;
    long status = 0;
    std::string body, headers;
    TClock::duration took{};
    bool reused = false; // on a connection made before
    std::string subject; // of the server's certificate: "CN = server"
};

std::size_t collect(char *data, std::size_t size, std::size_t count, void *into) {
    static_cast<std::string *>(into)->append(data, size * count);
    return size * count;
}

class Security : public testing::Test {
protected:
    void SetUp() override {
        // Once, before any thread of the test: curl's global set-up is not thread-safe.
        static const bool curlready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
        ASSERT_TRUE(curlready);
        ASSERT_EQ(runprocess(makecerts, {makecerts, certs}, {}).exitstatus, 0);
        simulation = std::make_unique<TBackgroundProcess>(
            simulator, std::vector<std::string>{simulator, "--port", "0", "--uid", "u"});
        const auto urls = servedurls(*simulation, 1);
        ASSERT_EQ(urls.size(), 1u);
        devices = home.path() / "devices.ini";
        std::ofstream(devices) << "[room]\nurl=" << urls[0] << "\nuid=u\n";
        chmod(devices.c_str(), 0600);
    }
    std::string config(const std::string &text) {
        const auto path = (home.path() / "web.yml").string();
        std::ofstream(path) << text;
        return path;
    }
    std::string tlsconfig(const std::string &more = "") {
        return "tls_server_config:\n  cert_file: " + certs + "/server.pem\n  key_file: " + certs +
               "/server.key\n" + more;
    }
    // An exporter with the web configuration; its port from its start line.
    int start(const std::string &text, const std::vector<std::string> &more = {}) {
        std::vector<std::string> arguments = {exporter,    "--devices",   devices.string(),
                                              "--listen",  "127.0.0.1:0", "--web.config.file",
                                              config(text)};
        arguments.insert(arguments.end(), more.begin(), more.end());
        running = std::make_unique<TBackgroundProcess>(exporter, arguments, true);
        std::smatch found;
        const std::string line = running->readline();
        return std::regex_search(line, found, std::regex(":([0-9]+) for")) ? std::stoi(found[1])
                                                                           : 0;
    }
    // On a handle of the caller's, when given, which keeps its connection.
    TFetched fetch(const std::string &url, const TFetch &with = {}, CURL *kept = nullptr) const {
        TFetched got;
        CURL *curl = kept ? kept : curl_easy_init();
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl, CURLOPT_CAINFO, (certs + "/ca.pem").c_str());
        curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, 10000L);
        curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(curl, CURLOPT_CERTINFO, 1L);
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &got.body);
        curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, collect);
        curl_easy_setopt(curl, CURLOPT_HEADERDATA, &got.headers);
        if (!with.user.empty()) {
            curl_easy_setopt(curl, CURLOPT_USERNAME, with.user.c_str());
            curl_easy_setopt(curl, CURLOPT_PASSWORD, with.password.c_str());
        }
        if (!with.source.empty())
            curl_easy_setopt(curl, CURLOPT_INTERFACE, ("host!" + with.source).c_str());
        if (!with.cert.empty()) {
            curl_easy_setopt(curl, CURLOPT_SSLCERT, with.cert.c_str());
            curl_easy_setopt(curl, CURLOPT_SSLKEY, with.key.c_str());
        }
        const auto start = TClock::now();
        got.code = curl_easy_perform(curl);
        got.took = TClock::now() - start;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &got.status);
        long connects = 0;
        curl_easy_getinfo(curl, CURLINFO_NUM_CONNECTS, &connects);
        got.reused = got.code == CURLE_OK && connects == 0;
        curl_certinfo *certs = nullptr;
        if (curl_easy_getinfo(curl, CURLINFO_CERTINFO, &certs) == CURLE_OK && certs &&
            certs->num_of_certs > 0)
            for (const curl_slist *field = certs->certinfo[0]; field; field = field->next)
                if (std::string_view(field->data).substr(0, 8) == "Subject:")
                    got.subject = field->data + 8;
        if (!kept)
            curl_easy_cleanup(curl);
        return got;
    }

    // The exporter's bcrypt runs so far by cost, from a scrape as prom with
    // the password "right", which matched before, so that it runs none itself.
    std::map<std::string, int> passwordruns(const std::string &base) {
        const std::string text = fetch(base + "/metrics", {"prom", "right"}).body;
        std::map<std::string, int> counted;
        const std::regex line(
            R"re(tq7v_exporter_password_checks_total\{cost="([0-9]+)"\} ([0-9]+))re");
        for (auto at = std::sregex_iterator(text.begin(), text.end(), line);
             at != std::sregex_iterator(); ++at)
            counted[(*at)[1]] = std::stoi((*at)[2]);
        return counted;
    }

    TTempHome home;
    const std::string certs = home.path().string();
    std::filesystem::path devices;
    std::unique_ptr<TBackgroundProcess> simulation, running;
};

TEST_F(Security, BadWebConfigurationsAreRefusedByName) {
    const std::string cert = certs + "/server.pem", key = certs + "/server.key";
    const struct {
        std::string text, named;
    } cases[] = {
        {"colour: blue\n", "colour is an unknown key"},
        {tlsconfig("  client_allowed_sans: [room]\n"),
         "tls_server_config.client_allowed_sans is not supported"},
        {"tls_server_config:\n  cert_file: " + certs + "/none.pem\n  key_file: " + key + "\n",
         "tls_server_config.cert_file: cannot read " + certs + "/none.pem"},
        {"tls_server_config:\n  cert_file: " + cert + "\n  key_file: " + certs + "/client.key\n",
         "tls_server_config.key_file: the key is not the certificate's"},
        {tlsconfig("  min_version: TLS10\n"),
         "tls_server_config.min_version TLS10 is not supported"},
        {tlsconfig("  client_auth_type: RequestClientCert\n"),
         "client_auth_type RequestClientCert is not supported"},
        {tlsconfig("  client_auth_type: RequireAndVerifyClientCert\n  client_ca_file: " + cert +
                   ".missing\n"),
         "client_ca_file: cannot read"},
        {"basic_auth_users:\n  prom: secret\n", "basic_auth_users.prom: not a bcrypt hash"},
        {"basic_auth_users:\n  prom: '$2b$31$" + std::string(53, 'a') + "'\n",
         "basic_auth_users.prom: bcrypt cost 31 is above 14"},
        {"tls_server_config: [\n", "web.yml:"},
        {tlsconfig("  client_auth_type: RequireAndVerifyClientCert\n  client_ca_file: " + certs +
                   "/large.pem\n"),
         "large.pem: not a readable regular file of at most 1 MiB"},
    };
    std::ofstream(certs + "/large.pem") << std::string((1 << 20) + 1, '-');
    for (const auto &c : cases) {
        const auto run = runprocess(exporter,
                                    {exporter, "--devices", devices.string(), "--listen",
                                     "127.0.0.1:0", "--web.config.file", config(c.text)},
                                    {}, 10s);
        EXPECT_EQ(run.exitstatus, 3) << c.text;
        EXPECT_NE(run.err.find(c.named), std::string::npos) << c.text << run.err;
    }
    // Passwords without TLS start, with a warning.
    TBackgroundProcess plain(exporter,
                             {exporter, "--devices", devices.string(), "--listen", "127.0.0.1:0",
                              "--web.config.file",
                              config("basic_auth_users:\n  prom: '" + bcrypt("x") + "'\n")},
                             true);
    EXPECT_NE(plain.readline().find("passwords without TLS cross the network in the clear"),
              std::string::npos);
}

// With users, every path asks for a password; a wrong one and an unknown
// user cost the same: one bcrypt run each, of the user's cost; plain HTTP
// does not reach the TLS port.
TEST_F(Security, PasswordsGuardEveryPath) {
    const int port =
        start(tlsconfig() + "basic_auth_users:\n  prom: '" + bcrypt("right", 7) + "'\n");
    ASSERT_NE(port, 0);
    const std::string base = "https://127.0.0.1:" + std::to_string(port);
    for (const std::string path : {"/-/healthy", "/metrics", "/sd", "/"}) {
        const auto none = fetch(base + path);
        EXPECT_EQ(none.status, 401) << path;
        EXPECT_NE(none.headers.find("WWW-Authenticate: Basic realm=\"da7daruz-exporter\""),
                  std::string::npos)
            << none.headers;
        EXPECT_EQ(fetch(base + path, {"prom", "wrong"}).status, 401) << path;
        EXPECT_EQ(fetch(base + path, {"prom", "right"}).status, 200) << path;
    }
    EXPECT_NE(fetch(base + "/metrics", {"prom", "right"}).body.find("tq7v_up{device=\"room\"} 1"),
              std::string::npos);
    EXPECT_NE(fetch("http://127.0.0.1:" + std::to_string(port) + "/-/healthy").code, CURLE_OK);

    const auto before = passwordruns(base);
    for (int i = 0; i < 9; ++i) {
        EXPECT_EQ(fetch(base + "/-/healthy", {"prom", "wrong" + std::to_string(i)}).status, 401);
        EXPECT_EQ(fetch(base + "/-/healthy", {"nobody" + std::to_string(i), "wrong"}).status, 401);
    }
    const auto after = passwordruns(base);
    ASSERT_EQ(before.size(), 1u) << "every run so far was of the user's cost";
    ASSERT_EQ(after.size(), 1u) << "an unknown user's run takes the user's cost too";
    ASSERT_EQ(after.begin()->first, "7");
    EXPECT_EQ(after.at("7") - before.at("7"), 18) << "one run for each of 18 checks";
}

// 200 wrong passwords at once get 401 or 429, while a scrape with the right
// one is answered at once: it runs no check of its own behind the flood's.
TEST_F(Security, APasswordFloodLeavesScrapesAlone) {
    const int port = start(tlsconfig() + "basic_auth_users:\n  prom: '" + bcrypt("right") + "'\n");
    ASSERT_NE(port, 0);
    const std::string base = "https://127.0.0.1:" + std::to_string(port);
    ASSERT_EQ(fetch(base + "/metrics", {"prom", "right"}).status, 200);
    const auto before = passwordruns(base);
    std::atomic<int> refused = 0, toomany = 0, other = 0;
    std::vector<std::thread> flood;
    for (int i = 0; i < 200; ++i)
        flood.emplace_back([&, i] {
            // From ten addresses: the cap of connections per address is not the bound here.
            const long status =
                fetch(base + "/metrics", {"prom", "flood" + std::to_string(i), "", "",
                                          "127.0.12." + std::to_string(i % 10 + 1)})
                    .status;
            (status == 401 ? refused : status == 429 ? toomany : other)++;
        });
    TClock::duration slowest{};
    for (int i = 0; i < 5; ++i) {
        const auto scrape = fetch(base + "/metrics", {"prom", "right"});
        EXPECT_EQ(scrape.status, 200);
        slowest = std::max(slowest, scrape.took);
    }
    for (std::thread &request : flood)
        request.join();
    EXPECT_EQ(other, 0);
    EXPECT_EQ(refused + toomany, 200);
    EXPECT_GT(toomany, 0) << "a flood of checks is refused, not queued";
    EXPECT_LT(slowest, prompt);
    // One run for each 401; none for a 429 nor for a scrape with the right password.
    EXPECT_EQ(passwordruns(base)["10"] - before.at("10"), refused);
}

// A flood of wrong passwords from 32 clients on 8 addresses, from the
// start on and through reloads that keep the users or change them: the
// right scraper gets 200 on every scrape, though its pair is not yet
// remembered each time; and a wrong pair costs bcrypt once, not again.
TEST_F(Security, AFloodFromTheStartLocksNoOneOut) {
    const auto users = [] { return "basic_auth_users:\n  prom: '" + bcrypt("right") + "'\n"; };
    const int port = start(tlsconfig() + users());
    ASSERT_NE(port, 0);
    const std::string base = "https://127.0.0.1:" + std::to_string(port);
    std::atomic<bool> stopping = false;
    std::vector<std::thread> flood;
    for (int i = 0; i < 32; ++i)
        flood.emplace_back([&, i] {
            for (int n = 0; !stopping; ++n)
                fetch(base + "/metrics", {"prom", "flood" + std::to_string(i * 100000 + n), "", "",
                                          "127.0.13." + std::to_string(i % 8 + 1)});
        });
    const auto reloaded = [&] {
        kill(running->processid(), SIGHUP);
        std::string line;
        while (!(line = running->readline()).empty() &&
               line.find("configuration reloaded") == std::string::npos) {
        }
        return !line.empty();
    };
    const auto scrapes = [&](const std::string &when) {
        for (int i = 0; i < 10; ++i)
            EXPECT_EQ(fetch(base + "/metrics", {"prom", "right"}).status, 200) << when << i;
    };
    scrapes("after the start, scrape ");
    std::ofstream(devices, std::ios::app) << "[other]\nurl=http://127.0.0.1:1\nuid=u\n";
    ASSERT_TRUE(reloaded());
    scrapes("after a reload of the same users, scrape ");
    config(tlsconfig() + users());
    ASSERT_TRUE(reloaded());
    scrapes("after a reload of new users, scrape ");
    stopping = true;
    for (std::thread &client : flood)
        client.join();

    const auto before = passwordruns(base);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(fetch(base + "/-/healthy", {"prom", "wrong"}).status, 401);
    EXPECT_EQ(passwordruns(base)["10"] - before.at("10"), 1) << "a wrong pair remembered";
}

// 100 reloads of unchanged files change nothing: the password check stays
// as it was, with no bcrypt run after the first check, the right password
// remembered and never refused.
TEST_F(Security, UnchangedReloadsKeepTheRememberedLogins) {
    const int port = start(tlsconfig() + "basic_auth_users:\n  prom: '" + bcrypt("right") + "'\n");
    ASSERT_NE(port, 0);
    const std::string base = "https://127.0.0.1:" + std::to_string(port);
    ASSERT_EQ(fetch(base + "/-/healthy", {"prom", "right"}).status, 200);
    const auto before = passwordruns(base);
    for (int i = 0; i < 100; ++i) {
        kill(running->processid(), SIGHUP);
        std::string line;
        while (!(line = running->readline()).empty() &&
               line.find("configuration unchanged") == std::string::npos) {
        }
        ASSERT_FALSE(line.empty()) << "reload " << i;
        ASSERT_EQ(fetch(base + "/-/healthy", {"prom", "right"}).status, 200) << i;
    }
    EXPECT_EQ(passwordruns(base), before);
}

// A reload that cannot start the threads of its new password check or
// of the daemons of its new certificate (a pids cgroup holds the exporter
// at the threads it has) keeps the old configuration serving, its port
// listening, and says why; once threads can start, the next reload takes
// the new one.
TEST_F(Security, AReloadWithoutThreadsKeepsTheOldConfiguration) {
    const std::filesystem::path cgroup =
        "/sys/fs/cgroup/pids/da7daruz-test-" + std::to_string(getpid());
    if (!std::filesystem::create_directory(cgroup))
        GTEST_SKIP() << "no pids cgroup to make here";
    const auto write = [](const std::filesystem::path &file, const std::string &text) {
        std::ofstream(file) << text << "\n";
    };
    // The exporter goes first, and with it what the cgroup holds.
    struct TRemove {
        std::filesystem::path path;
        std::unique_ptr<TBackgroundProcess> &running;
        ~TRemove() {
            running.reset();
            std::error_code ignored;
            std::filesystem::remove(path, ignored);
        }
    } remove{cgroup, running};
    const std::string users = "basic_auth_users:\n  prom: '" + bcrypt("right") + "'\n";
    const int port = start(tlsconfig() + users);
    ASSERT_NE(port, 0);
    const std::string url = "https://127.0.0.1:" + std::to_string(port) + "/-/healthy";
    ASSERT_EQ(fetch(url, {"prom", "right"}).status, 200);
    const auto reloadsaying = [&](const std::string &text) {
        kill(running->processid(), SIGHUP);
        for (std::string line; !(line = running->readline()).empty();)
            if (line.find(text) != std::string::npos)
                return true;
        return false;
    };
    write(cgroup / "cgroup.procs", std::to_string(running->processid()));
    std::string current;
    std::ifstream(cgroup / "pids.current") >> current;
    write(cgroup / "pids.max", current);
    config(tlsconfig() + "basic_auth_users:\n  other: '" + bcrypt("new") + "'\n");
    EXPECT_TRUE(reloadsaying("cannot start the password checks"));
    EXPECT_EQ(fetch(url, {"prom", "right"}).status, 200) << "the old users still";
    EXPECT_EQ(fetch(url, {"other", "new"}).status, 401);
    const std::string renewed = "tls_server_config:\n  cert_file: " + certs +
                                "/renewed.pem\n  key_file: " + certs + "/renewed.key\n";
    config(renewed + users);
    EXPECT_TRUE(reloadsaying("cannot serve with the new TLS configuration"));
    const auto old = fetch(url, {"prom", "right"});
    EXPECT_EQ(old.status, 200);
    EXPECT_EQ(old.subject, "CN = server");

    write(cgroup / "pids.max", "max");
    config(renewed + "basic_auth_users:\n  other: '" + bcrypt("new") + "'\n");
    EXPECT_TRUE(reloadsaying("configuration reloaded"));
    const auto now = fetch(url, {"other", "new"});
    EXPECT_EQ(now.status, 200);
    EXPECT_EQ(now.subject, "CN = renewed");
}

// Exporter threads now, from /proc.
int threadsof(int pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("Threads:", 0) == 0)
            return std::stoi(line.substr(8));
    return -1;
}

// 40 certificate swaps, each with a client connection made before it and
// used after it: a new connection gets the new certificate as soon as the
// reload has answered, the old one goes on serving, and once the drain
// timeout has passed no old daemon or thread is left, though the clients
// never let their connections idle long enough to be closed for it.
TEST_F(Security, CertificateSwapsLeaveNoThreadsBehind) {
    const auto withcert = [this](const std::string &name) {
        return "tls_server_config:\n  cert_file: " + certs + "/" + name +
               ".pem\n  key_file: " + certs + "/" + name + ".key\n";
    };
    const int port = start(withcert("server"),
                           {"--web.drain-timeout", "1", "--web.idle-timeout", "600",
                            "--web.header-timeout", "600", "--web.max-connections-per-ip", "64"});
    ASSERT_NE(port, 0);
    const std::string url = "https://127.0.0.1:" + std::to_string(port) + "/-/healthy";
    ASSERT_EQ(fetch(url).status, 200);
    const int before = threadsof(running->processid());
    std::vector<std::unique_ptr<CURL, void (*)(CURL *)>> clients;
    for (int swap = 0; swap < 40; ++swap) {
        const std::string cert = swap % 2 ? "server" : "renewed";
        clients.emplace_back(curl_easy_init(), curl_easy_cleanup);
        ASSERT_EQ(fetch(url, {}, clients.back().get()).status, 200) << swap;
        config(withcert(cert));
        kill(running->processid(), SIGHUP);
        std::string line;
        while (!(line = running->readline()).empty() &&
               line.find("configuration reloaded") == std::string::npos) {
        }
        ASSERT_FALSE(line.empty()) << "swap " << swap;
        const auto fresh = fetch(url);
        ASSERT_EQ(fresh.status, 200) << swap;
        EXPECT_EQ(fresh.subject, "CN = " + cert) << swap;
        const auto held = fetch(url, {}, clients.back().get());
        EXPECT_EQ(held.status, 200) << swap;
        EXPECT_TRUE(held.reused) << "the connection made before swap " << swap;
    }
    const auto until = TClock::now() + 60s;
    while (TClock::now() < until && threadsof(running->processid()) > before)
        std::this_thread::sleep_for(50ms); // until the old daemons are gone
    EXPECT_EQ(threadsof(running->processid()), before);
    const auto again = fetch(url, {}, clients.front().get());
    EXPECT_EQ(again.status, 200);
    EXPECT_FALSE(again.reused) << "the old daemon's connection was closed";
}

TEST_F(Security, ClientCertificatesFromTheCaOnly) {
    const int port = start(tlsconfig("  client_auth_type: RequireAndVerifyClientCert\n"
                                     "  client_ca_file: " +
                                     certs + "/ca.pem\n"));
    ASSERT_NE(port, 0);
    const std::string url = "https://127.0.0.1:" + std::to_string(port) + "/-/healthy";
    EXPECT_NE(fetch(url).code, CURLE_OK) << "no certificate";
    EXPECT_NE(fetch(url, {"", "", certs + "/stranger.pem", certs + "/stranger.key"}).code, CURLE_OK)
        << "a certificate of another CA";
    const auto client = fetch(url, {"", "", certs + "/client.pem", certs + "/client.key"});
    EXPECT_EQ(client.code, CURLE_OK);
    EXPECT_EQ(client.status, 200);
}

// A reload takes a new web configuration: new passwords at once, and a
// new TLS configuration on the same port.
TEST_F(Security, AReloadTakesTheNewWebConfiguration) {
    const int port = start(tlsconfig() + "basic_auth_users:\n  prom: '" + bcrypt("old") + "'\n");
    ASSERT_NE(port, 0);
    const std::string url = "https://127.0.0.1:" + std::to_string(port) + "/-/healthy";
    ASSERT_EQ(fetch(url, {"prom", "old"}).status, 200);
    config(tlsconfig("  client_auth_type: RequireAndVerifyClientCert\n  client_ca_file: " + certs +
                     "/ca.pem\n") +
           "basic_auth_users:\n  prom: '" + bcrypt("new") + "'\n");
    kill(running->processid(), SIGHUP);
    const TFetch withcert = {"prom", "new", certs + "/client.pem", certs + "/client.key"};
    const auto until = TClock::now() + 10s;
    while (TClock::now() < until && fetch(url, withcert).status != 200)
        std::this_thread::sleep_for(50ms); // until the new daemon has taken over
    EXPECT_EQ(fetch(url, withcert).status, 200);
    EXPECT_EQ(fetch(url, {"prom", "old", certs + "/client.pem", certs + "/client.key"}).status,
              401);
    EXPECT_NE(fetch(url, {"prom", "new"}).code, CURLE_OK) << "now without a certificate";
}

} // namespace
