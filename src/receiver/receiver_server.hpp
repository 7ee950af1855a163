// The receiver's HTTP and WebSocket server: 0.0.0.0 on the first free port of
// 47815–47819, and the twelve routes senders use. What peers may hold is
// counted (receiver_peers.hpp): at most 32 connections, some kept for paired
// devices, a few unfinished request heads per address, a few event sockets
// per key; a connection that does not fit is answered 503 "busy" with
// Retry-After. Every wait is bounded: 3 s for a new connection's first byte,
// 10 s for a request head, 5 s of keep-alive idle time, 15 s for a body, 30 s
// without progress for a WebSocket write.
#pragma once

#include "receiver/receiver_state.hpp"
#include "shell/event_sinks.hpp"
#include "shell/secret_store.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

#include <expected>
#include <functional>
#include <filesystem>
#include <memory>
#include <string>

namespace tolva::receiver {

inline constexpr std::uint16_t kFirstReceiverPort = 47815;
inline constexpr int kReceiverPortsTried = 5;
inline constexpr std::size_t kBodyLimit = 65536;

// What every handler of one server start sees.
struct ReceiverRouterContext {
    std::filesystem::path app_data;
    std::filesystem::path log_dir;  // empty when it cannot be resolved
    std::shared_ptr<ReceiverShared> shared;
    shell::ReceiverEvents events;
    std::shared_ptr<ShutdownSignal> shutdown;
    std::uint16_t port = 0;
    boost::asio::thread_pool* blocking = nullptr;
    std::shared_ptr<shell::SecretStore> secrets;
    std::shared_ptr<std::mutex> save_mutex;
    ReceiverTimings timings = ReceiverTimings::from_environment();
};

class ReceiverServer : public std::enable_shared_from_this<ReceiverServer> {
public:
    struct Impl;
    // Binds the first free port; the error is the last attempt's system text.
    static std::expected<std::shared_ptr<ReceiverServer>, std::string> bind(boost::asio::io_context& io);
    std::uint16_t port() const;
    // Starts accepting with the context; ends when its shutdown signal is raised.
    void start(std::shared_ptr<ReceiverRouterContext> context);
    // Calls `f` once the listening socket is closed after the shutdown signal
    // (at once when it already is), on the server's strand or the caller's thread.
    void when_closed(std::function<void()> f);

    explicit ReceiverServer(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

private:
    std::shared_ptr<Impl> impl_;
};

// True when the text parses as an absolute URL with the scheme http or https.
bool is_http_url(std::string_view text);
// The Host header forms the receiver answers: an IPv4 literal or a ".local"
// name of well-formed DNS labels, each with an optional port from 1 to 65535.
bool acceptable_host(std::string_view host);
// One artwork entry cleaned for the idle screen, or none when unusable.
std::optional<AmbientPushEntry> sanitize_ambient_entry(AmbientPushEntry entry);

}  // namespace tolva::receiver
