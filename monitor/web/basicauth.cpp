/*
 * Checks names and passwords against bcrypt hashes on a small pool, and remembers verdicts by
 * digest. A caller asks remembered() first; on nothing, check() queues the pair under its client
 * and posts one job, and checknext() takes one waiting check from the client whose turn it is,
 * runs bcrypt unlocked, stores the digest and then calls done. The queues, counts and remembered
 * digests are guarded by lock, which is held neither during bcrypt nor during done. makedummy() is
 * posted first, since checks of unknown users wait for its hash.
 */
#include "monitor/web/basicauth.h"

#include "monitor/web/webconfig.h"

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
    // On the heap because crypt_data is tens of kilobytes, much for a thread's stack.
    auto data = std::make_unique<crypt_data>();
    const char *result = crypt_r(password.c_str(), hash.c_str(), data.get());
    // crypt_r reports failure either as null or as a string that starts with '*', depending on the
    // library; both become empty.
    return result && result[0] != '*' ? std::string(result) : std::string();
}

// Equal or not, in a time that does not tell where they differ.
bool same(const std::string &a, const std::string &b) {
    unsigned char differ = a.size() != b.size();
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i)
        differ |= static_cast<unsigned char>(a[i] ^ b[i]);
    return differ == 0;
}

} // namespace

void TPasswordChecks::count(const std::string &hash) {
    const auto cost = bcryptcost(hash);
    // bcryptcost reads any two digits, up to 99, so the cost is held against the array's size
    // before it is an index.
    if (cost && static_cast<std::size_t>(*cost) < counts.size())
        counts[static_cast<std::size_t>(*cost)].fetch_add(1, std::memory_order_relaxed);
}

std::map<int, double> TPasswordChecks::snapshot() const {
    std::map<int, double> runs;
    for (std::size_t cost = 0; cost < counts.size(); ++cost)
        if (const auto count = counts[cost].load(std::memory_order_relaxed))
            runs[static_cast<int>(cost)] = static_cast<double>(count);
    return runs;
}

TBasicAuth::TBasicAuth(std::map<std::string, std::string> users,
                       std::shared_ptr<TPasswordChecks> counted, std::size_t threads)
    : users(std::move(users)), counted(std::move(counted)), digestkey(randombytes(32)),
      most(threads * 16), workers(threads) {
    workers.post([this] { makedummy(); });
}

TBasicAuth::~TBasicAuth() {
    std::map<std::string, std::deque<TCheck>> dropped;
    {
        // The waiting checks are moved out under the lock but ended after it is released: a
        // running check needs the lock to finish, and stop() would wait for it forever.
        const std::lock_guard<std::mutex> guard(lock);
        stopping = true;
        dropped.swap(waiting);
    }
    workers.stop();
    // Checks not begun are refused, so that nobody waits for them.
    for (auto &[client, checks] : dropped)
        for (TCheck &check : checks)
            check.done(false);
}

void TBasicAuth::makedummy() {
    std::string setting;
    // Ends with the hash of the highest cost: of costs 10, 12 and 11, the one with 12.
    for (const auto &[user, hash] : users)
        if (setting.empty() || bcryptcost(hash) > bcryptcost(setting))
            setting = hash;
    std::string random;
    // Letters only, so that no zero byte cuts the text short where hashed() passes it as a C
    // string.
    for (const unsigned char c : randombytes(24))
        random += static_cast<char>('a' + c % 26);
    dummymade.set_value(hashed(random, setting));
}

std::string TBasicAuth::digest(const std::string &user, const std::string &password) const {
    // The zero byte keeps pairs apart that would otherwise join to the same text, such as "ab"
    // with "c" and "a" with "bc".
    const std::string pair = user + '\0' + password;
    unsigned char out[32];
    gnutls_hmac_fast(GNUTLS_MAC_SHA256, digestkey.data(), digestkey.size(), pair.data(),
                     pair.size(), out);
    return std::string(reinterpret_cast<char *>(out), sizeof out);
}

std::optional<bool> TBasicAuth::remembered(const std::string &user, const std::string &password) {
    const std::string key = digest(user, password);
    const std::lock_guard<std::mutex> guard(lock);
    if (matched.count(key))
        return true;
    if (failed.count(key))
        return false;
    return std::nullopt;
}

bool TBasicAuth::check(const std::string &client, std::string user, std::string password,
                       std::function<void(bool)> done) {
    {
        const std::lock_guard<std::mutex> guard(lock);
        std::size_t &mine = held[client];
        // The lookup above made an entry for a new client; a refusal takes it out again, so held
        // lists just clients that hold checks.
        if (busy >= most || mine >= perclient) {
            if (mine == 0)
                held.erase(client);
            return false;
        }
        ++busy;
        ++mine;
        auto &checks = waiting[client];
        // A client stands in turns once while it has checks waiting, however many. If A queues
        // three and then B one, they run as A, B, A, A.
        if (checks.empty())
            turns.push_back(client);
        checks.push_back({std::move(user), std::move(password), std::move(done)});
    }
    workers.post([this] { checknext(); });
    return true;
}

bool TBasicAuth::matches(const std::string &user, const std::string &password) const {
    const auto found = users.find(user);
    // For an unknown user this waits until makedummy() has set the hash, then spends a bcrypt run
    // on it; the result is false whatever it computes.
    const std::string &hash = found == users.end() ? dummy.get() : found->second;
    const std::string computed = hashed(password, hash);
    counted->count(hash);
    return found != users.end() && !computed.empty() && same(computed, hash);
}

void TBasicAuth::checknext() {
    std::unique_lock<std::mutex> guard(lock);
    if (stopping || turns.empty())
        return;
    // The next client in turn gives its oldest check, and waits for its
    // turn again if it has more.
    const std::string client = std::move(turns.front());
    turns.pop_front();
    auto &checks = waiting[client];
    TCheck check = std::move(checks.front());
    checks.pop_front();
    if (checks.empty())
        waiting.erase(client);
    else
        turns.push_back(client);
    // bcrypt runs unlocked, so that other checks, check() and remembered() go on meanwhile. The
    // client keeps its place in held and busy until the run is over.
    guard.unlock();
    const bool ok = matches(check.user, check.password);
    const std::string key = digest(check.user, check.password);
    guard.lock();
    --busy;
    if (--held[client] == 0)
        held.erase(client);
    // Bounds on what is remembered: a flood of pairs starts its kind anew,
    // and wrong pairs never push out those that matched.
    std::set<std::string> &kind = ok ? matched : failed;
    if (kind.size() >= 4096)
        kind.clear();
    // Stored before done is called, so that a request repeated after the verdict finds it
    // remembered.
    kind.insert(key);
    guard.unlock();
    check.done(ok);
}
