/*
 * Keeps connections, heads, refusals and event sockets within their limits, and remembers which
 * addresses were trusted with which key. admit and open_event_socket hand out objects that point
 * back to a ReceiverPeers, which must itself be owned by a shared_ptr. The counts come back
 * through Connection::release and the destructors of Refusal and EventSocket. One mutex guards all
 * of this, and callbacks passed in run after it is released.
 */
#include "receiver/receiver_peers.hpp"

#include <sys/resource.h>

#include <algorithm>
#include <vector>

namespace tolva::receiver {

namespace {
constexpr std::size_t kTrustedAddressesKept = 64;
}

// Connections, event sockets and refusals together may take a quarter of the descriptor limit:
// 1024 gives a budget of 256. If the defaults exceed it, the three are scaled by budget / total
// and rounded down; the first two keep at least one, while refusals may reach 0.
PeerLimits PeerLimits::within(std::uint64_t descriptor_limit) {
    PeerLimits l;
    const std::uint64_t budget = descriptor_limit / 4;
    const auto total = static_cast<std::uint64_t>(l.connections + l.event_sockets + l.refusals);
    if (budget >= total) return l;
    const auto part = [&](int n) { return static_cast<int>(static_cast<std::uint64_t>(n) * budget / total); };
    l.connections = std::max(1, part(l.connections));
    l.reserved = l.connections / 4;
    l.event_sockets = std::max(1, part(l.event_sockets));
    l.refusals = part(l.refusals);
    return l;
}

PeerLimits PeerLimits::for_this_process() {
    rlimit r{};
    if (::getrlimit(RLIMIT_NOFILE, &r) != 0 || r.rlim_cur == RLIM_INFINITY) return PeerLimits{};
    return within(static_cast<std::uint64_t>(r.rlim_cur));
}

// ---- connections ---------------------------------------------------------------

ReceiverPeers::Admission ReceiverPeers::admit(std::uint32_t address, bool trusted) {
    std::lock_guard lock(mutex_);
    Peer& p = peers_[address];
    // Untrusted addresses stop short of the reserved connections, so these stay open to trusted
    // ones.
    const int open_to_all = limits_.connections - limits_.reserved;
    const bool fits =
        p.heads < limits_.peer_heads &&
        p.connections < (trusted ? limits_.trusted_peer_connections : limits_.peer_connections) &&
        connections_ < (trusted ? limits_.connections : open_to_all);
    Admission a;
    if (fits) {
        ++p.connections;
        // A new connection counts as being in a head from the start, so it needs a free place
        // under peer_heads too.
        ++p.heads;
        ++connections_;
        a.connection.emplace(Connection(shared_from_this(), address));
        return a;
    }
    // The lookup above made an entry even for an address that is turned away; an unused one is
    // removed.
    if (p.connections == 0) peers_.erase(address);
    if (refusals_ < limits_.refusals) {
        ++refusals_;
        a.refusal.emplace(Refusal(shared_from_this()));
    }
    return a;
}

// True when the connection is already in a head, without counting it twice. False after release,
// or when the address has no head free, and then nothing changes.
bool ReceiverPeers::Connection::begin_head() {
    if (!peers_ || in_head_) return peers_ != nullptr;
    std::lock_guard lock(peers_->mutex_);
    auto& p = peers_->peers_[address_];
    if (p.heads >= peers_->limits_.peer_heads) return false;
    ++p.heads;
    in_head_ = true;
    return true;
}

void ReceiverPeers::Connection::end_head() {
    if (!peers_ || !in_head_) return;
    std::lock_guard lock(peers_->mutex_);
    --peers_->peers_[address_].heads;
    in_head_ = false;
}

// Resetting peers_ makes a second call do nothing. in_head_ goes along so that a head still open
// is given back with the connection.
void ReceiverPeers::Connection::release() {
    if (!peers_) return;
    peers_->leave(address_, in_head_);
    peers_.reset();
}

void ReceiverPeers::leave(std::uint32_t address, bool in_head) {
    std::lock_guard lock(mutex_);
    --connections_;
    auto it = peers_.find(address);
    if (it == peers_.end()) return;
    --it->second.connections;
    if (in_head) --it->second.heads;
    if (it->second.connections <= 0) peers_.erase(it);
}

ReceiverPeers::Refusal::~Refusal() {
    if (!peers_) return;
    std::lock_guard lock(peers_->mutex_);
    --peers_->refusals_;
}

// ---- event sockets -------------------------------------------------------------

std::optional<ReceiverPeers::EventSocket> ReceiverPeers::open_event_socket(const std::string& key,
                                                                           std::function<void()> close) {
    // Filled under the lock but called after it: a close that destroys its EventSocket would
    // otherwise lock mutex_ again in the destructor.
    std::vector<std::function<void()>> to_close;
    std::optional<EventSocket> socket;
    {
        std::lock_guard lock(mutex_);
        if (static_cast<int>(events_.size()) >= limits_.event_sockets) return std::nullopt;
        const std::uint64_t id = ++next_event_;
        events_.push_back(EventEntry{id, key, std::move(close), false});
        int open = 0;
        for (const auto& e : events_)
            if (e.key == key && !e.closing) ++open;
        // New entries go to the back, so the oldest sockets of the key are closed first. With a
        // key limit of 2, a third socket marks the first.
        for (auto& e : events_) {
            if (open <= limits_.key_event_sockets) break;
            if (e.key != key || e.closing) continue;
            e.closing = true;
            to_close.push_back(e.close);
            --open;
        }
        socket.emplace(EventSocket(shared_from_this(), id));
    }
    for (auto& f : to_close)
        if (f) f();
    return socket;
}

ReceiverPeers::EventSocket::~EventSocket() {
    if (!peers_) return;
    std::lock_guard lock(peers_->mutex_);
    peers_->events_.remove_if([this](const EventEntry& e) { return e.id == id_; });
}

// ---- trusted addresses ---------------------------------------------------------

void ReceiverPeers::trust(std::uint32_t address, const std::string& key) {
    std::lock_guard lock(mutex_);
    trusted_.remove_if([address](const auto& t) { return t.first == address; });
    trusted_.emplace_front(address, key);
    // The newest entry is at the front, so this drops the address trusted longest ago.
    if (trusted_.size() > kTrustedAddressesKept) trusted_.pop_back();
}

bool ReceiverPeers::trusted(std::uint32_t address,
                            const std::function<bool(const std::string&)>& still_paired) {
    // The key is copied out so that still_paired runs without the mutex; being in the list isn't
    // enough once that check fails.
    std::optional<std::string> key;
    {
        std::lock_guard lock(mutex_);
        for (const auto& [a, k] : trusted_)
            if (a == address) key = k;
    }
    return key && still_paired(*key);
}

}  // namespace tolva::receiver
