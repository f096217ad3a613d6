/*
 * Checks name and password pairs against crypt hashes on worker threads and remembers those that
 * matched. A caller can ask remembered first and queue a check only if that fails; a worker then
 * hashes, stores the digest of a good pair and calls done. One mutex guards the queue, the count
 * of busy checks, the remembered digests and the stop flag, while hashing and callbacks run
 * outside it. The users, the dummy and the key do not change after construction, so workers read
 * them without the lock.
 */
#include "monitor/basicauth.h"

#include <crypt.h>
#include <gnutls/crypto.h>
#include <gnutls/gnutls.h>

#include <memory>

namespace {

std::string randombytes(std::size_t count) {
    std::string bytes(count, '\0');
    gnutls_rnd(GNUTLS_RND_KEY, bytes.data(), bytes.size());
    return bytes;
}

// The hash of the password in the setting (algorithm, cost and salt) of
// hash; empty when it cannot be computed.
std::string hashed(const std::string &password, const std::string &hash) {
    // Each call has its own zeroed work area, so threads can hash at once; it is on the heap
    // because it is large.
    auto data = std::make_unique<crypt_data>();
    const char *result = crypt_r(password.c_str(), hash.c_str(), data.get());
    // crypt_r reports failure by null or by a string that starts with "*".
    return result && result[0] != '*' ? std::string(result) : std::string();
}

// Equal or not, in a time that does not tell where they differ.
bool same(const std::string &a, const std::string &b) {
    // A difference in length is noted at once, yet the common part is still compared in full.
    unsigned char differ = a.size() != b.size();
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i)
        differ |= static_cast<unsigned char>(a[i] ^ b[i]);
    return differ == 0;
}

} // namespace

void TPasswordChecks::count(const std::string &hash) {
    // "$2b$" and two digits of cost.
    if (hash.size() < 7)
        return;
    // In "$2b$10$..." the characters at 4 and 5 are "1" and "0", giving 10. The size test above
    // also skips the empty dummy of a checker with no users.
    const unsigned cost = static_cast<unsigned>((hash[4] - '0') * 10 + (hash[5] - '0'));
    if (cost < counts.size())
        counts[cost].fetch_add(1, std::memory_order_relaxed);
}

std::map<int, double> TPasswordChecks::snapshot() const {
    std::map<int, double> runs;
    // The costs are loaded one by one, so runs counted meanwhile may be in or not.
    for (std::size_t cost = 0; cost < counts.size(); ++cost)
        if (const auto count = counts[cost].load(std::memory_order_relaxed))
            runs[static_cast<int>(cost)] = static_cast<double>(count);
    return runs;
}

TBasicAuth::TBasicAuth(std::map<std::string, std::string> users,
                       std::shared_ptr<TPasswordChecks> counted, std::size_t threads)
    : users(std::move(users)), counted(std::move(counted)), digestkey(randombytes(32)),
      most(threads * 4) {
    // The dummy takes the setting of a real hash, so it costs as much.
    if (!this->users.empty()) {
        std::string random;
        for (const unsigned char c : randombytes(24))
            random += static_cast<char>('a' + c % 26);
        dummy = hashed(random, this->users.begin()->second);
    }
    try {
        for (std::size_t i = 0; i < threads; ++i)
            workers.emplace_back([this] { work(); });
    } catch (...) {
        // Out of threads: those started end before the failure goes on.
        {
            // The destructor does not run when a constructor throws, and destroying a thread not
            // yet joined ends the program. The lock is let go before the joins, since the workers
            // need it to wake and see the flag.
            const std::lock_guard<std::mutex> guard(lock);
            stopping = true;
        }
        queued.notify_all();
        for (std::thread &worker : workers)
            worker.join();
        throw;
    }
}

TBasicAuth::~TBasicAuth() {
    std::deque<TCheck> dropped;
    {
        const std::lock_guard<std::mutex> guard(lock);
        stopping = true;
        // Taken out under the lock, so that no worker can start one of them as well.
        dropped.swap(checks);
    }
    queued.notify_all();
    // Waits for checks already running, whose done is still called with their real verdict. done
    // must therefore not destroy this object: its worker would be joining itself.
    for (std::thread &worker : workers)
        worker.join();
    // Checks not begun are refused, so that nobody waits for them.
    for (TCheck &check : dropped)
        check.done(false);
}

std::string TBasicAuth::digest(const std::string &user, const std::string &password) const {
    // The NUL between them keeps "ab" with "c" apart from "a" with "bc".
    const std::string pair = user + '\0' + password;
    unsigned char out[32];
    gnutls_hmac_fast(GNUTLS_MAC_SHA256, digestkey.data(), digestkey.size(), pair.data(),
                     pair.size(), out);
    return std::string(reinterpret_cast<char *>(out), sizeof out);
}

bool TBasicAuth::remembered(const std::string &user, const std::string &password) {
    const std::string key = digest(user, password);
    const std::lock_guard<std::mutex> guard(lock);
    return known.count(key) > 0;
}

bool TBasicAuth::check(std::string user, std::string password, std::function<void(bool)> done) {
    {
        const std::lock_guard<std::mutex> guard(lock);
        // With the default of 4 threads the limit is 16, counting both waiting and running checks.
        if (busy >= most)
            return false;
        ++busy;
        checks.push_back({std::move(user), std::move(password), std::move(done)});
    }
    queued.notify_one();
    return true;
}

bool TBasicAuth::matches(const std::string &user, const std::string &password) const {
    const auto found = users.find(user);
    // An unknown name is hashed against the dummy, so the work is done all the same; the test of
    // found below refuses it whatever the result.
    const std::string &hash = found == users.end() ? dummy : found->second;
    const std::string computed = hashed(password, hash);
    counted->count(hash);
    return found != users.end() && !computed.empty() && same(computed, hash);
}

void TBasicAuth::work() {
    std::unique_lock<std::mutex> guard(lock);
    for (;;) {
        queued.wait(guard, [this] { return stopping || !checks.empty(); });
        // Tested before the queue, so a stop leaves waiting checks to the destructor.
        if (stopping)
            return;
        TCheck check = std::move(checks.front());
        checks.pop_front();
        // Hashing is slow; holding the lock would make the other workers and the callers wait for
        // it.
        guard.unlock();
        const bool ok = matches(check.user, check.password);
        const std::string key = ok ? digest(check.user, check.password) : std::string();
        guard.lock();
        // The place is free before done runs, so a slow callback does not count against the limit.
        --busy;
        // A bound on what is remembered: a flood of good pairs starts it anew.
        if (ok && known.size() >= 1024)
            known.clear();
        // Stored before done is called, and after any clearing, so the new pair itself is kept.
        if (ok)
            known.insert(key);
        // done may call check or remembered, which take this same lock.
        guard.unlock();
        check.done(ok);
        guard.lock();
    }
}
