// The sender side of discovery: the /info probe, the known-host batch, the
// sweep, and the merge of sightings into one entry per receiver.
#include "receiver/receiver_discovery.hpp"

#include "receiver/receiver_records.hpp"
#include "receiver/receiver_text.hpp"
#include "receiver/strict_json.hpp"
#include "shell/logging.hpp"

#include <algorithm>
#include <atomic>
#include <mutex>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <future>
#include <map>
#include <thread>

#include <arpa/inet.h>

namespace tolva::receiver {

namespace {

bool usable_ipv4(std::uint32_t a) { return a != 0 && (a >> 24) != 127 && (a >> 16) != ((169u << 8) | 254u); }

// Not ::, ::1 nor link-local fe80::/10.
bool usable(const SightingAddress& a) {
    if (!a.v6) return usable_ipv4(a.v4);
    const auto& b = a.bytes;
    if (b[0] == 0xFE && (b[1] & 0xC0) == 0x80) return false;
    for (int i = 0; i < 15; ++i)
        if (b[i]) return true;
    // The first 15 bytes are zero here, so a last byte of 0 is :: and 1 is ::1; from 2 on the
    // address counts as usable.
    return b[15] > 1;
}

// Pairs compare left to right, so being on a local subnet outweighs being private. An IPv6 address
// gets 0 as its second part: on a local subnet it ranks {1, 0}, below a local IPv4 address but
// above an off-subnet private one at {0, 2}.
std::pair<int, int> host_rank(const SightingAddress& a, const std::vector<InterfaceAddress>& interfaces) {
    int local = 0;
    if (a.v6) {
        // On a local subnet: the first 64 bits of one of this machine's IPv6 addresses.
        for (const auto& i : interfaces)
            if (i.ipv6 && std::equal(a.bytes.begin(), a.bytes.begin() + 8, i.ipv6_address.s6_addr)) local = 1;
        return {local, 0};
    }
    for (const auto& i : interfaces) {
        // The prefix must be 1 to 32 before the mask is built: 0 would shift a 32-bit value by 32,
        // which is undefined. A /24 gives ~(256 - 1), that is 0xFFFFFF00.
        if (i.ipv6 || i.prefix < 1 || i.prefix > 32) continue;
        const std::uint32_t mask = i.prefix == 32 ? 0xFFFFFFFFu : ~((1u << (32 - i.prefix)) - 1);
        if ((a.v4 & mask) == (i.ipv4 & mask)) local = 1;
    }
    const std::uint32_t v = a.v4;
    const bool priv = (v >> 24) == 10 || (v >> 20) == ((172u << 4) | 1u) || (v >> 16) == ((192u << 8) | 168u);
    return {local, priv ? 2 : 1};
}

using Clock = std::chrono::steady_clock;

constexpr std::chrono::milliseconds kProbeConnectTimeout{400};
constexpr std::chrono::milliseconds kProbeAnswerTimeout{1500};
constexpr std::size_t kProbeBodyLimit = 4096;
constexpr std::size_t kSweepConcurrency = 128;
// One probe may last 400 + 1500 = 1900 ms, so a worker has room for two full-length probes in this
// window; a third would be cut off after 200 ms.
constexpr std::chrono::milliseconds kSweepWindow{4000};


}  // namespace

std::string SightingAddress::text() const {
    if (!v6) return ipv4_text(v4);
    char buf[INET6_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET6, bytes.data(), buf, sizeof buf);
    return buf;
}

// Groups sightings by key, folds groups that turn out to be one receiver, then sorts each group's
// addresses so that the best one becomes "host". Entries come out in the order their keys were
// first seen, less those folded away.
nlohmann::json merge_receiver_sightings(const std::vector<ReceiverSighting>& sightings,
                                        const std::vector<InterfaceAddress>& interfaces) {
    // Holds usable addresses without duplicates, and at least one of them, since a sighting
    // without any does not create an entry.
    struct Entry {
        std::string name;
        std::optional<std::string> id;
        std::uint16_t port = 0;
        std::vector<SightingAddress> addresses;
    };
    std::vector<std::pair<std::string, Entry>> map;  // insertion order
    // The pointer is into the vector, so it holds only until an entry is added or erased.
    const auto find = [&](const std::string& key) -> Entry* {
        for (auto& [k, e] : map)
            if (k == key) return &e;
        return nullptr;
    };
    const auto add_addresses = [](Entry& e, const std::vector<SightingAddress>& more) {
        for (auto a : more)
            if (std::find(e.addresses.begin(), e.addresses.end(), a) == e.addresses.end()) e.addresses.push_back(a);
    };
    for (const auto& s : sightings) {
        std::vector<SightingAddress> usable_addresses;
        for (const auto& a : s.addresses)
            if (usable(a)) usable_addresses.push_back(a);
        // A sighting with id "ab" gets the key "id:ab"; one without an id, or with an empty one,
        // gets name and port, such as "np:TV:47815". The prefixes keep the two kinds apart and are
        // what weak() tests later.
        const std::string key = s.id && !s.id->empty() ? "id:" + *s.id : "np:" + s.name + ":" + std::to_string(s.port);
        std::string text;
        for (const auto& a : s.addresses) text += (text.empty() ? "" : ", ") + a.text();
        // Such a sighting changes nothing, not even the name or port of an entry already known. It
        // is only worth a warning when the receiver has no entry so far.
        if (usable_addresses.empty()) {
            if (find(key))
                shell::logger("app_lib::receiver")
                    ->debug("[receiver] discover partial event for {} port={}: [{}]", s.name, s.port, text);
            else
                shell::logger("app_lib::receiver")
                    ->warn("[receiver] discover dropped {} port={}: no usable address in [{}]", s.name, s.port, text);
            continue;
        }
        Entry* e = find(key);
        if (!e) {
            map.emplace_back(key, Entry{s.name, std::nullopt, s.port, {}});
            e = &map.back().second;
        }
        // The latest sighting decides name and port, while the first id recorded stays.
        e->name = s.name;
        e->port = s.port;
        if (!e->id) e->id = s.id;
        add_addresses(*e, usable_addresses);
    }
    // Entries at one port sharing an address are one receiver seen under two keys
    // (say by mDNS without its id and by a probe with it): one folds into the
    // other. Entries without a real id (name and port, or a sweep's) go first,
    // so the receiver's own id is the one that stays.
    const auto weak = [](const std::string& key) { return key.starts_with("np:") || key.starts_with("id:sweep:"); };
    for (const bool weak_pass : {true, false}) {
        // The index moves on only when nothing was folded, because an erase shifts the next entry
        // into position i.
        for (std::size_t i = 0; i < map.size();) {
            bool folded = false;
            for (std::size_t j = 0; weak(map[i].first) == weak_pass && j < map.size(); ++j) {
                if (j == i || map[j].second.port != map[i].second.port) continue;
                const auto& a = map[i].second.addresses;
                const bool shares = std::any_of(a.begin(), a.end(), [&](const SightingAddress& x) {
                    return std::find(map[j].second.addresses.begin(), map[j].second.addresses.end(), x) !=
                           map[j].second.addresses.end();
                });
                if (!shares) continue;
                // Only the addresses move over; the name of the folded entry is dropped. They must
                // be copied before the erase, since a refers into the entry being removed.
                add_addresses(map[j].second, a);
                map.erase(map.begin() + static_cast<std::ptrdiff_t>(i));
                folded = true;
                break;
            }
            if (!folded) ++i;
        }
    }
    nlohmann::json out = nlohmann::json::array();
    for (auto& [key, e] : map) {
        // Best rank first. The sort is stable, so addresses of equal rank stay in the order they
        // were seen.
        std::stable_sort(e.addresses.begin(), e.addresses.end(), [&](const SightingAddress& x, const SightingAddress& y) {
            return host_rank(x, interfaces) > host_rank(y, interfaces);
        });
        nlohmann::ordered_json r;
        r["name"] = e.name;
        r["host"] = e.addresses.empty() ? std::string() : e.addresses.front().text();
        r["port"] = e.port;
        if (e.id) r["id"] = *e.id;
        r["hosts"] = nlohmann::ordered_json::array();
        for (const auto& a : e.addresses) r["hosts"].push_back(a.text());
        // dump() throws on text that is not valid UTF-8, so names and ids have to be valid by the
        // time they get here.
        out.push_back(nlohmann::json::parse(r.dump()));
    }
    return out;
}

net::HttpClientOptions probe_client_options() {
    net::HttpClientOptions o;
    // With redirects off, the answer comes from the probed address itself, which is the one the
    // sighting will record.
    o.follow_redirects = false;
    o.max_redirects = 0;
    o.connect_timeout = kProbeConnectTimeout;
    o.head_timeout = kProbeConnectTimeout + kProbeAnswerTimeout;
    o.stall_timeout = kProbeAnswerTimeout;
    o.max_queued_bytes = kProbeBodyLimit + 1;
    o.direct = true;
    return o;
}

// Blocks the calling thread: it runs a private io_context until the transfer ends or the deadline
// cancels it. Every failure, from no connection to a body that is not a matching info record,
// gives nullopt.
std::optional<ReceiverSighting> probe_receiver_info(net::HttpClient& client, std::uint32_t address,
                                                    std::uint16_t port, Clock::time_point cut_off) {
    const std::string host = ipv4_text(address);
    // The whole probe ends at its deadline, a server dripping its answer included. Each probe
    // closes its connection: a receiver serves a bounded number of them at a time.
    boost::asio::io_context io;
    std::unique_ptr<net::HttpTransfer> transfer =
        client.get({"http://" + host + ":" + std::to_string(port) + "/info", {{"Accept", "*/*"}, {"Connection", "close"}}});
    // The earlier limit wins: a probe begun 3500 ms into a 4000 ms window gets 500 ms instead of
    // 1900.
    boost::asio::steady_timer deadline(io, std::min(Clock::now() + kProbeConnectTimeout + kProbeAnswerTimeout, cut_off));
    deadline.async_wait([&](boost::system::error_code ec) {
        // An error code here means the timer was cancelled because the transfer had ended, so
        // there is nothing left to stop.
        if (!ec) transfer->cancel();
    });
    // The transfer wakes this coroutine from the client's thread: keep run() going until it ends.
    auto work = boost::asio::make_work_guard(io);
    std::optional<std::string> body;
    boost::asio::co_spawn(
        io,
        [&]() -> boost::asio::awaitable<void> {
            // The status is not looked at: the body alone tells a receiver of this program.
            auto head = co_await transfer->head();
            std::string text;
            while (head) {
                auto chunks = co_await transfer->read();
                if (!chunks) break;
                // An empty list of chunks marks the end of the answer. Only then is body set, so a
                // cancelled, failed or oversized transfer leaves it empty and a truncated text is
                // not parsed.
                if (chunks->empty()) {
                    body = std::move(text);
                    break;
                }
                for (const auto& c : *chunks) text += c;
                if (text.size() > kProbeBodyLimit) break;
            }
            // Both steps let run() return: a pending timer would hold it until the deadline, and
            // the work guard would hold it for good.
            deadline.cancel();
            work.reset();
        },
        boost::asio::detached);
    io.run();
    transfer.reset();
    if (!body) return std::nullopt;
    auto info = read_body(*body, read_sweep_info);
    if (!info || info->v != 1 || info->app != std::string("tolva-iptv")) return std::nullopt;
    ReceiverSighting s;
    s.name = first_code_points(info->name.value_or(""), 64);
    s.addresses = {address};
    s.id = info->id && !info->id->empty() ? *info->id : "sweep:" + host;
    s.port = port;
    return s;
}

// Probes all hosts at once, one thread each, and returns the answers in the order of the hosts.
// The client is declared before the futures, so it outlives them; a future from std::async waits
// for its thread when destroyed.
std::vector<ReceiverSighting> probe_known_hosts(const std::vector<KnownHost>& hosts) {
    net::HttpClient client(probe_client_options());
    std::vector<std::future<std::optional<ReceiverSighting>>> probes;
    for (const auto& h : hosts)
        probes.push_back(std::async(std::launch::async, [&client, h] { return probe_receiver_info(client, h.address, h.port); }));
    std::vector<ReceiverSighting> out;
    for (auto& p : probes)
        if (auto s = p.get()) out.push_back(std::move(*s));
    return out;
}

// Up to 128 workers share one list of targets. Results are in order of arrival, not of targets,
// and an empty list starts no thread.
std::vector<ReceiverSighting> probe_targets(net::HttpClient& client, const std::vector<std::uint32_t>& targets,
                                            std::uint16_t port, std::chrono::milliseconds window) {
    const auto deadline = Clock::now() + window;
    std::atomic<std::size_t> next{0};
    std::mutex found_mutex;
    std::vector<ReceiverSighting> found;
    const auto work = [&] {
        for (;;) {
            // Each fetch_add hands out a different index, so no target is probed twice. Workers
            // step past the end of the list and stop there.
            const std::size_t at = next.fetch_add(1);
            if (at >= targets.size() || Clock::now() >= deadline) return;
            auto s = probe_receiver_info(client, targets[at], port, deadline);
            // An answer that came after the window is as good as none.
            if (!s || Clock::now() >= deadline) continue;
            std::lock_guard lock(found_mutex);
            found.push_back(std::move(*s));
        }
    };
    std::vector<std::thread> workers;
    const std::size_t count = std::min<std::size_t>(kSweepConcurrency, targets.size());
    workers.reserve(count);
    for (std::size_t i = 0; i < count; ++i) workers.emplace_back(work);
    // The workers use this function's locals by reference, so all must have ended before it
    // returns.
    for (auto& w : workers) w.join();
    return found;
}

// The interfaces serve twice: they determine which hosts to probe, and they rank the addresses
// found. Blocks until the sweep is over.
nlohmann::json sweep_lan(const std::vector<InterfaceAddress>& interfaces) {
    const auto targets = sweep_candidates(interfaces);
    if (targets.empty()) return nlohmann::json::array();
    auto log = shell::logger("app_lib::receiver");
    log->info("[receiver] discover sweep probing {} hosts", targets.size());
    net::HttpClient client(probe_client_options());
    nlohmann::json merged = merge_receiver_sightings(probe_targets(client, targets, 47815, kSweepWindow), interfaces);
    for (const auto& e : merged)
        log->info("[receiver] discover sweep found {} at {}:{}", e["name"].get<std::string>(), e["host"].get<std::string>(),
                  e["port"].get<int>());
    return merged;
}

}  // namespace tolva::receiver
