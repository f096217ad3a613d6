#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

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
// purpose, so checks run on a small pool of their own, and a flood of them
// is refused rather than queued without end. A pair that matched once is
// remembered as a keyed digest, never as the password.
class TBasicAuth {
public:
    TBasicAuth(std::map<std::string, std::string> users, std::shared_ptr<TPasswordChecks> counted,
               std::size_t threads = 4);
    // Checks not begun end as not matched; its threads, which call done,
    // end before it returns, so what done reaches needs only outlive it.
    ~TBasicAuth();
    TBasicAuth(const TBasicAuth &) = delete;
    TBasicAuth &operator=(const TBasicAuth &) = delete;

    // Whether the pair matched before: no bcrypt then.
    bool remembered(const std::string &user, const std::string &password);
    // Checks the pair on the pool and calls done with the verdict there; an
    // unknown user costs what a wrong password does. False, and no call,
    // when threads × 4 checks are waiting or running already.
    bool check(std::string user, std::string password, std::function<void(bool)> done);

private:
    struct TCheck {
        std::string user, password;
        std::function<void(bool)> done;
    };
    void work();
    bool matches(const std::string &user, const std::string &password) const;
    std::string digest(const std::string &user, const std::string &password) const;

    const std::map<std::string, std::string> users;
    const std::shared_ptr<TPasswordChecks> counted;
    std::string dummy;     // a hash of the same cost that no password is known to match
    std::string digestkey; // random, for the remembered pairs
    const std::size_t most;

    std::mutex lock;
    std::condition_variable queued;
    std::deque<TCheck> checks;
    std::size_t busy = 0; // queued and running
    std::set<std::string> known;
    bool stopping = false;
    std::vector<std::thread> workers; // last: they start once the rest exists
};
