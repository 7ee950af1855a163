/*
 * Sends a file span from a coroutine by calling sendfile until the span is out, and suspends only
 * when the socket is full. Each suspension races the socket becoming writable against a fresh
 * timer, so the stall limit covers one wait, not the whole send.
 */
#include "net/file_send.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>

#include <sys/sendfile.h>

#include <algorithm>
#include <cerrno>

namespace tolva::net {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;

namespace {
// Large calls keep the syscall count low; the kernel sends what the socket takes.
constexpr std::uint64_t kSendBlock = 4u << 20;
}  // namespace

asio::awaitable<FileSendEnd> send_file_span(tcp::socket& socket, int fd, std::uint64_t offset, std::uint64_t length,
                                            std::chrono::steady_clock::duration stall) {
    boost::system::error_code ec;
    // Without this a full socket would block the thread inside sendfile instead of returning
    // EAGAIN.
    socket.non_blocking(true, ec);
    if (ec) co_return FileSendEnd::failed;
    // sendfile advances this itself and leaves the descriptor's own file position alone, so only
    // `left` is updated by hand.
    off_t at = static_cast<off_t>(offset);
    std::uint64_t left = length;
    while (left > 0) {
        const ssize_t n =
            ::sendfile(socket.native_handle(), fd, &at, static_cast<std::size_t>(std::min(left, kSendBlock)));
        if (n > 0) {
            left -= static_cast<std::uint64_t>(n);
            continue;
        }
        if (n == 0) co_return FileSendEnd::file_ended;
        if (errno == EINTR) continue;
        // Errors that point to the socket count as failed; the remaining ones are reported as
        // trouble with the file.
        if (errno != EAGAIN) co_return errno == EPIPE || errno == ECONNRESET || errno == ENOTCONN || errno == EBADF
                                           ? FileSendEnd::failed
                                           : FileSendEnd::file_ended;
        asio::steady_timer limit(socket.get_executor(), stall);
        // as_tuple returns errors as values, so whichever wait completes first wins, even with an
        // error, and the other is cancelled. Index 0 is the socket, whose error code is checked
        // below.
        auto ready = co_await (socket.async_wait(tcp::socket::wait_write, asio::as_tuple(asio::use_awaitable)) ||
                               limit.async_wait(asio::as_tuple(asio::use_awaitable)));
        if (ready.index() != 0) co_return FileSendEnd::stalled;
        if (std::get<0>(std::get<0>(ready))) co_return FileSendEnd::failed;
    }
    co_return FileSendEnd::sent;
}

}  // namespace tolva::net
