// The work of a started warm-up job: every kind downloads at the same time on
// one strand of the async runtime over one HTTP client, trying its mirror
// candidates in rounds (round i takes candidate i of every step), streaming
// each document to its staging file, reporting byte progress at most every
// 150 ms, and ending with one kind-done or kind-error report per kind and one
// done report per job (none of them once the job is cancelled).
#pragma once

#include "net/http_client.hpp"
#include "warmup/warmup_state.hpp"

#include <boost/asio/io_context.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tolva::warmup {

// Where a job's reports go: the four warm-up events.
struct WarmupEventSink {
    std::function<void(const json&)> progress;
    std::function<void(const json&)> kind_done;
    std::function<void(const json&)> kind_error;
    std::function<void(const json&)> done;
};

// Longest limit a job uses (about 24.8 days); `timeoutMs` beyond it means the same.
inline constexpr std::uint64_t kMaxTimeoutMs = 0x7FFF'FFFF;
inline constexpr std::size_t kWriteBufferBytes = 8192;
inline constexpr std::chrono::milliseconds kProgressInterval{150};
inline constexpr unsigned kMaxRedirects = 5;

// The client settings of one job: redirects left to the job, and `timeoutMs`
// (clamped to 1 ms .. kMaxTimeoutMs) as the connect limit, the limit for the
// response head and the longest pause between body chunks. No limit on a
// whole transfer.
net::HttpClientOptions warmup_client_options(std::uint64_t timeout_ms);
std::shared_ptr<net::HttpClient> warmup_http_client(std::uint64_t timeout_ms);

// The job task: starts every kind the job spec names and returns; the last kind to
// end finishes the job ("done" and the done report, or "cancelled" and the
// job folder removed).
void run_warmup_job(boost::asio::io_context& io, std::shared_ptr<WarmupJob> job, WarmupJobSpec spec,
                    WarmupEventSink events);

// The URL a redirect leads to: `location` resolved against `current`, or none
// when the value holds anything but visible ASCII and tabs, does not resolve,
// or leads to a scheme other than http and https.
std::optional<std::string> redirect_target(std::string_view current, std::string_view location);

}  // namespace tolva::warmup
