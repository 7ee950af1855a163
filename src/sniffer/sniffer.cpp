/*
 * Runs one page sniff at a time in a hidden view and turns what the page reports into events.
 * Starting or cancelling a sniff raises the generation under the sniff lock; the view's script
 * sends its number back with its reports, and a report or timer that arrives with an old number is
 * ignored. The generation and its event budgets share one mutex, and the icon has another. The
 * timer and a cancel both close the view and send the done event with the stored icon.
 */
#include "sniffer/sniffer.hpp"

#include "net/unicode_space.hpp"
#include "net/url.hpp"
#include "shell/app.hpp"

#include <boost/asio/steady_timer.hpp>

#include <algorithm>
#include <chrono>

namespace tolva::sniffer {

using json = nlohmann::json;

// ---- state -------------------------------------------------------------------

void FifoLock::lock() {
    // Each caller draws a number and sleeps until it is served: with ticket 0 holding the lock and
    // 1 and 2 waiting, unlock() sets serving_ to 1 and ticket 1 goes on. A holder that locks again
    // would wait for itself.
    std::unique_lock lock(mutex_);
    const std::uint64_t ticket = next_ticket_++;
    turn_.wait(lock, [&] { return serving_ == ticket; });
}

void FifoLock::unlock() {
    std::lock_guard lock(mutex_);
    ++serving_;
    // Waiters look for their own number, so all are woken; waking a single one could pick the
    // wrong waiter and leave the next in line asleep.
    turn_.notify_all();
}

void SnifferState::set_favicon(std::optional<std::string> icon) {
    std::lock_guard lock(favicon_mutex_);
    favicon_ = std::move(icon);
}

std::optional<std::string> SnifferState::current_favicon() {
    std::lock_guard lock(favicon_mutex_);
    return favicon_;
}

std::uint64_t SnifferState::generation() {
    std::lock_guard lock(generation_mutex_);
    return generation_;
}

std::uint64_t SnifferState::advance_generation() {
    // The number and the budgets change under one mutex, so a late report cannot draw on the new
    // sniff's budget.
    std::lock_guard lock(generation_mutex_);
    candidate_events_ = 0;
    drm_events_ = 0;
    return ++generation_;
}

bool SnifferState::take_candidate_event(std::uint64_t generation) {
    // Test and count are one locked step, so reports arriving together cannot pass the limit
    // between them.
    std::lock_guard lock(generation_mutex_);
    if (generation != generation_ || candidate_events_ >= kCandidateEventsPerSniff) return false;
    ++candidate_events_;
    return true;
}

bool SnifferState::take_drm_event(std::uint64_t generation) {
    std::lock_guard lock(generation_mutex_);
    if (generation != generation_ || drm_events_ >= kDrmEventsPerSniff) return false;
    ++drm_events_;
    return true;
}

// ---- the commands ----------------------------------------------------------------

std::string sniffer_script_for(std::uint64_t generation) {
    std::string text(SNIFFER_INIT_SCRIPT);
    constexpr std::string_view placeholder = "%%GENERATION%%";
    const std::string number = std::to_string(generation);
    // The search goes on behind the inserted number, so replaced text is not scanned again.
    for (auto at = text.find(placeholder); at != std::string::npos; at = text.find(placeholder, at + number.size()))
        text.replace(at, placeholder.size(), number);
    return text;
}

json sniff_done_payload(SnifferState& state) {
    auto icon = state.current_favicon();
    return json{{"favicon", icon ? json(*icon) : json(nullptr)}};
}

namespace {

// Also called when no view may be open, as before the first sniff, so an exception here must not
// end the caller's work.
void close_sniffer_window(shell::App& app) {
    try {
        app.host().close_hidden_view(kSnifferLabel);
    } catch (...) {
        // A failed close request is ignored.
    }
}

}  // namespace

std::expected<void, std::string> sniff_page(shell::App& app, const std::shared_ptr<SnifferState>& state,
                                            std::string_view url, std::uint64_t timeout_ms) {
    // The address is judged before the lock is taken, so a bad one leaves a running sniff
    // untouched.
    auto parsed = net::Url::parse(url);
    if (!parsed) return std::unexpected("OTHER:" + net::url_error_text(parsed.error()));
    if (parsed->scheme() != "http" && parsed->scheme() != "https")
        return std::unexpected(std::string("OTHER:url must be http or https"));

    std::unique_lock lock(state->sniff_lock);
    // The replaced sniff sends no done event: once the generation has moved on, its timer finds a
    // different number. The icon is cleared after that step, because before it a late report could
    // still store the old page's icon.
    close_sniffer_window(app);
    const std::uint64_t generation = state->advance_generation();
    state->set_favicon(std::nullopt);
    shell::HiddenViewSpec spec;
    spec.label = std::string(kSnifferLabel);
    spec.url = parsed->serialize();
    spec.width = 1;
    spec.height = 1;
    spec.init_script = sniffer_script_for(generation);
    auto opened = app.host().open_hidden_view(spec);
    // No timer is running at this point, so the returned error is the caller's sole sign that the
    // sniff is over.
    if (!opened) return std::unexpected("OTHER:" + opened.error());
    // The lock covers the change of views and not the sniff's whole run; cancel and the timer need
    // it to end the sniff.
    lock.unlock();
    start_sniff_session_timer(app, state, timeout_ms, generation);
    return {};
}

void cancel_sniff(shell::App& app, SnifferState& state) {
    std::lock_guard lock(state.sniff_lock);
    // Makes the pending timer stale, so it does not send a second done event. The icon is kept and
    // goes out with this one.
    state.advance_generation();
    close_sniffer_window(app);
    app.emit("xt:sniff-done", sniff_done_payload(state));
}

void start_sniff_session_timer(shell::App& app, std::shared_ptr<SnifferState> state, std::uint64_t timeout_ms,
                               std::uint64_t generation) {
    // A timeout of 200 ms, for example, becomes 1000 ms.
    const auto wait = std::chrono::milliseconds(std::max(timeout_ms, kShortestSniffMs));
    auto timer = std::make_shared<boost::asio::steady_timer>(app.runtime().io());
    // A wait beyond what the clock holds is a wait that never ends.
    timer->expires_at(wait > std::chrono::hours(24 * 365 * 100) ? boost::asio::steady_timer::time_point::max()
                                                                 : std::chrono::steady_clock::now() + wait);
    // The handler holds the timer itself, since destroying it would cancel the wait. app is held
    // by reference and must outlive the wait.
    timer->async_wait([&app, timer, state = std::move(state), generation](const boost::system::error_code& ec) {
        if (ec) return;
        // Waiting for the sniff lock can block, which must not happen on the io thread.
        app.runtime().spawn_blocking([&app, state, generation] {
            std::lock_guard lock(state->sniff_lock);
            // Tested under the lock: while this waited its turn another sniff may have begun, and
            // the view now open would be that one's.
            if (state->generation() != generation) return;
            close_sniffer_window(app);
            app.emit("xt:sniff-done", sniff_done_payload(*state));
        });
    });
}

std::expected<void, std::string> sniff_report(shell::App& app, SnifferState& state,
                                              const std::string& candidates_json,
                                              const std::optional<std::string>& favicon,
                                              std::uint64_t generation) {
    // A stale report counts as success, and its payload is not looked at.
    if (generation != state.generation()) return {};
    if (candidates_json.size() > kCandidatesJsonLimit)
        return std::unexpected(std::string("OTHER:candidates payload too large"));
    // The icon is handled before the list is parsed, so it is kept even when the list turns out
    // malformed. An empty or overlong icon is dropped without an error.
    if (favicon) {
        std::string icon = net::trim_unicode_space(*favicon);
        if (!icon.empty() && icon.size() <= kFieldLimit) {
            // Tested again so that a report racing a new sniff cannot give it an old icon.
            if (generation == state.generation()) state.set_favicon(std::move(icon));
        }
    }
    auto entries = read_sniffed_candidates(candidates_json, kEntriesPerReport);
    if (!entries) return std::unexpected("OTHER:" + entries.error());
    const auto too_long = [](const std::optional<std::string>& v) { return v && v->size() > kFieldLimit; };
    for (const auto& entry : *entries) {
        // An unusable entry is passed over without using up budget. Trimming serves the test
        // alone: the url is sent as it came.
        if (entry.url.size() > kFieldLimit || net::trim_unicode_space(entry.url).empty()) continue;
        if (too_long(entry.user_agent) || too_long(entry.referer)) continue;
        // False means the budget is spent or another sniff has begun; the remaining entries would
        // fare the same, so the loop ends and the call still succeeds.
        if (!state.take_candidate_event(generation)) break;
        app.emit("xt:sniff-candidate",
                 json{{"url", entry.url},
                      {"userAgent", entry.user_agent ? json(*entry.user_agent) : json(nullptr)},
                      {"referer", entry.referer ? json(*entry.referer) : json(nullptr)}});
    }
    return {};
}

void sniff_report_drm(shell::App& app, SnifferState& state, std::uint64_t generation) {
    if (state.take_drm_event(generation)) app.emit("xt:sniff-drm", nullptr);
}

}  // namespace tolva::sniffer
