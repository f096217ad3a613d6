/*
 * Serves HTTP and HTTPS through libmicrohttpd daemons, one for each listening socket, with limits
 * on connections, request heads and slow requests. A request passes headin(), then the password
 * check if there are users, then its route; while it waits for a check or a reply its connection
 * is suspended, and wake() resumes it so that the library calls answer() again. Request state
 * lives in a shared TPending, since callbacks may outlast the request. Where locks nest,
 * daemonlock comes before lock, and lock before a TPending's own. A new TLS configuration starts
 * new daemons on the same sockets while the old ones drain.
 */
#include "monitor/web/webserver.h"

#include "common/optionvalues.h"

#include <gnutls/gnutls.h>
#include <microhttpd.h>

#include <arpa/inet.h>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <system_error>
#include <unistd.h>

// A connection as the server counts it: its client's address, and whether
// it is waiting for a request head, with the timer that ends the wait.
struct TWebServer::TConnection {
    // Tells drain() which connections belong to a daemon whose time is up; it is compared, not
    // followed.
    const TServing *daemon = nullptr;
    int fd = -1;
    std::string ip;
    // Whether perip includes it. One turned away at the start is listed but not counted, so its
    // close must not lower the count.
    bool counted = false;
    // 0 while no head is awaited, which also tells a timer that fires late to do nothing.
    TTimers::TId headtimer = 0;
};

// A daemon owns its listening socket (a duplicate, for those started by
// a reload) until it is quiesced: it stops accepting on it and hands it back.
struct TWebServer::TServing {
    // The library gets a pointer to this struct for its connection notices, so it must stay at one
    // place in memory until the daemon has stopped.
    TWebServer *server;
    std::shared_ptr<const TTlsConfig> tls;
    int fd = -1;
    MHD_Daemon *daemon = nullptr;
    TTimers::TClock::time_point retired = {}; // when it stopped accepting
};

// One request from its accepted head to its answer. The library's context, the waiting callbacks
// and the suspended set share it; the last to let go frees it.
struct TWebServer::TPending {
    std::mutex lock;
    MHD_Connection *connection = nullptr;
    std::optional<TWebAnswer> answer;
    bool waiting = false;    // for a password check or a slow route
    bool authorized = false; // its name and password matched
    bool suspended = false;
    std::string ip;
    // Under the server's slot lock.
    bool holdsslot = false;
    // Set by the reply, after which claimslot() takes no slot, as nothing would give it back.
    bool replied = false;
};

namespace {

std::string ipof(const sockaddr *address) {
    char text[INET6_ADDRSTRLEN] = "";
    if (address->sa_family == AF_INET6) {
        const auto *six = reinterpret_cast<const sockaddr_in6 *>(address);
        // An IPv4 client on a dual-stack socket counts as its IPv4 address.
        if (IN6_IS_ADDR_V4MAPPED(&six->sin6_addr))
            inet_ntop(AF_INET, &six->sin6_addr.s6_addr[12], text, sizeof text);
        else
            inet_ntop(AF_INET6, &six->sin6_addr, text, sizeof text);
    } else if (address->sa_family == AF_INET) {
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in *>(address)->sin_addr, text,
                  sizeof text);
    }
    return text;
}

MHD_Result accepting(void *server, const sockaddr *address, socklen_t) {
    return static_cast<TWebServer *>(server)->accepting(address) ? MHD_YES : MHD_NO;
}

void notified(void *serving, MHD_Connection *connection, void **context,
              MHD_ConnectionNotificationCode code) {
    const auto *daemon = static_cast<const TWebServer::TServing *>(serving);
    // The library sends two codes, started and closed, so whatever is not a start is a close.
    if (code == MHD_CONNECTION_NOTIFY_STARTED)
        daemon->server->connectionstarted(connection, context, daemon);
    else
        daemon->server->connectionclosed(context);
}

MHD_Result answering(void *server, MHD_Connection *connection, const char *url, const char *method,
                     const char *, const char *, size_t *uploadsize, void **requestcontext) {
    return static_cast<TWebServer *>(server)->answer(connection, url, method, uploadsize,
                                                     requestcontext)
               ? MHD_YES
               : MHD_NO;
}

void completed(void *server, MHD_Connection *connection, void **requestcontext,
               MHD_RequestTerminationCode) {
    static_cast<TWebServer *>(server)->requestcompleted(connection, requestcontext);
}

// The bytes of a request's line and header, as the client sent them but
// for spacing.
MHD_Result addsize(void *total, MHD_ValueKind kind, const char *key, const char *value) {
    // Adds the separators that the library has cut off: ": " and the line end for a header, '?' or
    // '&' and '=' for an argument. "GET /a?x=1 HTTP/1.1" comes to 3 + 2 + 12 in headin() and 1 + 1
    // + 2 here, the 21 bytes sent with the line end.
    const std::size_t pair = std::strlen(key) + (value ? std::strlen(value) : 0);
    *static_cast<std::size_t *>(total) += pair + (kind == MHD_HEADER_KIND ? 4 : 2);
    return MHD_YES;
}

// The context holds the connection's number itself, not an address, so there is nothing to free
// and a number no longer listed is simply not found.
std::uint64_t idof(void *context) {
    return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(context));
}

} // namespace

std::string TWebRequest::argument(const char *name) const {
    // Null stands for an argument that is absent or has no value; both read as empty.
    const char *value = MHD_lookup_connection_value(connection, MHD_GET_ARGUMENT_KIND, name);
    return value ? value : "";
}

std::string TWebRequest::header(const char *name) const {
    const char *value = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, name);
    return value ? value : "";
}

// Without users there is no checker, and answer() then asks for no password.
TWebServer::TWebServer(TWebLimits limits, const TWebConfig &config)
    : limits(limits), users(config.users),
      auth(config.users.empty() ? nullptr : std::make_shared<TBasicAuth>(config.users, checked)),
      tls(config.tls ? std::make_shared<const TTlsConfig>(*config.tls) : nullptr) {}

TWebServer::~TWebServer() {
    stop();
}

void TWebServer::stop() {
    {
        // The library aborts when a daemon stops with a connection still
        // suspended: none is suspended from here on.
        const std::lock_guard<std::mutex> guard(lock);
        // Set under the same lock that suspend() takes, so that a request coming later gets the
        // stopping answer instead of being suspended after this loop has passed.
        refusing = true;
        for (const auto &pending : suspended) {
            const std::lock_guard<std::mutex> held(pending->lock);
            // Replaces whatever was awaited. A reply that comes later finds an answer in place and
            // leaves it.
            pending->answer = stoppinganswer();
            if (pending->suspended) {
                pending->suspended = false;
                MHD_resume_connection(pending->connection);
            }
        }
        suspended.clear();
    }
    if (stopping_)
        stopping_();
    // The lock for connections is released by now: stopping a daemon waits for its thread, whose
    // last notices take that lock.
    const std::lock_guard<std::mutex> guard(daemonlock);
    stopping = true;
    for (auto *daemons : {&serving, &draining}) {
        for (const auto &daemon : *daemons)
            MHD_stop_daemon(daemon->daemon);
        daemons->clear();
    }
}

bool TWebServer::serve(const TListening &listening) {
    const std::lock_guard<std::mutex> guard(daemonlock);
    // The daemon takes over the socket, also when it fails to start, so the caller must not close
    // it.
    auto daemon = start(listening.fd, tls);
    if (!daemon)
        return false;
    serving.push_back(std::move(daemon));
    return true;
}

std::unique_ptr<TWebServer::TServing> TWebServer::start(int fd,
                                                        std::shared_ptr<const TTlsConfig> tls) {
    auto serving = std::make_unique<TServing>(TServing{this, std::move(tls), fd});
    // Room in each connection's memory for its request head past the limit,
    // so that the limit is ours to tell; a head far past it runs out of room
    // and the library refuses it the same way.
    const std::size_t memory = 2 * limits.maxrequestbytes + 8192;
    const auto number = [](MHD_OPTION option, std::intptr_t value) {
        return MHD_OptionItem{option, value, nullptr};
    };
    const auto text = [](MHD_OPTION option, const std::string &value) {
        return MHD_OptionItem{option, 0, const_cast<char *>(value.c_str())};
    };
    std::vector<MHD_OptionItem> options = {
        number(MHD_OPTION_LISTEN_SOCKET, fd),
        number(MHD_OPTION_CONNECTION_MEMORY_LIMIT, static_cast<std::intptr_t>(memory)),
        // The library's own limit stays above ours, so that every
        // connection past ours meets our policy and is closed at once
        // rather than left in the kernel's queue.
        number(MHD_OPTION_CONNECTION_LIMIT, static_cast<std::intptr_t>(limits.maxconnections) +
                                                TWebLimits::connectionreserve + 64),
        number(MHD_OPTION_CONNECTION_TIMEOUT,
               static_cast<std::intptr_t>(std::max(1.0, std::ceil(limits.idletimeout)))),
        {MHD_OPTION_NOTIFY_CONNECTION, reinterpret_cast<std::intptr_t>(::notified), serving.get()},
        {MHD_OPTION_NOTIFY_COMPLETED, reinterpret_cast<std::intptr_t>(::completed), this},
    };
    unsigned flags = MHD_USE_EPOLL_INTERNAL_THREAD | MHD_ALLOW_SUSPEND_RESUME;
    // Every version is removed first and the wanted ones added, so that the library's defaults do
    // not decide what is offered.
    static const std::string tls12 = "NORMAL:-VERS-ALL:+VERS-TLS1.3:+VERS-TLS1.2",
                             tls13 = "NORMAL:-VERS-ALL:+VERS-TLS1.3";
    // The options point into the configuration's strings; serving holds the configuration as long
    // as the daemon, so they stay valid.
    if (const TTlsConfig *tls = serving->tls.get()) {
        flags |= MHD_USE_TLS;
        options.push_back(text(MHD_OPTION_HTTPS_MEM_CERT, tls->cert));
        options.push_back(text(MHD_OPTION_HTTPS_MEM_KEY, tls->key));
        options.push_back(text(MHD_OPTION_HTTPS_PRIORITIES, tls->tls13only ? tls13 : tls12));
        if (tls->requireclientcert)
            options.push_back(text(MHD_OPTION_HTTPS_MEM_TRUST, tls->clientca));
    }
    options.push_back({MHD_OPTION_END, 0, nullptr});
    // A daemon that cannot start closes the socket it was given.
    serving->daemon = MHD_start_daemon(flags, 0, ::accepting, this, ::answering, this,
                                       MHD_OPTION_ARRAY, options.data(), MHD_OPTION_END);
    return serving->daemon ? std::move(serving) : nullptr;
}

std::optional<std::string> TWebServer::reconfigure(const TWebConfig &config) {
    // The same users keep their check, and what it remembers.
    const bool newusers = config.users != users;
    std::shared_ptr<TBasicAuth> next;
    try {
        if (newusers && !config.users.empty())
            next = std::make_shared<TBasicAuth>(config.users, checked);
    } catch (const std::system_error &error) {
        return std::string("cannot start the password checks: ") + error.what();
    }
    {
        const std::lock_guard<std::mutex> guard(daemonlock);
        // True when TLS is turned on, turned off or changed. The comparison is of file contents,
        // so a renewed certificate at the same path counts as a change.
        if (config.tls ? !tls || *tls != *config.tls : tls != nullptr) {
            auto nexttls = config.tls ? std::make_shared<const TTlsConfig>(*config.tls) : nullptr;
            if (auto refused = swapdaemons(nexttls))
                return refused;
            tls = std::move(nexttls);
        }
    }
    if (newusers) {
        std::shared_ptr<TBasicAuth> old;
        {
            const std::lock_guard<std::mutex> guard(lock);
            // Requests take their own reference to the checker under this lock, so one under way
            // finishes with the checker it began with.
            old = std::move(auth);
            auth = std::move(next);
        }
        users = config.users;
        // Outside the lock, because the old checker's destructor ends its checks through done,
        // which calls wake(), and wake() takes that lock.
        old.reset(); // its checks still waiting end as not matched
    }
    return std::nullopt;
}

// Under daemonlock. Every new daemon listens on a duplicate of its
// socket before the old one stops accepting, so that no connection finds
// the port closed; if one cannot start, the old ones serve on.
std::optional<std::string> TWebServer::swapdaemons(std::shared_ptr<const TTlsConfig> next) {
    if (stopping)
        return "the server is stopping";
    std::vector<std::unique_ptr<TServing>> replacements;
    for (const auto &daemon : serving) {
        // A duplicate refers to the same socket and queue of connections, so the old and the new
        // daemon can both accept until the old one is retired.
        const int copy = fcntl(daemon->fd, F_DUPFD_CLOEXEC, 0);
        auto replacement = copy < 0 ? nullptr : start(copy, next);
        if (!replacement) {
            // The replacements already started may have accepted connections, so they drain like
            // old daemons instead of being stopped at once.
            for (auto &started : replacements)
                retire(std::move(started));
            return std::string("cannot serve with the new TLS configuration");
        }
        replacements.push_back(std::move(replacement));
    }
    // Reached when every replacement runs. Each takes the place of its predecessor, so serving
    // keeps one daemon for each socket.
    for (std::size_t at = 0; at < serving.size(); ++at) {
        retire(std::move(serving[at]));
        serving[at] = std::move(replacements[at]);
    }
    return std::nullopt;
}

// Under daemonlock: the daemon accepts no more and finishes what it has.
void TWebServer::retire(std::unique_ptr<TServing> daemon) {
    // The daemon gives the socket back and no longer closes it, so it is closed here; a duplicate
    // held by a new daemon stays open.
    const MHD_socket fd = MHD_quiesce_daemon(daemon->daemon);
    if (fd != MHD_INVALID_SOCKET)
        close(fd);
    daemon->retired = TTimers::TClock::now();
    draining.push_back(std::move(daemon));
    // One timer serves all draining daemons, however many are retired in one swap.
    if (!drainscheduled) {
        drainscheduled = true;
        timers.at(TTimers::TClock::now(), [this] { drain(); });
    }
}

// A retired daemon stops once its last connection has closed; those
// still open at the drain timeout are shut down, a suspended one as soon
// as its answer has come.
void TWebServer::drain() {
    const std::lock_guard<std::mutex> guard(daemonlock);
    if (stopping)
        return;
    const auto now = TTimers::TClock::now();
    for (auto daemon = draining.begin(); daemon != draining.end();) {
        const MHD_DaemonInfo *info =
            MHD_get_daemon_info((*daemon)->daemon, MHD_DAEMON_INFO_CURRENT_CONNECTIONS);
        // With no connection left none can be suspended, which the library requires of a daemon
        // being stopped. The lock for connections is not held here, as the daemon's thread may
        // need it to end.
        if (info && info->num_connections == 0) {
            MHD_stop_daemon((*daemon)->daemon);
            daemon = draining.erase(daemon);
            continue;
        }
        // Shutting the sockets down makes the daemon close these connections itself; a later pass
        // then finds the count at 0 and stops it.
        if (now - (*daemon)->retired >= secondsof(limits.draintimeout)) {
            const std::lock_guard<std::mutex> held(lock);
            for (const auto &[id, connection] : connections)
                if (connection.daemon == daemon->get())
                    shutdown(connection.fd, SHUT_RDWR);
        }
        ++daemon;
    }
    // Cleared when nothing drains any more, so that the next retire() starts the timer again.
    drainscheduled = !draining.empty();
    if (drainscheduled)
        timers.at(now + std::chrono::milliseconds(500), [this] { drain(); });
}

int TWebServer::accepting(const void *address) {
    // An early look, before the library sets the connection up. Nothing is counted yet, so
    // connectionstarted() asks again when it counts.
    const std::lock_guard<std::mutex> guard(lock);
    return admits(ipof(static_cast<const sockaddr *>(address)));
}

// An address at its own limit is refused first. Past the overall limit, the reserve takes
// addresses that hold no connection yet: with a limit of 100, a client that holds one is refused
// at 100, while a newcomer gets in until the reserve is full too.
bool TWebServer::admits(const std::string &ip) const {
    const auto found = perip.find(ip);
    const unsigned held = found == perip.end() ? 0 : found->second;
    if (held >= limits.maxconnectionsperip)
        return false;
    return connections.size() < limits.maxconnections ||
           (held == 0 &&
            connections.size() < limits.maxconnections + TWebLimits::connectionreserve);
}

void TWebServer::connectionstarted(MHD_Connection *connection, void **context,
                                   const TServing *daemon) {
    const MHD_ConnectionInfo *fd =
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
    const MHD_ConnectionInfo *client =
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
    const std::lock_guard<std::mutex> guard(lock);
    // A number that is not used again, so that a timer left from a closed connection cannot hit
    // another one that reuses its descriptor.
    const std::uint64_t id = ++lastconnection;
    *context = reinterpret_cast<void *>(static_cast<std::uintptr_t>(id));
    const std::string ip = client ? ipof(client->client_addr) : std::string();
    // Another address of the server may have let one more in meanwhile.
    const bool admitted = admits(ip);
    TConnection &entry = connections[id];
    entry.daemon = daemon;
    entry.fd = fd ? fd->connect_fd : -1;
    entry.ip = ip;
    if (!admitted) {
        // The entry stays, uncounted, until the library reports the close, and takes up room in
        // connections until then.
        shutdown(entry.fd, SHUT_RDWR);
        return;
    }
    ++perip[entry.ip];
    entry.counted = true;
    // A client without a certificate from the CA fails its handshake.
    if (daemon->tls && daemon->tls->requireclientcert) {
        const MHD_ConnectionInfo *session =
            MHD_get_connection_info(connection, MHD_CONNECTION_INFO_GNUTLS_SESSION);
        if (session && session->tls_session) {
            auto *tlssession = static_cast<gnutls_session_t>(session->tls_session);
            gnutls_certificate_server_set_request(tlssession, GNUTLS_CERT_REQUIRE);
            // Checks the certificate's chain against the CA during the handshake. The null host
            // name means that the name in it is not compared.
            gnutls_session_set_verify_cert(tlssession, nullptr, 0);
        }
    }
    awaithead(id);
}

// Under lock. Called when a connection starts and after each request on it; the caller cancels an
// earlier timer first.
void TWebServer::awaithead(std::uint64_t id) {
    TConnection &entry = connections[id];
    entry.headtimer =
        timers.at(TTimers::TClock::now() + secondsof(limits.headertimeout), [this, id] {
            const std::lock_guard<std::mutex> guard(lock);
            const auto found = connections.find(id);
            // The head may have come while this waited for the lock; headin() has then set the
            // timer to 0, and the connection is left open.
            if (found != connections.end() && found->second.headtimer != 0)
                shutdown(found->second.fd, SHUT_RDWR);
        });
}

void TWebServer::connectionclosed(void **context) {
    const std::lock_guard<std::mutex> guard(lock);
    const auto found = connections.find(idof(*context));
    if (found == connections.end())
        return;
    // A connection may close while its head is still awaited, so the timer goes with it.
    timers.cancel(found->second.headtimer);
    if (found->second.counted && --perip[found->second.ip] == 0)
        perip.erase(found->second.ip);
    connections.erase(found);
}

// Queues the answer on the library's own thread. False, when the response cannot be made or
// queued, tells the library to close the connection.
int TWebServer::answernow(MHD_Connection *connection, const char *url, const TWebAnswer &answer,
                          bool close) {
    if (answered)
        answered(url, answer.status);
    // The library copies the body, since the answer is often a temporary that is gone before the
    // bytes are sent.
    MHD_Response *response = MHD_create_response_from_buffer(
        answer.body.size(), const_cast<char *>(answer.body.data()), MHD_RESPMEM_MUST_COPY);
    if (!response)
        return false;
    MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, answer.type.c_str());
    for (const auto &[name, value] : answer.headers)
        MHD_add_response_header(response, name.c_str(), value.c_str());
    if (close)
        MHD_add_response_header(response, MHD_HTTP_HEADER_CONNECTION, "close");
    const MHD_Result queued =
        MHD_queue_response(connection, static_cast<unsigned>(answer.status), response);
    // Gives up this function's hold; a queued response is kept by the library until it is sent.
    MHD_destroy_response(response);
    return queued == MHD_YES;
}

// The library calls this several times for one request: with the head, when the body is in, and
// again after each resume. The state in TPending tells which step is next: a ready answer is sent,
// a running wait is left alone, and otherwise the request moves on to its password check or its
// route.
int TWebServer::answer(MHD_Connection *connection, const char *url, const char *method,
                       std::size_t *uploadsize, void **requestcontext) {
    if (!*requestcontext)
        return headin(connection, url, method, requestcontext);
    const auto pending = *static_cast<std::shared_ptr<TPending> *>(*requestcontext);
    {
        const std::lock_guard<std::mutex> guard(pending->lock);
        if (pending->answer)
            return answernow(connection, url, *pending->answer);
        if (pending->waiting || *uploadsize != 0)
            return true;
        // Set before the check or route starts, since its callback may run on another thread
        // before this one reaches suspend().
        pending->waiting = true;
    }
    // The request is whole. With users, it needs a name and password that
    // match, checked off this thread unless they matched before.
    std::shared_ptr<TBasicAuth> checker;
    {
        // A copy of the pointer, so that reconfigure() can put another checker in place while this
        // request still uses the old one.
        const std::lock_guard<std::mutex> guard(lock);
        checker = auth;
    }
    if (checker && !pending->authorized) {
        char *password = nullptr;
        char *user = MHD_basic_auth_get_username_password(connection, &password);
        const std::string name = user ? user : "", secret = password ? password : "";
        MHD_free(user);
        MHD_free(password);
        if (!user)
            return answernow(connection, url, unauthorized());
        const std::optional<bool> before = checker->remembered(name, secret);
        // A pair not checked before gives an empty optional, which does not equal false, so it
        // goes on to the queue below.
        if (before == false)
            return answernow(connection, url, unauthorized());
        if (!before) {
            const bool queued =
                checker->check(pending->ip, name, secret, [this, pending](bool matched) {
                    {
                        const std::lock_guard<std::mutex> guard(pending->lock);
                        pending->authorized = matched;
                        if (!matched)
                            pending->answer = unauthorized();
                        // The wait ends but the request does not: on a match there is no answer
                        // yet, so the next call of answer() sets waiting again and goes on to the
                        // route.
                        pending->waiting = false;
                    }
                    // After the request's lock is released, because wake() takes the server's lock
                    // first and then this one; the reverse order could deadlock with suspend().
                    wake(pending);
                });
            // A refused check never calls done, so the request is answered here instead of being
            // suspended with nobody to wake it.
            if (!queued)
                return answernow(
                    connection, url,
                    {429, "text/plain; charset=utf-8", "too many password checks at once\n"});
            return suspend(connection, url, method, uploadsize, requestcontext);
        }
        const std::lock_guard<std::mutex> guard(pending->lock);
        pending->authorized = true;
    }
    const TWebRequest request(connection);
    if (const auto route = posts.find(url); route != posts.end()) {
        // The route gets a reply function and may use it at once or later from another thread;
        // suspend() copes with both.
        route->second(request, replyto(pending));
        return suspend(connection, url, method, uploadsize, requestcontext);
    }
    // Quick routes run on the daemon's own thread, where its other connections wait for them, so
    // they must not block.
    if (const auto route = quicks.find(url); route != quicks.end())
        return answernow(connection, url, route->second(request));
    const auto route = slows.find(url);
    if (route == slows.end())
        return answernow(connection, url, {404, "text/plain; charset=utf-8", "not found\n"});
    // A slow route also gets a way to claim one of the limited slots. Whether and when it claims
    // one is up to the route; the reply gives the slot back.
    route->second(TWebRequest(connection, [this, pending] { return claimslot(*pending); }),
                  replyto(pending));
    return suspend(connection, url, method, uploadsize, requestcontext);
}

bool TWebServer::claimslot(TPending &pending) {
    const std::lock_guard<std::mutex> guard(slotlock);
    // A repeated claim holds on to the one slot, and a claim after the reply takes none, so slots
    // rises at most once for a request.
    if (pending.holdsslot || pending.replied)
        return true;
    unsigned &fromip = slotsperip[pending.ip];
    if (slots >= limits.maxrequests || fromip >= limits.maxrequestsperip) {
        // The lookup made an entry of 0 for a new address; it is removed so that the map does not
        // grow with refused clients.
        if (fromip == 0)
            slotsperip.erase(pending.ip);
        return false;
    }
    ++slots;
    ++fromip;
    pending.holdsslot = true;
    return true;
}

TWebServer::TReply TWebServer::replyto(const std::shared_ptr<TPending> &pending) {
    return [this, pending](TWebAnswer answer) {
        {
            // The slot is given back before the client is woken, so that its next request does not
            // find its own old slot still taken.
            const std::lock_guard<std::mutex> guard(slotlock);
            pending->replied = true;
            if (pending->holdsslot) {
                pending->holdsslot = false;
                --slots;
                if (--slotsperip[pending->ip] == 0)
                    slotsperip.erase(pending->ip);
            }
        }
        {
            const std::lock_guard<std::mutex> guard(pending->lock);
            // The first answer stays: a second reply, or one that comes after stop() has answered,
            // changes nothing.
            if (!pending->answer)
                pending->answer = std::move(answer);
        }
        wake(pending);
    };
}

int TWebServer::suspend(MHD_Connection *connection, const char *url, const char *method,
                        std::size_t *uploadsize, void **requestcontext) {
    const auto pending = *static_cast<std::shared_ptr<TPending> *>(*requestcontext);
    {
        const std::lock_guard<std::mutex> guard(lock);
        // Both locks are held from the test to the suspension, so that wake() runs either before,
        // and its result is seen here, or after, and finds a suspended connection to resume.
        const std::lock_guard<std::mutex> held(pending->lock);
        if (refusing && !pending->answer)
            pending->answer = stoppinganswer();
        if (pending->waiting && !pending->answer) {
            suspended.insert(pending);
            pending->suspended = true;
            MHD_suspend_connection(connection);
            return true;
        }
    }
    // What it waited for came already.
    return answer(connection, url, method, uploadsize, requestcontext);
}

void TWebServer::wake(const std::shared_ptr<TPending> &pending) {
    const std::lock_guard<std::mutex> guard(lock);
    // Does nothing for a request that is not in the set, as when the reply came before suspend().
    suspended.erase(pending);
    const std::lock_guard<std::mutex> held(pending->lock);
    // The connection is touched just while it is suspended, when the library keeps it. A late
    // callback may hold a TPending whose connection is gone. Clearing the flag keeps it from being
    // resumed twice.
    if (pending->suspended) {
        pending->suspended = false;
        MHD_resume_connection(pending->connection);
    }
}

TWebAnswer TWebServer::stoppinganswer() {
    return TWebAnswer{503, "text/plain; charset=utf-8", "stopping\n"};
}

TWebAnswer TWebServer::unauthorized() {
    TWebAnswer answer{401, "text/plain; charset=utf-8", "unauthorized\n"};
    answer.headers.emplace_back(MHD_HTTP_HEADER_WWW_AUTHENTICATE,
                                "Basic realm=\"da7daruz-exporter\"");
    return answer;
}

// The head of a request is in: its wait ends, and a request the server
// refuses is answered now, its body unread, and its connection closed. The
// rest are answered once their (empty) body is in too, which keeps their
// connections open for the next request.
int TWebServer::headin(MHD_Connection *connection, const char *url, const char *method,
                       void **requestcontext) {
    std::string ip; // of the client, as its connection counts it
    {
        const MHD_ConnectionInfo *info =
            MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
        const std::lock_guard<std::mutex> guard(lock);
        if (info) {
            const auto found = connections.find(idof(info->socket_context));
            if (found != connections.end()) {
                // Cancelling may come too late for a timer that has fired and waits for the lock;
                // the 0 makes that one do nothing.
                timers.cancel(found->second.headtimer);
                found->second.headtimer = 0;
                ip = found->second.ip;
            }
        }
    }
    // 12 covers the two spaces, "HTTP/1.1" and the line end of the request line.
    std::size_t headbytes = std::strlen(method) + std::strlen(url) + 12;
    MHD_get_connection_values(connection, MHD_HEADER_KIND, addsize, &headbytes);
    MHD_get_connection_values(connection, MHD_GET_ARGUMENT_KIND, addsize, &headbytes);
    if (headbytes > limits.maxrequestbytes)
        return answernow(connection, url,
                         {431, "text/plain; charset=utf-8", "request head too large\n"}, true);
    const std::string_view verb = method;
    const bool posted = posts.count(url) > 0;
    // A POST route takes POST alone, and other paths take GET or HEAD. A path with no route passes
    // here with GET and gets its 404 from answer().
    if (posted != (verb == MHD_HTTP_METHOD_POST) ||
        (!posted && verb != MHD_HTTP_METHOD_GET && verb != MHD_HTTP_METHOD_HEAD))
        return answernow(connection, url,
                         {405, "text/plain; charset=utf-8",
                          posted ? "only POST is served here\n" : "only GET is served here\n"},
                         true);
    const char *length =
        MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_CONTENT_LENGTH);
    const char *chunked =
        MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_TRANSFER_ENCODING);
    // A length of "0" is allowed, as clients send it with an empty POST. A chunked body has no
    // length up front, so it is refused whatever it holds.
    if ((length && std::string_view(length) != "0") || chunked)
        return answernow(connection, url,
                         {400, "text/plain; charset=utf-8", "a request here has no body\n"}, true);
    auto pending = std::make_shared<TPending>();
    pending->connection = connection;
    // Kept in the request, so that its checks and slots count for this address without another
    // look at the connection.
    pending->ip = std::move(ip);
    *requestcontext = new std::shared_ptr<TPending>(std::move(pending));
    return true;
}

void TWebServer::requestcompleted(MHD_Connection *connection, void **requestcontext) {
    // Frees the library's share alone; callbacks still to come keep the request alive through
    // theirs. It is null for a request refused in headin(), and deleting null does nothing.
    delete static_cast<std::shared_ptr<TPending> *>(*requestcontext);
    *requestcontext = nullptr;
    // The connection waits for its next request head.
    const MHD_ConnectionInfo *info =
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
    if (!info)
        return;
    const std::lock_guard<std::mutex> guard(lock);
    const std::uint64_t id = idof(info->socket_context);
    const auto found = connections.find(id);
    // A connection that was turned away is being shut down and gets no new wait. For others the
    // head's time limit starts anew; if the connection closes instead, connectionclosed() cancels
    // it.
    if (found != connections.end() && found->second.counted) {
        timers.cancel(found->second.headtimer);
        awaithead(id);
    }
}
