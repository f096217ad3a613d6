#include "device/readloop.h"

#include "common/ascii.h"
#include "common/descriptor.h"
#include "device/address.h"
#include "device/endpoint.h"
#include "device/httpclient.h"
#include "device/lookupworkers.h"
#include "device/mailbox.h"
#include "device/nameservice.h"
#include "device/replyreader.h"

#include <ares.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstring>
#include <map>
#include <set>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unordered_map>

namespace {

using std::chrono::steady_clock;
using TTime = steady_clock::time_point;

// How long a connect may go without an answer before the next address is
// tried beside it, as Happy Eyeballs (RFC 8305) does.
constexpr auto attemptdelay = std::chrono::milliseconds(250);

// The addresses in the order to try them: the first family first, then the
// families by turns, each in the order the lookup gave.
std::vector<TEndpoint> interleaved(const std::vector<TEndpoint> &endpoints) {
    if (endpoints.empty())
        return {};
    std::vector<TEndpoint> first, other, order;
    for (const TEndpoint &endpoint : endpoints)
        (endpoint.family == endpoints.front().family ? first : other).push_back(endpoint);
    for (std::size_t i = 0; i < first.size() || i < other.size(); ++i) {
        if (i < first.size())
            order.push_back(first[i]);
        if (i < other.size())
            order.push_back(other[i]);
    }
    return order;
}

bool lackofresource(int error) {
    return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
}

// c-ares is set up once for the process, before the first channel.
void initares() {
    static const int status = ares_library_init(ARES_LIB_INIT_ALL);
    (void)status;
}

} // namespace

struct TReadLoop::TImpl {
    // One fetch and the request it is making.
    struct TFetch {
        std::vector<std::string> addresses;
        TReadLimits limits;
        TDone done;
        TFetchResult result;
        std::size_t index = 0;

        // The name its requests share, once looked up; a numeric host's
        // endpoint, once parsed (nothing when the host is not numeric).
        std::string lookedup;
        TLookupAnswer answer;
        std::string numerickey;
        std::optional<TEndpoint> numeric;

        enum class TStep { idle, lookup, connect, send, receive } step = TStep::idle;
        bool secure = false;
        std::string lookupkey; // while it waits for a lookup
        TTime lookupbegan{};   // and since when
        std::vector<TEndpoint> candidates;
        std::size_t candidate = 0;
        int lasterror = 0; // of the candidates tried so far
        // Connects under way, side by side, by socket; a few at most, and
        // their room kept from one request to the next.
        std::vector<std::pair<int, TEndpoint>> attempts;
        std::optional<TTime> nextattempt; // when the next candidate is tried beside them
        int socket = -1;                  // once connected
        std::string request;
        std::size_t sent = 0;
        std::optional<TReplyReader> reader;
        std::optional<TTime> waitend;
        std::multimap<TTime, TFetch *>::iterator timer;
        bool timed = false;
    };

    // A lookup under way, shared by the fetches of its host and port. It
    // goes as soon as nobody waits for it; its answer, should one still
    // come, then finds no lookup of its number and is dropped.
    struct TLookup {
        std::uint64_t number = 0;
        std::set<TFetch *> waiting;
        std::shared_ptr<std::atomic<bool>> wanted = std::make_shared<std::atomic<bool>>(true);
        // While it waits for a thread of its own, every one being busy.
        std::shared_ptr<std::atomic<bool>> queued = std::make_shared<std::atomic<bool>>(false);
    };

    // One c-ares channel. A channel made before the lookup configuration
    // changed is kept until its last query has ended.
    struct TResolver {
        TImpl *loop = nullptr;
        ares_channel channel = nullptr;
        int pending = 0;
        ~TResolver() {
            if (channel)
                ares_destroy(channel);
        }
    };
    struct TQuery {
        TResolver *resolver;
        std::string key;
        std::uint64_t number; // of the lookup that asked
    };
    struct TArrived {
        std::string key;
        std::uint64_t number;
        TLookupAnswer answer;
    };

    explicit TImpl(bool inlinelookups) : inlinelookups(inlinelookups) {
        epoll = epoll_create1(EPOLL_CLOEXEC);
        watch(mailbox->fd(), EPOLLIN);
    }
    ~TImpl() {
        mailbox->close();
        while (!fetches.empty())
            stop(*fetches.begin()->first);
        retired.clear();
        if (current)
            current.reset();
        if (epoll >= 0)
            close(epoll);
    }

    // --- the loop ---

    // An event carries its descriptor and, for a socket of a fetch, that
    // socket's generation: an event left over from an earlier socket of the
    // same number is told apart from the new one's.
    static epoll_event eventfor(int fd, std::uint32_t events, std::uint32_t generation) {
        epoll_event event{};
        event.events = events;
        event.data.u64 = (std::uint64_t{generation} << 32) | static_cast<std::uint32_t>(fd);
        return event;
    }
    // A descriptor watched or not yet.
    void watch(int fd, std::uint32_t events) {
        epoll_event event = eventfor(fd, events, 0);
        if (epoll_ctl(epoll, EPOLL_CTL_MOD, fd, &event) != 0)
            epoll_ctl(epoll, EPOLL_CTL_ADD, fd, &event);
    }
    // A fetch's socket: added once, when it is made, then changed.
    void watchnew(int fd, std::uint32_t events, std::uint32_t generation) {
        epoll_event event = eventfor(fd, events, generation);
        epoll_ctl(epoll, EPOLL_CTL_ADD, fd, &event);
    }
    void rewatch(int fd, std::uint32_t events, std::uint32_t generation) {
        epoll_event event = eventfor(fd, events, generation);
        epoll_ctl(epoll, EPOLL_CTL_MOD, fd, &event);
    }
    void unwatch(int fd) { epoll_ctl(epoll, EPOLL_CTL_DEL, fd, nullptr); }

    // Waits for the next events or the next moment, and handles them.
    void turn() {
        int timeout = -1;
        const TTime now = steady_clock::now();
        if (!timers.empty()) {
            const auto left =
                std::chrono::ceil<std::chrono::milliseconds>(timers.begin()->first - now).count();
            timeout = static_cast<int>(std::clamp<long long>(left, 0, INT_MAX));
        }
        eachresolver([&timeout](TResolver &resolver) {
            if (resolver.pending == 0)
                return;
            timeval most{0, 0}, next{};
            most.tv_sec = 3600;
            const timeval *until = ares_timeout(resolver.channel, &most, &next);
            const long long ms = until->tv_sec * 1000LL + (until->tv_usec + 999) / 1000;
            timeout = timeout < 0 ? static_cast<int>(ms) : std::min(timeout, static_cast<int>(ms));
        });
        // An answer given inside the call that asked (c-ares answers names
        // of the hosts file so) has no event to wake the loop: it is not
        // left waiting for one.
        if (!arrived.empty())
            timeout = 0;
        epoll_event events[256];
        const int ready = epoll_wait(epoll, events, 256, timeout);
        for (int i = 0; i < ready; ++i)
            dispatch(static_cast<int>(static_cast<std::uint32_t>(events[i].data.u64)),
                     static_cast<std::uint32_t>(events[i].data.u64 >> 32), events[i].events);
        // c-ares's own timeouts.
        eachresolver([](TResolver &resolver) {
            if (resolver.pending > 0)
                ares_process_fd(resolver.channel, ARES_SOCKET_BAD, ARES_SOCKET_BAD);
        });
        deliveranswers();
        dropidleretired();
        const TTime later = steady_clock::now();
        while (!timers.empty() && timers.begin()->first <= later)
            expire(*timers.begin()->second, later);
    }

    void dispatch(int fd, std::uint32_t generation, std::uint32_t events) {
        if (fd == mailbox->fd()) {
            for (auto &job : mailbox->take())
                job();
            return;
        }
        if (const auto socket = sockets.find(fd); socket != sockets.end()) {
            if (socket->second.generation == generation)
                onsocket(*socket->second.fetch, fd, events);
            return;
        }
        if (const auto cancel = cancels.find(fd); cancel != cancels.end()) {
            // Every fetch called off through this descriptor stops now.
            const std::set<TFetch *> called = cancel->second;
            for (TFetch *fetch : called)
                stop(*fetch);
            return;
        }
        if (const auto ares = aressockets.find(fd); ares != aressockets.end())
            ares_process_fd(ares->second->channel,
                            events & (EPOLLIN | EPOLLERR | EPOLLHUP) ? fd : ARES_SOCKET_BAD,
                            events & EPOLLOUT ? fd : ARES_SOCKET_BAD);
    }

    // --- fetches ---

    void start(std::vector<std::string> addresses, const TReadLimits &limits, TDone done) {
        auto owned = std::make_unique<TFetch>();
        TFetch &fetch = *owned;
        fetch.addresses = std::move(addresses);
        fetch.limits = limits;
        fetch.done = std::move(done);
        fetch.result.bodies.resize(fetch.addresses.size());
        fetch.result.ends.resize(fetch.addresses.size());
        fetches.emplace(&fetch, std::move(owned));
        if (limits.cancel && limits.cancel->fd() >= 0) {
            auto &called = cancels[limits.cancel->fd()];
            if (called.empty())
                watch(limits.cancel->fd(), EPOLLIN);
            called.insert(&fetch);
        }
        next(fetch);
    }

    // Makes the next request, or ends the fetch after its last.
    void next(TFetch &fetch) {
        for (;;) {
            if (fetch.index == fetch.addresses.size())
                return finish(fetch);
            if ((fetch.limits.cancel && fetch.limits.cancel->requested()) ||
                (fetch.limits.deadline && steady_clock::now() >= *fetch.limits.deadline))
                return stop(fetch);
            if (begin(fetch))
                return;
            ++fetch.index; // failed before it needed to wait
        }
    }

    // Starts the request at fetch.index; false when it failed at once, with
    // its failure noted.
    bool begin(TFetch &fetch) {
        TRequestEnd &end = fetch.result.ends[fetch.index];
        end.made = true;
        end.failure = TRequestFailure::address;
        const std::string &text = fetch.addresses[fetch.index];
        // A line break or NUL in the address would split the request.
        if (std::any_of(text.begin(), text.end(),
                        [](char c) { return c == '\r' || c == '\n' || c == '\0'; }))
            return false;
        const auto address = parseaddress(text);
        if (!address)
            return false;
        fetch.secure = end.secure = sameignoringcase(address->scheme, "https");
        if (!fetch.secure && !sameignoringcase(address->scheme, "http"))
            return false;
        end.failure = TRequestFailure::none;
        const std::string port =
            address->port.empty() ? (fetch.secure ? "443" : "80") : address->port;
        fetch.request = requesttext(*address);
        fetch.sent = 0;
        fetch.candidates.clear();
        fetch.candidate = 0;
        // A numeric host is parsed once for the fetch's requests.
        const std::string key = address->host + '\0' + port;
        if (fetch.numerickey != key) {
            fetch.numeric = numericendpoint(address->host, std::stoi(port));
            fetch.numerickey = key;
        }
        if (fetch.numeric) {
            fetch.candidates.push_back(*fetch.numeric);
            return connectnext(fetch);
        }
        // Between brackets stands an IPv6 address, never a name.
        if (address->ipv6)
            return failrequest(fetch, TRequestFailure::name);
        // The fetch's later requests of the host take its first lookup.
        if (fetch.lookedup != key) {
            refreshresolver();
            const bool bounded = fetch.limits.deadline || fetch.limits.cancel;
            // Nobody can call this fetch off, so it may wait here, as
            // getaddrinfo always has; or the hosts file answers at once.
            if ((inlinelookups && !bounded) || infiles(address->host)) {
                const TTime began = steady_clock::now();
                fetch.lookedup = key;
                fetch.answer = lookupnow(address->host, port);
                lookedupsince(fetch, began);
            }
        }
        if (fetch.lookedup == key) {
            if (fetch.answer.failure)
                return failname(fetch, *fetch.answer.failure);
            fetch.candidates = interleaved(fetch.answer.endpoints);
            return connectnext(fetch);
        }
        fetch.step = TFetch::TStep::lookup;
        fetch.lookupkey = key;
        fetch.lookupbegan = steady_clock::now();
        retime(fetch);
        lookup(fetch, address->host, port, key);
        return true;
    }

    void lookedupsince(TFetch &fetch, TTime began) {
        fetch.result.lookupseconds +=
            std::chrono::duration<double>(steady_clock::now() - began).count();
    }

    bool failname(TFetch &fetch, TNameFailure failure) {
        fetch.result.ends[fetch.index].namefailure = failure;
        return failrequest(fetch, TRequestFailure::name);
    }

    // Whether the hosts file answers for the name before any source that
    // may hang: a lookup that never waits for another.
    bool infiles(const std::string &host) const { return hostsnames.contains(asciilowered(host)); }

    // Records why the request under way failed; false, as a step that
    // cannot go on gives.
    bool failrequest(TFetch &fetch, TRequestFailure failure, int error = 0) {
        TRequestEnd &end = fetch.result.ends[fetch.index];
        end.failure = failure;
        end.error = error;
        return false;
    }

    // What a failed connect says.
    static TRequestFailure connectfailure(int error) {
        if (error == ECONNREFUSED)
            return TRequestFailure::refused;
        return lackofresource(error) ? TRequestFailure::resource : TRequestFailure::unreachable;
    }

    // Starts a connect to the next candidate that takes one, beside those
    // under way; false when none is under way and none is left to try, with
    // the failure of the last one noted.
    bool connectnext(TFetch &fetch) {
        int lasterror = fetch.lasterror;
        fetch.nextattempt.reset();
        while (fetch.candidate < fetch.candidates.size()) {
            const TEndpoint &endpoint = fetch.candidates[fetch.candidate++];
            const int fd = ::socket(endpoint.family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            if (fd < 0) {
                lasterror = errno;
                continue;
            }
            if (connect(fd, reinterpret_cast<const sockaddr *>(&endpoint.address), endpoint.size) !=
                    0 &&
                errno != EINPROGRESS && errno != EINTR) {
                lasterror = errno;
                close(fd);
                continue;
            }
            fetch.attempts.emplace_back(fd, endpoint);
            if (++lastgeneration == 0)
                ++lastgeneration; // 0 is the other descriptors'
            sockets[fd] = {&fetch, lastgeneration};
            fetch.step = TFetch::TStep::connect;
            fetch.waitend.reset();
            watchnew(fd, EPOLLOUT, lastgeneration);
            if (fetch.candidate < fetch.candidates.size())
                fetch.nextattempt = steady_clock::now() + attemptdelay;
            retime(fetch);
            return true;
        }
        if (!fetch.attempts.empty()) {
            fetch.lasterror = lasterror;
            retime(fetch);
            return true;
        }
        fetch.step = TFetch::TStep::idle;
        fetch.lasterror = 0;
        return failrequest(fetch, connectfailure(lasterror), lasterror);
    }

    void onsocket(TFetch &fetch, int fd, std::uint32_t events) {
        switch (fetch.step) {
        case TFetch::TStep::connect:
            return onconnect(fetch, fd);
        case TFetch::TStep::send:
            return onsend(fetch);
        case TFetch::TStep::receive:
            return onreceive(fetch, events);
        case TFetch::TStep::idle:
        case TFetch::TStep::lookup:
            break;
        }
    }

    // The socket's event, of this socket (dispatch saw its generation): its
    // connect has ended.
    void onconnect(TFetch &fetch, int fd) {
        int error = 0;
        socklen_t size = sizeof error;
        if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0) {
            // A failed one has the next candidate tried at once.
            forgetattempt(fetch, fd);
            sockets.erase(fd);
            close(fd);
            fetch.lasterror = error;
            if (!connectnext(fetch))
                requestended(fetch, std::nullopt, fetch.result.ends[fetch.index].failure);
            return;
        }
        // The fetch's later requests try the address that answered first.
        const TEndpoint winner = attemptof(fetch, fd);
        if (!fetch.answer.failure)
            std::stable_partition(fetch.answer.endpoints.begin(), fetch.answer.endpoints.end(),
                                  [&winner](const TEndpoint &endpoint) {
                                      return endpoint.size == winner.size &&
                                             std::memcmp(&endpoint.address, &winner.address,
                                                         winner.size) == 0;
                                  });
        // The first connection made wins; the others are given up.
        forgetattempt(fetch, fd);
        closeattempts(fetch);
        fetch.socket = fd;
        retime(fetch);
        // There is no TLS here: a secure address is given up once connected.
        if (fetch.secure)
            return requestended(fetch, std::nullopt, TRequestFailure::address);
        fetch.step = TFetch::TStep::send;
        onsend(fetch);
    }

    void onsend(TFetch &fetch) {
        while (fetch.sent < fetch.request.size()) {
            const ssize_t sent = send(fetch.socket, fetch.request.data() + fetch.sent,
                                      fetch.request.size() - fetch.sent, MSG_NOSIGNAL);
            if (sent < 0 && errno == EINTR)
                continue;
            if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                waitfordata(fetch, EPOLLOUT);
                return;
            }
            if (sent <= 0)
                return requestended(fetch, std::nullopt, TRequestFailure::closed, errno);
            fetch.sent += static_cast<std::size_t>(sent);
        }
        fetch.step = TFetch::TStep::receive;
        fetch.reader.emplace(fetch.limits.replybytes);
        waitfordata(fetch, EPOLLIN);
    }

    void waitfordata(TFetch &fetch, std::uint32_t events) {
        rewatch(fetch.socket, events, sockets.at(fetch.socket).generation);
        fetch.waitend.reset();
        if (fetch.limits.waitms >= 0)
            fetch.waitend = steady_clock::now() + std::chrono::milliseconds(fetch.limits.waitms);
        retime(fetch);
    }

    void onreceive(TFetch &fetch, std::uint32_t) {
        char buffer[65536];
        bool progress = false;
        while (fetch.reader->status() == TReplyStatus::needmore) {
            const ssize_t got = recv(fetch.socket, buffer, sizeof buffer, 0);
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                break;
            if (got < 0)
                return requestended(fetch, std::nullopt, TRequestFailure::closed, errno);
            progress = true;
            if (got == 0)
                fetch.reader->finish();
            else
                fetch.reader->feed({buffer, static_cast<std::size_t>(got)});
        }
        switch (fetch.reader->status()) {
        case TReplyStatus::needmore:
            if (progress)
                waitfordata(fetch, EPOLLIN);
            return;
        case TReplyStatus::complete:
            fetch.result.ends[fetch.index].code = fetch.reader->replycode();
            return requestended(fetch, fetch.reader->releasebody());
        case TReplyStatus::broken:
            break;
        }
        fetch.result.ends[fetch.index].toolarge = fetch.reader->toolarge();
        requestended(fetch, std::nullopt, TRequestFailure::closed);
    }

    static TEndpoint attemptof(const TFetch &fetch, int fd) {
        return std::find_if(fetch.attempts.begin(), fetch.attempts.end(),
                            [fd](const auto &attempt) { return attempt.first == fd; })
            ->second;
    }
    static void forgetattempt(TFetch &fetch, int fd) {
        std::erase_if(fetch.attempts, [fd](const auto &attempt) { return attempt.first == fd; });
    }

    void closeattempts(TFetch &fetch) {
        for (const auto &[fd, endpoint] : fetch.attempts) {
            sockets.erase(fd);
            close(fd);
        }
        fetch.attempts.clear();
        fetch.nextattempt.reset();
    }

    void closesocket(TFetch &fetch) {
        closeattempts(fetch);
        if (fetch.socket < 0)
            return;
        sockets.erase(fetch.socket);
        close(fetch.socket);
        fetch.socket = -1;
    }

    // The request under way ended with this body or failed; the fetch goes
    // on with the next one.
    void requestended(TFetch &fetch, std::optional<std::string> body,
                      TRequestFailure failure = TRequestFailure::none, int error = 0) {
        if (failure != TRequestFailure::none) {
            TRequestEnd &end = fetch.result.ends[fetch.index];
            end.failure = failure;
            if (error != 0)
                end.error = error;
        }
        closesocket(fetch);
        fetch.reader.reset();
        fetch.step = TFetch::TStep::idle;
        fetch.waitend.reset();
        fetch.result.bodies[fetch.index] = std::move(body);
        ++fetch.index;
        retime(fetch);
        next(fetch);
    }

    void expire(TFetch &fetch, TTime now) {
        if (fetch.limits.deadline && now >= *fetch.limits.deadline)
            return stop(fetch);
        if (fetch.nextattempt && now >= *fetch.nextattempt) {
            if (!connectnext(fetch))
                requestended(fetch, std::nullopt, fetch.result.ends[fetch.index].failure);
            return;
        }
        // A single wait for data ran out: this request fails, the next goes.
        requestended(fetch, std::nullopt, TRequestFailure::noanswer);
    }

    // The fetch's next moment: its deadline, or the end of its wait. A
    // fetch keeps its node of the timers from one moment to the next.
    void retime(TFetch &fetch) {
        std::optional<TTime> at = fetch.limits.deadline;
        for (const auto &moment : {fetch.waitend, fetch.nextattempt})
            if (moment)
                at = at ? std::min(*at, *moment) : moment;
        if (fetch.timed) {
            if (at && fetch.timer->first == *at)
                return;
            auto node = timers.extract(fetch.timer);
            if (at) {
                node.key() = *at;
                fetch.timer = timers.insert(std::move(node));
            }
        } else if (at) {
            fetch.timer = timers.emplace(*at, &fetch);
        }
        fetch.timed = at.has_value();
    }

    // Called off or past its deadline: the request under way fails and no
    // other is made; a lookup that never had a thread by the deadline fails
    // for the name, as too many were being looked up.
    void stop(TFetch &fetch) {
        fetch.result.stopped = true;
        if (fetch.index < fetch.addresses.size()) {
            fetch.result.ends[fetch.index].made = true;
            const auto waited = lookups.find(fetch.lookupkey);
            const bool called = fetch.limits.cancel && fetch.limits.cancel->requested();
            if (!called && fetch.step == TFetch::TStep::lookup && waited != lookups.end() &&
                waited->second.queued->load())
                failname(fetch, TNameFailure::busy);
            else
                failrequest(fetch, TRequestFailure::timeout);
        }
        finish(fetch);
    }

    void finish(TFetch &fetch) {
        closesocket(fetch);
        if (fetch.timed)
            timers.erase(fetch.timer);
        fetch.timed = false;
        if (fetch.step == TFetch::TStep::lookup) {
            lookedupsince(fetch, fetch.lookupbegan);
            leavelookup(fetch);
        }
        if (fetch.limits.cancel) {
            const int fd = fetch.limits.cancel->fd();
            const auto called = cancels.find(fd);
            if (called != cancels.end()) {
                called->second.erase(&fetch);
                if (called->second.empty()) {
                    unwatch(fd);
                    cancels.erase(called);
                }
            }
        }
        TDone done = std::move(fetch.done);
        TFetchResult result = std::move(fetch.result);
        fetches.erase(&fetch);
        if (done)
            done(std::move(result));
    }

    // --- lookups ---

    void lookup(TFetch &fetch, const std::string &host, const std::string &port,
                const std::string &key) {
        auto [entry, fresh] = lookups.try_emplace(key);
        entry->second.waiting.insert(&fetch);
        if (!fresh)
            return;
        const std::uint64_t number = entry->second.number = ++lastlookup;
        if (!useares || localhostname(host)) {
            std::shared_ptr<TMailbox> box = mailbox;
            submitlookup({host, port, entry->second.wanted, entry->second.queued,
                          [box, this, key, number](TLookupAnswer answer) {
                              box->post([this, key, number, answer = std::move(answer)] {
                                  answered(key, number, answer);
                              });
                          }});
            return;
        }
        ares_addrinfo_hints hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        hints.ai_flags = ARES_AI_NUMERICSERV;
        ++current->pending;
        ares_getaddrinfo(current->channel, host.c_str(), port.c_str(), &hints, &TImpl::onares,
                         new TQuery{current.get(), key, number});
    }

    static void onares(void *arg, int status, int, ares_addrinfo *found) {
        const std::unique_ptr<TQuery> query(static_cast<TQuery *>(arg));
        if (status == ARES_EDESTRUCTION) {
            if (found)
                ares_freeaddrinfo(found);
            return;
        }
        TResolver &resolver = *query->resolver;
        --resolver.pending;
        TLookupAnswer answer;
        if (status == ARES_SUCCESS && found) {
            for (const ares_addrinfo_node *node = found->nodes; node; node = node->ai_next)
                if (const auto endpoint =
                        endpointof(node->ai_addr, node->ai_addrlen, node->ai_family))
                    answer.endpoints.push_back(*endpoint);
        } else {
            // Only these say that the name is not there; a timeout,
            // SERVFAIL, a refusal or a bad answer say nothing of it.
            answer.failure = status == ARES_ENOTFOUND || status == ARES_ENODATA
                                 ? TNameFailure::notfound
                                 : TNameFailure::noanswer;
        }
        if (found)
            ares_freeaddrinfo(found);
        // Handled after c-ares is done with its channel for this turn.
        resolver.loop->arrived.push_back({query->key, query->number, std::move(answer)});
    }

    void deliveranswers() {
        while (!arrived.empty()) {
            TArrived next = std::move(arrived.back());
            arrived.pop_back();
            answered(next.key, next.number, next.answer);
        }
    }

    // Gives the answer to every fetch that still waits for the lookup that
    // asked; a later lookup of the same host is not its to answer.
    void answered(const std::string &key, std::uint64_t number, const TLookupAnswer &answer) {
        const auto entry = lookups.find(key);
        if (entry == lookups.end() || entry->second.number != number)
            return;
        const std::set<TFetch *> waiting = std::move(entry->second.waiting);
        lookups.erase(entry);
        for (TFetch *fetch : waiting) {
            fetch->lookedup = key;
            fetch->answer = answer;
            fetch->lookupkey.clear();
            lookedupsince(*fetch, fetch->lookupbegan);
            fetch->step = TFetch::TStep::idle;
            if (answer.failure) {
                fetch->result.ends[fetch->index].namefailure = *answer.failure;
                requestended(*fetch, std::nullopt, TRequestFailure::name);
                continue;
            }
            fetch->candidates = interleaved(answer.endpoints);
            fetch->candidate = 0;
            if (!connectnext(*fetch))
                requestended(*fetch, std::nullopt, fetch->result.ends[fetch->index].failure);
        }
    }

    // A fetch that ends while it waits leaves its lookup. The last one to
    // leave removes it, so that the next fetch of the host asks anew; its
    // c-ares query ends by itself, a pool job not begun is dropped.
    void leavelookup(TFetch &fetch) {
        const auto entry = lookups.find(fetch.lookupkey);
        if (entry == lookups.end())
            return;
        entry->second.waiting.erase(&fetch);
        if (entry->second.waiting.empty()) {
            entry->second.wanted->store(false);
            lookups.erase(entry);
        }
    }

    // Before a lookup: a channel made before resolv.conf, hosts or
    // nsswitch.conf changed is retired, and the way names are looked up is
    // decided again.
    void refreshresolver() {
        const TResolverStamp stamp = resolverstamp();
        if (decided && stamp == decidedstamp && (!useares || current))
            return;
        decided = true;
        decidedstamp = stamp;
        hostsnames = filesnames();
        useares = loopresolves();
        if (current) {
            retired.push_back(std::move(current));
            dropidleretired();
        }
        if (!useares)
            return;
        initares();
        auto made = std::make_unique<TResolver>();
        made->loop = this;
        // c-ares reads neither timeout: nor attempts: of resolv.conf, and
        // would otherwise wait 5 s and try 4 times, doubling its wait each
        // round. It cannot be kept from doubling, so a second attempt may
        // wait twice as long as the C library's.
        const TResolverTimes times = resolvertimes();
        ares_options options{};
        options.sock_state_cb = &TImpl::onaressocket;
        options.sock_state_cb_data = made.get();
        options.timeout = std::max(times.timeout, 1) * 1000;
        options.tries = times.attempts;
        if (ares_init_options(&made->channel, &options,
                              ARES_OPT_SOCK_STATE_CB | ARES_OPT_TIMEOUTMS | ARES_OPT_TRIES) !=
            ARES_SUCCESS) {
            made->channel = nullptr;
            useares = false; // the pool still reaches every name
            return;
        }
        current = std::move(made);
    }

    static void onaressocket(void *data, ares_socket_t fd, int readable, int writable) {
        auto &resolver = *static_cast<TResolver *>(data);
        if (!readable && !writable) {
            resolver.loop->unwatch(fd);
            resolver.loop->aressockets.erase(fd);
            return;
        }
        resolver.loop->aressockets[fd] = &resolver;
        resolver.loop->watch(fd, (readable ? EPOLLIN : 0u) | (writable ? EPOLLOUT : 0u));
    }

    // Retired channels go once no query of theirs is left.
    void dropidleretired() {
        std::erase_if(retired, [](const std::unique_ptr<TResolver> &resolver) {
            return resolver->pending == 0;
        });
    }

    // Runs f on the current channel and on every retired one.
    template <class F> void eachresolver(F f) {
        if (current)
            f(*current);
        for (const auto &resolver : retired)
            f(*resolver);
    }

    bool inlinelookups;
    int epoll = -1;
    std::shared_ptr<TMailbox> mailbox = std::make_shared<TMailbox>();
    bool running = false;
    std::unordered_map<TFetch *, std::unique_ptr<TFetch>> fetches;
    struct TWatched {
        TFetch *fetch;
        std::uint32_t generation; // never 0, which other descriptors have
    };
    std::unordered_map<int, TWatched> sockets;
    std::uint32_t lastgeneration = 0;
    std::unordered_map<int, std::set<TFetch *>> cancels;
    std::unordered_map<int, TResolver *> aressockets; // c-ares's own sockets
    std::multimap<TTime, TFetch *> timers;
    std::unordered_map<std::string, TLookup> lookups;
    std::vector<TArrived> arrived;
    std::uint64_t lastlookup = 0;
    bool decided = false, useares = false;
    std::set<std::string> hostsnames; // as filesnames() gave them last
    TResolverStamp decidedstamp;
    std::unique_ptr<TResolver> current;
    std::vector<std::unique_ptr<TResolver>> retired; // with queries left
};

TReadLoop::TReadLoop(bool inlinelookups) : impl(std::make_unique<TImpl>(inlinelookups)) {}

TReadLoop::~TReadLoop() = default;

void TReadLoop::fetch(std::vector<std::string> addresses, const TReadLimits &limits, TDone done) {
    impl->start(std::move(addresses), limits, std::move(done));
}

void TReadLoop::runall() {
    while (!impl->fetches.empty())
        impl->turn();
}

void TReadLoop::run() {
    impl->running = true;
    while (impl->running)
        impl->turn();
}

void TReadLoop::post(std::function<void()> job) {
    impl->mailbox->post(std::move(job));
}

void TReadLoop::stop() {
    post([this] { impl->running = false; });
}
