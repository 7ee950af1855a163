// Serving plumbing shared by the loopback servers that answer with local
// files: running a blocking step on the pool from a coroutine, and sending a
// span of a file with sendfile(2), straight from the page cache to the socket.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <cstdint>

namespace tolva::net {

// Runs `f` on `pool` and resumes the caller on its own executor. Callers pass
// a named work object, never a temporary: temporaries inside a co_await
// expression are destroyed twice by the compiler this builds with.
template <class T, class F>
boost::asio::awaitable<T> on_pool(boost::asio::thread_pool& pool, F& f) {
    namespace asio = boost::asio;
    // The initiation captures only pointers: `f` lives in the caller's frame while it waits.
    F* work = &f;
    asio::thread_pool* p = &pool;
    co_return co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(T)>(
        [work, p](auto handler) {
            auto ex = asio::get_associated_executor(handler);
            asio::post(*p, [work, ex, h = std::move(handler)]() mutable {
                T result = (*work)();
                asio::post(ex, [h = std::move(h), r = std::move(result)]() mutable { std::move(h)(std::move(r)); });
            });
        },
        asio::use_awaitable);
}

enum class FileSendEnd {
    sent,       // every byte of the span went out
    stalled,    // the client read nothing for the stall limit
    failed,     // the socket failed or was closed
    file_ended  // the file ended before the span (it shrank) or could not be read
};

// Sends `length` bytes of `fd` from `offset` on `socket` (made non-blocking).
// A client that takes nothing for `stall` is given up.
boost::asio::awaitable<FileSendEnd> send_file_span(boost::asio::ip::tcp::socket& socket, int fd, std::uint64_t offset,
                                                   std::uint64_t length, std::chrono::steady_clock::duration stall);

}  // namespace tolva::net
