// The async runtime: one io_context run by a worker pool, plus a blocking pool
// for process and file work. Owned by the App; lives for the whole process.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/executor_work_guard.hpp>

#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace tolva::shell {

class Runtime {
public:
    // workers/blocking of 0 pick a size from the machine's cores.
    explicit Runtime(unsigned workers = 0, unsigned blocking = 0);
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    boost::asio::io_context& io() { return io_; }
    boost::asio::io_context::executor_type executor() { return io_.get_executor(); }
    boost::asio::thread_pool& blocking() { return blocking_; }

    // Runs f on a worker of the async runtime (a detached task).
    template <class F> void spawn(F&& f) { boost::asio::post(io_, std::forward<F>(f)); }
    // Runs f on the blocking pool.
    template <class F> void spawn_blocking(F&& f) { boost::asio::post(blocking_, std::forward<F>(f)); }

    // Stops the workers and joins them; idempotent.
    void stop();

private:
    boost::asio::io_context io_;
    std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> guard_;
    boost::asio::thread_pool blocking_;
    std::vector<std::thread> workers_;
};

}  // namespace tolva::shell
