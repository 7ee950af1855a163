// The accept loop every server of the program runs, and the count of a
// server's running tasks (the loop and each connection), which a stop waits on.
#pragma once

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>

namespace tolva::net {

using TaskCount = std::shared_ptr<std::atomic<int>>;

// Counts a running task for the lifetime of a coroutine frame.
class TaskGuard {
public:
    explicit TaskGuard(TaskCount c) : count_(std::move(c)) {
        if (count_) ++*count_;
    }
    ~TaskGuard() {
        if (count_) --*count_;
    }
    TaskGuard(const TaskGuard&) = delete;
    TaskGuard& operator=(const TaskGuard&) = delete;

private:
    TaskCount count_;
};

// What a failed accept does to the loop.
struct AcceptStep {
    enum Kind { retry, pause, stop } kind = retry;
    std::chrono::milliseconds wait{0};  // for `pause`
};

struct AcceptOptions {
    // Asked before and after every accept: true ends the loop.
    std::function<bool()> stopping;
    // Decides on every accept error; absent: a closed acceptor ends the loop,
    // anything else is tried again after 100 ms.
    std::function<AcceptStep(const boost::system::error_code&)> on_error;
    // Counted while the loop runs (may be empty).
    TaskCount tasks;
};

// Accepts on `acceptor` until `stopping` or `on_error` ends it. Each accepted
// socket is bound to a strand of its own on `io` and handed to `serve`, which
// takes it over (typically spawning its connection task on the socket's
// executor). The acceptor is left open: its owner closes it. `options` and
// `serve` are named objects of the caller's frame, never temporaries: the
// compiler this builds with destroys temporaries of a co_await expression twice.
template <class Serve>
boost::asio::awaitable<void> run_accept_loop(boost::asio::ip::tcp::acceptor& acceptor, boost::asio::io_context& io,
                                             const AcceptOptions& options, Serve& serve) {
    namespace asio = boost::asio;
    TaskGuard task(options.tasks);
    const auto stopping = [&] { return options.stopping && options.stopping(); };
    for (;;) {
        if (stopping()) break;
        auto [ec, socket] = co_await acceptor.async_accept(asio::make_strand(io), asio::as_tuple(asio::use_awaitable));
        if (stopping()) break;
        if (ec) {
            AcceptStep step;
            if (options.on_error)
                step = options.on_error(ec);
            else if (ec == asio::error::operation_aborted || !acceptor.is_open())
                step.kind = AcceptStep::stop;
            else
                step = {AcceptStep::pause, std::chrono::milliseconds(100)};
            if (step.kind == AcceptStep::stop) break;
            if (step.kind == AcceptStep::pause) {
                asio::steady_timer t(acceptor.get_executor(), step.wait);
                co_await t.async_wait(asio::as_tuple(asio::use_awaitable));
            }
            continue;
        }
        serve(std::move(socket));
    }
}

}  // namespace tolva::net
