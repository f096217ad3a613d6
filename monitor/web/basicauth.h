#pragma once

#include "common/workers.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

// bcrypt runs of the password checks by their cost, over every TBasicAuth
// that shares it: a reload makes a new checker, not new counts.
class TPasswordChecks {
public:
    // One run with the setting ("$2b$10$...") of hash.
    void count(const std::string &hash);
    std::map<int, double> snapshot() const; // by cost, those run at least once

private:
    std::array<std::atomic<std::uint64_t>, 32> counts{}; // bcrypt's costs are 4 to 31
};

// Checks user names and passwords against bcrypt hashes. bcrypt is slow on
// purpose, so checks run on a small pool of their own, taken in turn from
// each client address, and a flood of them is refused rather than queued
// without end: one address holds a few at most, so that a flood from some
// addresses leaves room for the others. A pair checked once is remembered,
// matched or not, as a keyed digest, never as the password.
class TBasicAuth {
public:
    static constexpr std::size_t perclient = 4; // checks waiting or running
    TBasicAuth(std::map<std::string, std::string> users, std::shared_ptr<TPasswordChecks> counted,
               std::size_t threads = 4);
    // Checks not begun end as not matched; its threads, which call done,
    // end before it returns, so what done reaches needs only outlive it.
    ~TBasicAuth();
    TBasicAuth(const TBasicAuth &) = delete;
    TBasicAuth &operator=(const TBasicAuth &) = delete;

    // Whether the pair matched when it was checked before: no bcrypt then;
    // nothing when it was not checked, or is forgotten.
    std::optional<bool> remembered(const std::string &user, const std::string &password);
    // Checks the pair for the client on the pool and calls done with the
    // verdict there; an unknown user costs what a wrong password of the
    // costliest user does. False, and no call, when the client has
    // perclient checks waiting or running already, or all clients have
    // threads x 16.
    bool check(const std::string &client, std::string user, std::string password,
               std::function<void(bool)> done);

private:
    struct TCheck {
        std::string user, password;
        std::function<void(bool)> done;
    };
    // The next check, of the next client in turn: one job for each check.
    void checknext();
    void makedummy();
    bool matches(const std::string &user, const std::string &password) const;
    std::string digest(const std::string &user, const std::string &password) const;

    const std::map<std::string, std::string> users;
    const std::shared_ptr<TPasswordChecks> counted;
    // A hash of the costliest user's setting that no password is known to
    // match, made on the pool so that no start or reload waits for it.
    std::promise<std::string> dummymade;
    std::shared_future<std::string> dummy = dummymade.get_future().share();
    std::string digestkey; // random, for the remembered pairs
    const std::size_t most;

    std::mutex lock;
    std::map<std::string, std::deque<TCheck>> waiting; // by client
    std::deque<std::string> turns;                     // clients with checks waiting, in turn
    std::map<std::string, std::size_t> held;           // by client, waiting and running
    std::size_t busy = 0;                              // waiting and running
    std::set<std::string> matched, failed;             // digests of pairs
    bool stopping = false;
    TWorkers workers; // last: they start once the rest exists
};
