/*
 * Holds the receiver's working state: texts fanned out to event subscribers, the shutdown signal,
 * pair codes with their guessing limits, the status object, host names, device lookup and playback
 * reports. An accepted playback report is turned into JSON, stored in ReceiverShared and handed to
 * EventChannel::publish, which queues it per subscription and calls the wake function; the reader
 * then drains its queue with take(). A pairing attempt meets the lock, gap, expiry and code checks
 * in that order, and a wrong code feeds the counters that start new locks. Wake functions and
 * shutdown waiters run after the locks here are released.
 */
#include "receiver/receiver_state.hpp"

#include "net/utf8.hpp"
#include "receiver/receiver_text.hpp"
#include "shell/helpers.hpp"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdlib>
#include <ctime>

#include <unistd.h>

namespace tolva::receiver {

using json = nlohmann::json;

// ---- event channel -----------------------------------------------------------

EventSubscription::Next EventSubscription::take() {
    std::lock_guard lock(mutex_);
    // A lag is told once and before the surviving texts, so the reader learns of the gap ahead of
    // what follows it. After 18 unread publications with a capacity of 16, the first call returns
    // the lag alone and the next one the third text.
    if (lagged_) {
        lagged_ = false;
        return {std::nullopt, true};
    }
    if (queue_.empty()) return {};
    Next n{std::move(queue_.front()), false};
    queue_.pop_front();
    return n;
}

void EventSubscription::on_publish(std::function<void()> wake) {
    std::lock_guard lock(mutex_);
    wake_ = std::move(wake);
}

bool EventChannel::publish(const std::string& text) {
    // Owning pointers are collected first, so the channel's lock is free before a subscription's
    // lock is taken, and a subscription its reader drops meanwhile lives to the end of the loop.
    std::vector<std::shared_ptr<EventSubscription>> live;
    {
        std::lock_guard lock(mutex_);
        for (auto it = subscribers_.begin(); it != subscribers_.end();) {
            if (auto sub = it->lock()) {
                live.push_back(std::move(sub));
                ++it;
            } else {
                // There is no unsubscribe call: a reader leaves by dropping its shared_ptr, and
                // the dead entry is cleared at the next publication.
                it = subscribers_.erase(it);
            }
        }
    }
    for (const auto& s : live) {
        std::function<void()> wake;
        {
            std::lock_guard lock(s->mutex_);
            s->queue_.push_back(text);
            while (s->queue_.size() > kEventChannelCapacity) {
                s->queue_.pop_front();
                s->lagged_ = true;
            }
            // Copied under the lock but called after it, because a wake function may call take(),
            // which locks this same non-recursive mutex.
            wake = s->wake_;
        }
        if (wake) wake();
    }
    return !live.empty();
}

std::shared_ptr<EventSubscription> EventChannel::subscribe() {
    auto s = std::make_shared<EventSubscription>();
    std::lock_guard lock(mutex_);
    // The channel keeps a weak pointer, so the returned one is what keeps the subscription alive.
    // Texts published earlier are not delivered to it.
    subscribers_.push_back(s);
    return s;
}

// ---- shutdown signal ---------------------------------------------------------

void ShutdownSignal::raise() {
    std::vector<std::pair<std::uint64_t, std::function<void()>>> waiters;
    {
        std::lock_guard lock(mutex_);
        if (raised_) return;
        // Setting the flag and taking the list are one locked step: a waiter registered earlier is
        // in the list, a later one sees the flag and runs at once, so none is missed or run twice.
        // The calls wait for the unlock because a waiter may call forget() or on_raise().
        raised_ = true;
        waiters.swap(waiters_);
    }
    for (auto& [id, f] : waiters) f();
}

bool ShutdownSignal::raised() {
    std::lock_guard lock(mutex_);
    return raised_;
}

// Ids count from 1, so the 0 returned for a callback that has already run, on the caller's thread,
// matches no waiter in forget().
std::uint64_t ShutdownSignal::on_raise(std::function<void()> f) {
    {
        std::lock_guard lock(mutex_);
        if (!raised_) {
            waiters_.emplace_back(++next_, std::move(f));
            return next_;
        }
    }
    f();
    return 0;
}

// Works on waiters still in the list; once raise() has swapped the list out, this no longer holds
// a callback back. An unknown id is ignored.
void ShutdownSignal::forget(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    std::erase_if(waiters_, [id](const auto& w) { return w.first == id; });
}

// ---- state and status --------------------------------------------------------

ReceiverState::ReceiverState() : shared(std::make_shared<ReceiverShared>()) {}

std::optional<std::uint16_t> running_port(ReceiverState& state) {
    std::lock_guard lock(state.server_mutex);
    if (!state.server) return std::nullopt;
    return state.server->port;
}

std::string generate_pair_code() {
    // The bound is exclusive, giving 0 to 999999 without modulo bias. Padding keeps six
    // characters: 42 becomes "000042".
    const std::uint32_t n = randombytes_uniform(1000000);
    std::array<char, 8> buf{};
    std::snprintf(buf.data(), buf.size(), "%06u", n);
    return std::string(buf.data(), 6);
}

PairingState fresh_pairing(Clock::time_point now) {
    PairingState p;
    p.code = generate_pair_code();
    p.expires_at = now + kPairCodeValidity;
    return p;
}

json build_receiver_status(ReceiverShared& shared, bool enabled, std::uint16_t port) {
    std::string name;
    {
        std::lock_guard lock(shared.name_mutex);
        name = shared.name;
    }
    json code = nullptr, seconds = nullptr;
    {
        std::lock_guard lock(shared.pairing_mutex);
        if (shared.pairing) {
            code = shared.pairing->code;
            const auto left = shared.pairing->expires_at - shared.now();
            // Whole seconds, cut off: 1.9 s left shows 1, and an expired code that has not been
            // replaced yet shows 0. Without a pairing both fields stay null.
            seconds = left.count() > 0 ? std::chrono::duration_cast<std::chrono::seconds>(left).count() : 0;
        }
    }
    json devices = json::array();
    json ips = json::array();
    std::string id;
    {
        // The addresses and id locks are taken while this one is held. Code that needs several of
        // them must keep the order devices, addresses, id, or two threads can deadlock.
        std::lock_guard lock(shared.devices_mutex);
        for (const auto& d : shared.devices)
            devices.push_back({{"createdAt", d.created_at}, {"deviceName", d.device_name}, {"key", d.key}});
        {
            std::lock_guard a(shared.addresses_mutex);
            for (const auto& ip : shared.addresses) ips.push_back(ip);
        }
        std::lock_guard i(shared.id_mutex);
        id = shared.id;
    }
    return json{{"enabled", enabled},
                {"id", id},
                {"ips", std::move(ips)},
                {"name", name},
                {"pairCode", code},
                {"pairCodeExpiresInSeconds", seconds},
                {"pairedDevices", std::move(devices)},
                {"port", enabled ? json(port) : json()}};
}

namespace {

// With the default base of 60 s this is 3600 s. A shorter base from the test settings shortens it
// in proportion.
Clock::duration longest_lock(const PairingThrottle& t) { return t.lock_base * kPairLockMaxFactor; }

std::optional<std::uint64_t> seconds_locked(const PairingGuard& g, Clock::time_point now) {
    if (!g.locked_until || now >= *g.locked_until) return std::nullopt;
    // The cast cuts fractions, so 59.9 s gives 59, and 0.4 s is raised to 1: a running lock must
    // not report a wait of zero.
    const auto left = std::chrono::duration_cast<std::chrono::seconds>(*g.locked_until - now).count();
    return static_cast<std::uint64_t>(std::max<std::int64_t>(left, 1));
}

// A counter with no wrong code and no lock for the longest lock starts again.
void forget_if_quiet(PairingGuard& g, const PairingThrottle& t, Clock::time_point now) {
    if (!g.last_failure) return;
    auto since = *g.last_failure;
    // The quiet time runs from the end of the lock when that is later than the last wrong code, so
    // time spent locked does not count towards forgetting.
    if (g.locked_until) since = std::max(since, *g.locked_until);
    if (now - since >= longest_lock(t)) g = PairingGuard{};
}

// With a 60 s base the locks last 60, 120, 240, 480, 960 and 1920 s; the seventh would be 3840 s
// and is cut to 3600. The loop stops doubling at the limit, so a high lock count cannot overflow
// the duration.
void start_lock(PairingGuard& g, const PairingThrottle& t, Clock::time_point now) {
    ++g.locks;
    auto length = t.lock_base;
    for (int i = 1; i < g.locks && length < longest_lock(t); ++i) length *= 2;
    g.locked_until = now + std::min(length, longest_lock(t));
}

// The counter of one address. The table keeps at most kPairingPeersKept,
// dropping first the unlocked ones whose last wrong code is oldest.
PairingGuard& peer_guard(PairingThrottle& t, const std::string& peer, Clock::time_point now) {
    if (auto it = t.peers.find(peer); it != t.peers.end()) return it->second;
    const auto rank = [now](const PairingGuard& g) {
        // Pairs compare the lock flag first and false sorts before true, so a locked address goes
        // only when the whole table is locked, and then the one with the oldest wrong code.
        return std::pair{g.locked_until && now < *g.locked_until, g.last_failure.value_or(Clock::time_point{})};
    };
    while (t.peers.size() >= kPairingPeersKept) {
        auto drop = t.peers.begin();
        for (auto it = t.peers.begin(); it != t.peers.end(); ++it)
            if (rank(it->second) < rank(drop->second)) drop = it;
        t.peers.erase(drop);
    }
    // Creates the entry. References into a std::map survive changes to other entries, so the
    // caller may keep this one.
    return t.peers[peer];
}

}  // namespace

PairCheckResult check_pair_code(PairingState& p, PairingThrottle& t, const std::string& peer,
                                std::string_view attempt, Clock::time_point now) {
    // Locked in all or for this address: the longer wait is the one to tell.
    std::optional<std::uint64_t> left = seconds_locked(t.all, now);
    if (auto it = t.peers.find(peer); it != t.peers.end())
        if (auto mine = seconds_locked(it->second, now)) left = std::max(left.value_or(0), *mine);
    if (left) return {PairCheck::rate_limited, *left};
    // The gap is shared by all addresses. A refused attempt returns before last_attempt moves, so
    // with attempts at 0, 500 and 800 ms the second is refused and the third goes through.
    if (t.last_attempt && now - *t.last_attempt < kPairAttemptGap) return {PairCheck::rate_limited, 1};
    t.last_attempt = now;
    const auto replace = [&] {
        p.code = generate_pair_code();
        p.expires_at = now + kPairCodeValidity;
    };
    // An attempt on an expired code is answered as wrong, even if it matches, but it adds nothing
    // to the failure counters.
    if (now >= p.expires_at) {
        replace();
        return {PairCheck::bad_code};
    }
    // sodium_memcmp needs equal lengths, hence the size test first; its time does not depend on
    // where the texts differ.
    if (attempt.size() == p.code.size() && sodium_memcmp(attempt.data(), p.code.data(), p.code.size()) == 0) {
        // A code works once. Success clears this address's failures but leaves its lock count and
        // the overall counter as they were.
        replace();
        if (auto it = t.peers.find(peer); it != t.peers.end()) it->second.failures = 0;
        return {PairCheck::accepted};
    }
    PairingGuard& mine = peer_guard(t, peer, now);
    // Both counters must be checked before last_failure is set to now, otherwise they would never
    // look quiet.
    forget_if_quiet(mine, t, now);
    forget_if_quiet(t.all, t, now);
    mine.last_failure = now;
    t.all.last_failure = now;
    bool locked = false;
    // If one address sends ten wrong codes, the fifth locks it for 60 s; the tenth locks it for
    // 120 s and everyone for 60 s, and that address is then told the longer wait. The attempt that
    // starts a lock still gets bad_code.
    if (++mine.failures >= kPairFailuresBeforeLock) {
        mine.failures = 0;
        start_lock(mine, t, now);
        locked = true;
    }
    // Counted in all across codes: a code that runs out or is renewed every
    // two minutes does not start the count again.
    if (++t.all.failures >= kPairFailuresInAllBeforeLock) {
        t.all.failures = 0;
        start_lock(t.all, t, now);
        locked = true;
    }
    // A lock renews the code: no guess made before it says anything about the code after it.
    if (locked) replace();
    return {PairCheck::bad_code};
}

ReceiverTimings ReceiverTimings::from_environment() {
    // The static is initialised once, on the first call, even with several threads. Unknown names
    // are skipped and absent ones keep their defaults.
    static const ReceiverTimings timings = [] {
        ReceiverTimings t;
        for (const auto& [name, v] : shell::millisecond_settings("TOLVA_RECEIVER_TEST_LIMITS")) {
            if (name == "firstbyte") t.first_byte = v;
            else if (name == "head") t.head = v;
            else if (name == "lockbase") t.lock_base = v;
        }
        return t;
    }();
    return timings;
}

// ---- names -------------------------------------------------------------------

std::string read_host_name() {
    std::array<char, 256> buf{};
    // A cut-off name may come without a terminator; the zeroed last byte, kept out of the length,
    // supplies it. Failure gives an empty name, which clean_host_name turns into none.
    if (::gethostname(buf.data(), buf.size() - 1) != 0) return {};
    return net::utf8_lossy(std::string_view(buf.data()));
}

std::optional<std::string> clean_host_name(std::string_view name) {
    std::string t = trim_space(name);
    while (!t.empty() && t.back() == '.') t.pop_back();
    if (t.empty()) return std::nullopt;
    // Trailing dots are gone by now, so "Salon.LOCAL." becomes "Salon", while ".local" alone
    // becomes empty and gives none. The kept part retains its case.
    if (t.size() >= 6) {
        std::string tail = t.substr(t.size() - 6);
        std::transform(tail.begin(), tail.end(), tail.begin(), [](unsigned char c) { return std::tolower(c); });
        if (tail == ".local") t = trim_space(std::string_view(t).substr(0, t.size() - 6));
    }
    if (t.empty()) return std::nullopt;
    std::string lower = t;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    if (lower == "localhost") return std::nullopt;
    return t;
}

std::string default_receiver_name() { return clean_host_name(read_host_name()).value_or("Tolva IPTV App"); }

// ---- devices -----------------------------------------------------------------

void remove_paired_device(std::vector<PairedDevice>& devices, std::string_view key) {
    std::erase_if(devices, [key](const PairedDevice& d) { return d.key == key; });
}

std::optional<std::string> find_device_by_key(ReceiverShared& shared, std::string_view key) {
    std::lock_guard lock(shared.devices_mutex);
    for (const auto& d : shared.devices) {
        // An empty key matches no device, even one stored with an empty key.
        if (d.key.size() != key.size() || key.empty()) continue;
        if (sodium_memcmp(d.key.data(), key.data(), key.size()) == 0) return d.device_name;
    }
    return std::nullopt;
}

std::string rfc3339_now() {
    const auto now = std::chrono::system_clock::now();
    // Rounding down keeps the remainder between 0 and 999999999 ns.
    const auto secs = std::chrono::floor<std::chrono::seconds>(now);
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(now - secs).count();
    const std::time_t t = std::chrono::system_clock::to_time_t(secs);
    std::tm tm{};
    ::gmtime_r(&t, &tm);
    std::array<char, 64> buf{};
    std::strftime(buf.data(), buf.size(), "%Y-%m-%dT%H:%M:%S", &tm);
    std::string out = buf.data();
    if (nanos != 0) {
        std::array<char, 32> frac{};
        // The first exact width wins: 120000000 ns gives ".120", 120500000 gives ".120500" and 1
        // gives ".000000001".
        if (nanos % 1000000 == 0)
            std::snprintf(frac.data(), frac.size(), ".%03lld", static_cast<long long>(nanos / 1000000));
        else if (nanos % 1000 == 0)
            std::snprintf(frac.data(), frac.size(), ".%06lld", static_cast<long long>(nanos / 1000));
        else
            std::snprintf(frac.data(), frac.size(), ".%09lld", static_cast<long long>(nanos));
        out += frac.data();
    }
    return out + "+00:00";
}

// ---- playback reports --------------------------------------------------------

namespace {
constexpr std::array<std::string_view, 7> kPlaybackStates = {"idle",   "loading", "buffering", "playing",
                                                              "paused", "ended",   "error"};
}

std::expected<void, std::string> accept_playback_report(ReceiverShared& shared, PlaybackReport r) {
    if (std::find(kPlaybackStates.begin(), kPlaybackStates.end(), r.state) == kPlaybackStates.end())
        return std::unexpected("OTHER:invalid playback state '" + r.state + "'");
    if (r.title) r.title = first_code_points(*r.title, 512);
    if (r.error) r.error = first_code_points(*r.error, 512);
    std::string text;
    {
        std::lock_guard lock(shared.playback_mutex);
        if (!r.volume) r.volume = shared.playback.volume;
        if (!r.muted) r.muted = shared.playback.muted;
        // The text is made before the report is stored, so a report that cannot be written leaves
        // the previous one in place and reaches no subscriber.
        try {
            text = write_playback_report(r);
        } catch (const std::exception& e) {
            return std::unexpected(std::string("OTHER:") + e.what());
        }
        shared.playback = std::move(r);
    }
    shared.events.publish(text);
    return {};
}

void broadcast_playback_state(ReceiverShared& shared) {
    PlaybackReport copy;
    {
        // The copy lets writing and publishing run without the playback lock. A failed write sends
        // nothing, as there is no result to report it through.
        std::lock_guard lock(shared.playback_mutex);
        copy = shared.playback;
    }
    std::string text;
    text.reserve(128);
    try {
        text = write_playback_report(copy);
    } catch (...) {
        return;
    }
    shared.events.publish(text);
}

}  // namespace tolva::receiver
