// ReceiverState, the receiver's one managed object, and what the pages see of
// it (ReceiverStatus). Everything the server's tasks share lives in
// ReceiverShared, each part under a lock of its own, held only for a copy or
// an update and never across a wait.
#pragma once

#include "receiver/receiver_records.hpp"

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tolva::receiver {

using Clock = std::chrono::steady_clock;

inline constexpr auto kPairCodeValidity = std::chrono::seconds(120);
inline constexpr auto kPairAttemptGap = std::chrono::milliseconds(750);
inline constexpr auto kPairLockout = std::chrono::seconds(60);
inline constexpr int kPairFailuresBeforeLock = 5;
// Wrong codes from all addresses together, whatever code they were sent for,
// that lock everyone.
inline constexpr int kPairFailuresInAllBeforeLock = 10;
// Each further lock doubles, up to this many times the first one (an hour).
inline constexpr int kPairLockMaxFactor = 60;
inline constexpr std::size_t kPairingPeersKept = 256;
inline constexpr std::size_t kMaxPairedDevices = 16;
inline constexpr std::size_t kEventChannelCapacity = 16;

// The receiver's waits that tests shorten or lengthen through
// TOLVA_RECEIVER_TEST_LIMITS ("firstbyte=ms,head=ms,lockbase=ms"), read once.
struct ReceiverTimings {
    std::chrono::milliseconds first_byte{3000};  // a new connection's first byte
    std::chrono::milliseconds head{10000};       // a request head, from its first byte
    std::chrono::milliseconds lock_base{kPairLockout};
    static ReceiverTimings from_environment();
};

// The current pair code. Replacing it leaves the throttle below alone.
struct PairingState {
    std::string code;
    Clock::time_point expires_at;
};

// The locks of one counter, one source address or all of them, and the
// wrong codes it counted since its last lock.
struct PairingGuard {
    int failures = 0;
    int locks = 0;  // locks so far; each one lasts twice the one before
    std::optional<Clock::time_point> locked_until;
    std::optional<Clock::time_point> last_failure;
};

// Guessing limits that outlive a code: a counted attempt at most every
// 750 ms; five wrong codes from one address lock that address, ten from all
// addresses (for any codes) lock everyone. A lock lasts lock_base, then twice
// the one before up to an hour (60 lock_base), and renews the code, so no
// guess carries over; a counter quiet for that long starts again from
// nothing. Made fresh at every server start.
struct PairingThrottle {
    Clock::duration lock_base = kPairLockout;
    std::optional<Clock::time_point> last_attempt;
    PairingGuard all;
    std::map<std::string, PairingGuard> peers;  // by source address, at most kPairingPeersKept
};

struct PairedDevice {
    std::string key;
    std::string device_name;
    std::string created_at;
    bool operator==(const PairedDevice&) const = default;
};

// One socket's view of the event channel: the texts it has not sent yet, at
// most the channel's capacity (older ones are dropped and `lagged` is set).
class EventSubscription {
public:
    struct Next {
        std::optional<std::string> text;
        bool lagged = false;
    };
    // Takes the oldest unread text; reports a lag first when texts were lost.
    Next take();
    // Called (outside every lock) after each publication; set by the owner.
    void on_publish(std::function<void()> wake);

private:
    friend class EventChannel;
    std::mutex mutex_;
    std::deque<std::string> queue_;
    bool lagged_ = false;
    std::function<void()> wake_;
};

// A bounded broadcast channel of JSON texts; publishing never waits.
class EventChannel {
public:
    // False when nobody is subscribed (the text is dropped).
    bool publish(const std::string& text);
    std::shared_ptr<EventSubscription> subscribe();

private:
    std::mutex mutex_;
    std::vector<std::weak_ptr<EventSubscription>> subscribers_;
};

// The server's shutdown signal: raised once by whoever takes the server's
// handle out of its slot; every waiter is called when it is.
class ShutdownSignal {
public:
    void raise();
    bool raised();
    // Calls `f` when the signal is raised (at once if it already is).
    std::uint64_t on_raise(std::function<void()> f);
    void forget(std::uint64_t id);

private:
    std::mutex mutex_;
    bool raised_ = false;
    std::uint64_t next_ = 0;
    std::vector<std::pair<std::uint64_t, std::function<void()>>> waiters_;
};

struct ReceiverShared {
    EventChannel events;

    std::mutex pairing_mutex;
    std::optional<PairingState> pairing;
    PairingThrottle pairing_throttle;

    std::mutex devices_mutex;
    std::vector<PairedDevice> devices;
    // The store has been read into `devices` and `id` in this process.
    bool store_loaded = false;

    std::mutex playback_mutex;
    PlaybackReport playback;

    std::mutex name_mutex;
    std::string name;

    std::mutex addresses_mutex;
    std::vector<std::string> addresses;

    std::mutex id_mutex;
    std::string id;

    std::mutex log_mutex;
    std::deque<std::string> log_ring;

    std::atomic<bool> watcher_started{false};

    // The monotonic clock; tests replace it.
    std::function<Clock::time_point()> now = [] { return Clock::now(); };
};

class ReceiverServer;
struct MdnsRegistration;

struct ReceiverServerHandle {
    std::shared_ptr<ShutdownSignal> shutdown;
    std::uint16_t port = 0;
    std::shared_ptr<ReceiverServer> server;
};

struct ReceiverState {
    ReceiverState();
    std::shared_ptr<ReceiverShared> shared;

    std::mutex server_mutex;
    std::optional<ReceiverServerHandle> server;

    std::mutex advertisement_mutex;
    std::shared_ptr<MdnsRegistration> advertisement;

    // Serialises the saves of receiver.json from pairing and revocation.
    std::shared_ptr<std::mutex> store_save_mutex = std::make_shared<std::mutex>();
};

// Whether the server runs, and its port.
std::optional<std::uint16_t> running_port(ReceiverState& state);

PairingState fresh_pairing(Clock::time_point now);
std::string generate_pair_code();

nlohmann::json build_receiver_status(ReceiverShared& shared, bool enabled, std::uint16_t port);

enum class PairCheck { accepted, bad_code, rate_limited };
struct PairCheckResult {
    PairCheck outcome;
    std::uint64_t retry_after_seconds = 0;
};
// One pairing attempt from `peer` (its source address); the caller holds the pairing lock.
PairCheckResult check_pair_code(PairingState& pairing, PairingThrottle& throttle, const std::string& peer,
                                std::string_view attempt, Clock::time_point now);

std::string read_host_name();
std::optional<std::string> clean_host_name(std::string_view name);
std::string default_receiver_name();

void remove_paired_device(std::vector<PairedDevice>& devices, std::string_view key);
// The device name of the paired device holding exactly `key`, compared in
// constant time; none for no match.
std::optional<std::string> find_device_by_key(ReceiverShared& shared, std::string_view key);

// The current time as RFC 3339 in UTC with +00:00 and the shortest exact
// fraction of 3, 6 or 9 digits (none when zero).
std::string rfc3339_now();

// Replaces the report as the page reported it (volume and muted kept when
// absent, title and error cut to 512 code points) and publishes it. Errors
// are the command's texts.
std::expected<void, std::string> accept_playback_report(ReceiverShared& shared, PlaybackReport report);
// Publishes the current report to the event sockets.
void broadcast_playback_state(ReceiverShared& shared);

}  // namespace tolva::receiver
