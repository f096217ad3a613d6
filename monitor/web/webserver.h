#pragma once

#include "common/timers.h"
#include "monitor/web/basicauth.h"
#include "monitor/web/listensocket.h"
#include "monitor/web/webconfig.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

struct MHD_Connection;
struct MHD_Daemon;

// What the server holds against its clients, for all its addresses together.
struct TWebLimits {
    std::size_t maxrequestbytes = 16384; // a request's line and header
    // Past maxconnections, a connection is closed at once, but for a small
    // reserve of connectionreserve more, one for each address that holds
    // none yet (a health check, a scraper's new connection), so that a cap
    // full of idle or dripping connections does not shut everyone out.
    unsigned maxconnections = 512;
    static constexpr unsigned connectionreserve = 8;
    unsigned maxconnectionsperip = 32;
    double idletimeout = 10;   // seconds without a byte from the client
    double headertimeout = 10; // seconds from the start of a request to its whole head
    double draintimeout = 60;  // seconds an old TLS configuration's connections may stay
    // Scrapes that start reads, in flight, in all and from one address;
    // scrapes that only wait for reads under way take none.
    unsigned maxrequests = 40;
    unsigned maxrequestsperip = 40;
};

struct TWebAnswer {
    int status = 200;
    std::string type = "text/plain; charset=utf-8";
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers = {};
};

// A GET as a route sees it, while the route is called.
class TWebRequest {
public:
    using TClaim = std::function<bool()>;
    explicit TWebRequest(MHD_Connection *connection, TClaim claim = {})
        : connection(connection), claim(std::move(claim)) {}
    std::string argument(const char *name) const; // of the query, "" when absent
    std::string header(const char *name) const;   // "" when absent
    // For a slow route: takes one of the slots of the work in flight when
    // one is free, in all and for the client's address, until the route's
    // reply; false when none is. It may be called later, from any thread,
    // but only before the reply; once it is taken, it says true again.
    const TClaim &slot() const { return claim; }

private:
    MHD_Connection *connection;
    TClaim claim;
};

// An HTTP server for GET, and for POST without a body on the paths post()
// names, event-driven on one thread per listening address (two while a new
// TLS configuration takes over): a route either answers at once or later,
// from any thread, while its connection waits without a thread. Requests
// with a body, heads past the limit, and clients past the connection
// limits are refused without reading more.
class TWebServer {
public:
    using TQuick = std::function<TWebAnswer(const TWebRequest &)>;
    using TReply = std::function<void(TWebAnswer)>;
    using TSlow = std::function<void(const TWebRequest &, TReply)>;

    // With a web configuration: TLS, client certificates and passwords.
    explicit TWebServer(TWebLimits limits, const TWebConfig &config = {});
    // Stops: the daemons' threads, which call the routes and this server,
    // end before any member goes; the timers' thread ends next.
    ~TWebServer();
    // Answers still to come become 503, and so does every request that
    // would wait from then on; then the daemons stop. Answers that come
    // later find nothing to do.
    void stop();
    // For tests: runs inside stop(), after the waiting requests are
    // answered and before the daemons stop.
    void onstopping(std::function<void()> call) { stopping_ = std::move(call); }
    TWebServer(const TWebServer &) = delete;
    TWebServer &operator=(const TWebServer &) = delete;

    // Routes by exact path; every other path is 404.
    void quick(std::string path, TQuick route) { quicks[std::move(path)] = std::move(route); }
    void slow(std::string path, TSlow route) { slows[std::move(path)] = std::move(route); }
    // A path that takes POST only, without a body, answered later, as a
    // slow route is, from any thread; it does not count as a scrape.
    void post(std::string path, TSlow route) { posts[std::move(path)] = std::move(route); }
    // Called with the path and status of every answer, from the event threads.
    void onanswer(std::function<void(std::string_view, int)> call) { answered = std::move(call); }

    // Serves on a listening socket, which it then owns; false when the
    // server library could not start on it.
    bool serve(const TListening &listening);
    // A new web configuration: new users at once; a new TLS configuration
    // on new daemons, listening before the old ones stop accepting, which
    // then finish their connections (those still open after the drain
    // timeout are closed). Why it could not be taken (the password checks'
    // or a new daemon's threads would not start), when it was not; the old
    // one then stays whole.
    std::optional<std::string> reconfigure(const TWebConfig &config);
    // bcrypt runs of the password checks so far, by cost, across reloads.
    std::map<int, double> passwordchecks() const { return checked->snapshot(); }

    struct TPending; // a request whose answer is to come
    struct TConnection;
    struct TServing; // a daemon with its TLS configuration
    // The library's calls, as the server's own.
    int accepting(const void *address);
    // Under lock: whether one more connection from the address is taken.
    bool admits(const std::string &ip) const;
    void connectionstarted(MHD_Connection *connection, void **context, const TServing *daemon);
    void connectionclosed(void **context);
    int answer(MHD_Connection *connection, const char *url, const char *method,
               std::size_t *uploadsize, void **requestcontext);
    void requestcompleted(MHD_Connection *connection, void **requestcontext);

private:
    int headin(MHD_Connection *connection, const char *url, const char *method,
               void **requestcontext);
    int answernow(MHD_Connection *connection, const char *url, const TWebAnswer &answer,
                  bool close = false);
    // Suspends the connection until what its request waits for has come,
    // or, when it came already, answers on.
    int suspend(MHD_Connection *connection, const char *url, const char *method,
                std::size_t *uploadsize, void **requestcontext);
    void wake(const std::shared_ptr<TPending> &pending);
    // The reply of a route that answers later, which gives back the
    // request's slot of the work in flight if it took one.
    TReply replyto(const std::shared_ptr<TPending> &pending);
    bool claimslot(TPending &pending);
    static TWebAnswer unauthorized();
    static TWebAnswer stoppinganswer();
    std::unique_ptr<TServing> start(int fd, std::shared_ptr<const TTlsConfig> tls);
    std::optional<std::string> swapdaemons(std::shared_ptr<const TTlsConfig> tls);
    void retire(std::unique_ptr<TServing> daemon);
    void drain();
    void awaithead(std::uint64_t id);

    const TWebLimits limits;
    std::map<std::string, TQuick> quicks;
    std::map<std::string, TSlow> slows;
    std::map<std::string, TSlow> posts;
    std::function<void(std::string_view, int)> answered;

    std::mutex lock;
    std::map<std::uint64_t, TConnection> connections;
    std::map<std::string, unsigned> perip;
    std::uint64_t lastconnection = 0;
    std::set<std::shared_ptr<TPending>> suspended;
    bool refusing = false; // no request waits once the stop has begun
    std::function<void()> stopping_;
    std::mutex slotlock; // after the lock of what calls claimslot
    unsigned slots = 0;  // held
    std::map<std::string, unsigned> slotsperip;
    const std::shared_ptr<TPasswordChecks> checked = std::make_shared<TPasswordChecks>();
    std::map<std::string, std::string> users; // of auth; used by reloads only
    std::shared_ptr<TBasicAuth> auth;         // with users; under lock; goes before lock

    std::mutex daemonlock;
    std::shared_ptr<const TTlsConfig> tls; // none: plain HTTP
    std::vector<std::unique_ptr<TServing>> serving, draining;
    bool drainscheduled = false;
    bool stopping = false;
    TTimers timers; // last: its thread ends before the rest goes
};
