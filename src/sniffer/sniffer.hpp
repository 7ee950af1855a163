// The page sniffer: one sniff at a time opens a web page in the hidden web view
// "sniffer" with SNIFFER_INIT_SCRIPT, forwards the manifests its reports name
// as events to the pages, and ends on its timer or on cancel_sniff with
// "xt:sniff-done". The generation links a hidden view to the sniff that made
// it: reports count only while their generation is the current one.
#pragma once

#include "sniffer/sniffed_candidates.hpp"

#include <nlohmann/json.hpp>

#include <condition_variable>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolva::shell {
class App;
}

namespace tolva::sniffer {

// The script installed in the hidden view; holds "%%GENERATION%%" once.
extern const std::string_view SNIFFER_INIT_SCRIPT;

inline constexpr std::string_view kSnifferLabel = "sniffer";
inline constexpr std::uint64_t kShortestSniffMs = 1000;
inline constexpr std::size_t kCandidatesJsonLimit = 262'144;
inline constexpr std::size_t kEntriesPerReport = 100;
inline constexpr std::size_t kFieldLimit = 8192;
// Events one sniff may cause, so a hostile page cannot flood the main window.
inline constexpr std::size_t kCandidateEventsPerSniff = 1000;
inline constexpr std::size_t kDrmEventsPerSniff = 100;

// A lock without data whose waiters are served in arrival order. Held by
// sniff_page, cancel_sniff and the timer, on blocking-pool threads.
class FifoLock {
public:
    void lock();
    void unlock();

private:
    std::mutex mutex_;
    std::condition_variable turn_;
    std::uint64_t next_ticket_ = 0;
    std::uint64_t serving_ = 0;
};

struct SnifferState {
    // The page icon, as last stored by sniff_report.
    void set_favicon(std::optional<std::string> icon);
    std::optional<std::string> current_favicon();

    std::uint64_t generation();
    // Adds 1 and answers the new value; the event budgets start again.
    std::uint64_t advance_generation();
    // Takes one candidate (or DRM) event from the budget of `generation`;
    // false when that is not the current generation or its budget is spent.
    bool take_candidate_event(std::uint64_t generation);
    bool take_drm_event(std::uint64_t generation);

    FifoLock sniff_lock;

private:
    std::mutex favicon_mutex_;
    std::optional<std::string> favicon_;
    std::mutex generation_mutex_;
    std::uint64_t generation_ = 0;
    std::size_t candidate_events_ = 0;
    std::size_t drm_events_ = 0;
};

// SNIFFER_INIT_SCRIPT with its placeholder replaced by `generation`.
std::string sniffer_script_for(std::uint64_t generation);

// The command bodies. sniff_page and cancel_sniff block on the sniff lock and on the host: run
// them on the blocking pool.
nlohmann::json sniff_done_payload(SnifferState& state);
std::expected<void, std::string> sniff_page(shell::App& app, const std::shared_ptr<SnifferState>& state, std::string_view url,
                                            std::uint64_t timeout_ms);
void cancel_sniff(shell::App& app, SnifferState& state);
std::expected<void, std::string> sniff_report(shell::App& app, SnifferState& state,
                                              const std::string& candidates_json,
                                              const std::optional<std::string>& favicon,
                                              std::uint64_t generation);
void sniff_report_drm(shell::App& app, SnifferState& state, std::uint64_t generation);

// The sniff's end on time: after max(timeout_ms, 1000) ms, when `generation`
// is still current, closes the view and sends "xt:sniff-done".
void start_sniff_session_timer(shell::App& app, std::shared_ptr<SnifferState> state, std::uint64_t timeout_ms,
                               std::uint64_t generation);

}  // namespace tolva::sniffer
