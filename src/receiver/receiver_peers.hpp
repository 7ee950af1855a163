// What the receiver's peers may hold at once, and who holds it: HTTP
// connections per source address and in all (some kept for the addresses of
// paired devices), unfinished request heads per address, /events sockets per
// pairing key and in all, and the "busy" answers being written. All of it
// stays within a quarter of the process's descriptor limit, so no peer can
// take a descriptor that the program's own files need.
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace tolva::receiver {

struct PeerLimits {
    int connections = 32;               // HTTP connections in all
    int reserved = 8;                   // of those, only for addresses of paired devices
    int peer_connections = 8;           // from one address
    int trusted_peer_connections = 16;  // from one address of a paired device
    int peer_heads = 4;                 // unfinished request heads from one address
    int event_sockets = 48;             // upgraded /events sockets in all
    int key_event_sockets = 4;          // per pairing key; one more closes the key's oldest
    int refusals = 64;                  // "busy" answers being written at once

    // The limits above, cut in proportion when connections, event sockets
    // and refusals together would pass a quarter of `descriptor_limit`.
    static PeerLimits within(std::uint64_t descriptor_limit);
    // The same for this process's soft RLIMIT_NOFILE.
    static PeerLimits for_this_process();
};

class ReceiverPeers : public std::enable_shared_from_this<ReceiverPeers> {
public:
    explicit ReceiverPeers(PeerLimits limits) : limits_(limits) {}

    // One admitted HTTP connection. It starts inside its first request head.
    class Connection {
    public:
        Connection(Connection&& o) noexcept
            : peers_(std::move(o.peers_)), address_(o.address_), in_head_(o.in_head_) {}
        Connection& operator=(Connection&&) = delete;
        ~Connection() { release(); }
        // The next request's first byte came: false when the address already
        // has as many unfinished heads as it may.
        bool begin_head();
        void end_head();
        // Gives the connection's place back (after an upgrade, or at the end).
        void release();

    private:
        friend class ReceiverPeers;
        Connection(std::shared_ptr<ReceiverPeers> p, std::uint32_t a) : peers_(std::move(p)), address_(a) {}
        std::shared_ptr<ReceiverPeers> peers_;
        std::uint32_t address_;
        bool in_head_ = true;
    };

    // A refused connection being answered "busy".
    class Refusal {
    public:
        Refusal(Refusal&& o) noexcept : peers_(std::move(o.peers_)) {}
        Refusal& operator=(Refusal&&) = delete;
        ~Refusal();

    private:
        friend class ReceiverPeers;
        explicit Refusal(std::shared_ptr<ReceiverPeers> p) : peers_(std::move(p)) {}
        std::shared_ptr<ReceiverPeers> peers_;
    };

    // What becomes of a new connection: served, answered "busy", or (when
    // not even that fits) closed at once.
    struct Admission {
        std::optional<Connection> connection;
        std::optional<Refusal> refusal;
    };
    Admission admit(std::uint32_t address, bool trusted);

    // One open /events socket, counted until it ends.
    class EventSocket {
    public:
        EventSocket(EventSocket&& o) noexcept : peers_(std::move(o.peers_)), id_(o.id_) {}
        EventSocket& operator=(EventSocket&&) = delete;
        ~EventSocket();

    private:
        friend class ReceiverPeers;
        EventSocket(std::shared_ptr<ReceiverPeers> p, std::uint64_t id) : peers_(std::move(p)), id_(id) {}
        std::shared_ptr<ReceiverPeers> peers_;
        std::uint64_t id_;
    };
    // None when the sockets in all are at their limit. Past the key's limit,
    // `close` of the key's oldest open socket is called (outside every lock).
    std::optional<EventSocket> open_event_socket(const std::string& key, std::function<void()> close);

    // Addresses that recently used a key; `still_paired` confirms the key.
    void trust(std::uint32_t address, const std::string& key);
    bool trusted(std::uint32_t address, const std::function<bool(const std::string&)>& still_paired);

private:
    struct Peer {
        int connections = 0;
        int heads = 0;
    };
    struct EventEntry {
        std::uint64_t id;
        std::string key;
        std::function<void()> close;
        bool closing = false;
    };

    void leave(std::uint32_t address, bool in_head);

    const PeerLimits limits_;
    std::mutex mutex_;
    std::map<std::uint32_t, Peer> peers_;
    int connections_ = 0;
    int refusals_ = 0;
    std::list<EventEntry> events_;  // in the order they opened
    std::uint64_t next_event_ = 0;
    std::list<std::pair<std::uint32_t, std::string>> trusted_;  // newest first
};

}  // namespace tolva::receiver
