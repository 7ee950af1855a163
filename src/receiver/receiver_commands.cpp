/*
 * Implements the receiver's commands: starting and stopping its server, naming it, pairing codes,
 * revoking devices and discovering other receivers. Quick commands return their result directly,
 * while those that touch the disk or network move to the runtime's blocking pool and answer
 * through a responder. They meet in one ReceiverState, whose shared data is split over several
 * mutexes, each held just long enough to copy or swap a value. The server slot decides whether a
 * receiver runs: a start fills it, a stop empties it, and the address watcher looks at the running
 * port on each round. Errors raised in the blocking work are caught there and sent as "OTHER:"
 * replies.
 */
#include "receiver/receiver_commands.hpp"

#include "receiver/receiver_addresses.hpp"
#include "receiver/receiver_discovery.hpp"
#include "net/utf8.hpp"
#include "receiver/receiver_logs.hpp"
#include "receiver/receiver_mdns.hpp"
#include "receiver/receiver_server.hpp"
#include "receiver/receiver_store.hpp"
#include "receiver/receiver_text.hpp"
#include "shell/app.hpp"
#include "shell/command_body.hpp"
#include "shell/event_sinks.hpp"
#include "shell/lib.hpp"
#include "shell/logging.hpp"
#include "shell/store_paths.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <future>

namespace tolva::receiver {
namespace {

using json = nlohmann::json;
using shell::StateId;

std::shared_ptr<ReceiverState> state_of(const shell::CommandArgs& args) {
    return args.state<ReceiverState>(StateId::receiver);
}

// The running flag and the port come from a single reading of the port, so the two cannot
// contradict each other; a stopped receiver is reported with port 0.
json current_status(ReceiverState& state) {
    const auto port = running_port(state);
    return build_receiver_status(*state.shared, port.has_value(), port.value_or(0));
}

// Reading the status also renews an expired pairing code, so no timer is needed for it here. A
// stopped receiver returns before that step and gets no new code.
shell::CommandResult receiver_status(shell::CommandArgs& args) {
    auto state = state_of(args);
    const auto port = running_port(*state);
    if (!port) return build_receiver_status(*state->shared, false, 0);
    auto& shared = *state->shared;
    bool replaced = false;
    {
        std::lock_guard lock(shared.pairing_mutex);
        const auto now = shared.now();
        // Only the code is replaced: a lock-out lives in the throttle and outlasts it.
        if (shared.pairing && now >= shared.pairing->expires_at) {
            shared.pairing = fresh_pairing(now);
            replaced = true;
        }
    }
    json status = build_receiver_status(shared, true, *port);
    // The event goes out only when the code changed, so plain status queries do not cause further
    // events.
    if (replaced) shell::ReceiverEvents(args.app()).status(status);
    return status;
}

shell::CommandResult receiver_set_name(shell::CommandArgs& args) {
    auto state = state_of(args);
    const std::string fallback = default_receiver_name();
    const std::string trimmed = trim_space(args.get<std::string>("name"));
    // A name that is blank after trimming falls back to the default one; any other is cut to 64
    // code points rather than bytes, so no multi-byte character is split.
    const std::string name = trimmed.empty() ? fallback : first_code_points(trimmed, 64);
    {
        std::lock_guard lock(state->shared->name_mutex);
        state->shared->name = name;
    }
    // The name is stored before this call and before the status is built, and its lock is already
    // released, so the announcement does not hold up readers of the name.
    readvertise_receiver(*state, name);
    json status = current_status(*state);
    shell::ReceiverEvents(args.app()).status(status);
    return status;
}

shell::CommandResult receiver_regenerate_code(shell::CommandArgs& args) {
    auto state = state_of(args);
    auto fresh = fresh_pairing(state->shared->now());
    {
        std::lock_guard lock(state->shared->pairing_mutex);
        state->shared->pairing = std::move(fresh);
        // A code the user asks for on the receiver lifts the running lock-outs (only the receiver's own
        // page can ask); the count of earlier locks stays, so renewed guessing is locked longer.
        auto& throttle = state->shared->pairing_throttle;
        // Failures and lock times are cleared both in the overall entry and in each peer's entry.
        // Clearing just one side would leave the other still refusing attempts. The entries
        // themselves must stay, since they carry the count of earlier locks.
        throttle.all.failures = 0;
        throttle.all.locked_until.reset();
        for (auto& entry : throttle.peers) {
            entry.second.failures = 0;
            entry.second.locked_until.reset();
        }
    }
    json status = current_status(*state);
    shell::ReceiverEvents(args.app()).status(status);
    return status;
}

shell::CommandResult device_hostname(shell::CommandArgs&) {
    // A host name that cannot be cleaned into a usable one is answered as an empty string, not as
    // an error.
    return clean_host_name(read_host_name()).value_or("");
}

shell::CommandResult receiver_report_state(shell::CommandArgs& args) {
    auto state = state_of(args);
    // The payload is already a PlaybackReport here: read_report_arg converts the JSON when the
    // argument is read, as set up in bind_receiver_commands.
    if (auto ok = accept_playback_report(*state->shared, args.get<PlaybackReport>("payload")); !ok)
        return std::unexpected(ok.error());
    return json();
}

shell::CommandResult receiver_log_lines_body(shell::CommandArgs& args) {
    receiver_log_lines(*state_of(args)->shared, args.get<std::vector<std::string>>("lines"));
    return json();
}

// Reads the store into the shared data unless a start already did.
void load_store_once(ReceiverState& state, const std::filesystem::path& folder, KeySeal& seal) {
    {
        std::lock_guard lock(state.shared->devices_mutex);
        if (state.shared->store_loaded) return;
    }
    // Disk work runs without the devices lock, so other users of the list are not blocked by it.
    auto devices = load_receiver_store(folder, seal);
    std::string id = ensure_receiver_id(folder, seal);
    {
        std::lock_guard lock(state.shared->devices_mutex);
        // The second check is needed because the lock was free during the load. If a start or
        // another revocation filled the list meanwhile, that list may already have changed, and
        // overwriting it with this older copy would bring removed devices back.
        if (state.shared->store_loaded) return;
        state.shared->devices = std::move(devices);
        state.shared->store_loaded = true;
    }
    std::lock_guard lock(state.shared->id_mutex);
    state.shared->id = std::move(id);
}

// Removes a paired device from memory and from the store, then sends the new status. The key is
// read from the arguments while the task is being created, because the arguments are not carried
// into the blocking pool.
void receiver_revoke_device(shell::CommandArgs&& args, shell::Responder reply) {
    auto state = state_of(args);
    auto folder = shell::app_data_dir();
    if (!folder) return reply(std::unexpected("OTHER:" + folder.error()));
    shell::App& app = args.app();
    auto secrets = app.states().try_get<shell::SecretStore>();
    app.runtime().spawn_blocking([&app, state, secrets, folder = *folder, key = args.get<std::string>("key"),
                                  reply]() {
        try {
            KeySeal seal(secrets.get());
            // A revocation before the first start works on the stored list, never on the empty one.
            load_store_once(*state, folder, seal);
            std::string id;
            {
                std::lock_guard lock(state->shared->id_mutex);
                id = state->shared->id;
            }
            // Held from the removal until the file is written, so that saves happen in the same
            // order as changes. Otherwise, of two revocations at once, the one with the older
            // snapshot could write last and put the other's device back into the file. The
            // server's router context receives this same mutex.
            std::lock_guard save(*state->store_save_mutex);
            std::vector<PairedDevice> remaining;
            {
                // The devices lock covers only the removal and the copy; the slow write below
                // works on the copy.
                std::lock_guard lock(state->shared->devices_mutex);
                remove_paired_device(state->shared->devices, key);
                remaining = state->shared->devices;
            }
            if (auto ok = save_receiver_store(folder, id, remaining, seal); !ok)
                return reply(std::unexpected("OTHER:" + ok.error().text));
            shell::ReceiverEvents(app).status(current_status(*state));
            reply(json());
        } catch (const std::exception& e) {
            reply(std::unexpected(std::string("OTHER:") + e.what()));
        }
    });
}


// ---- server lifecycle ----------------------------------------------------------

constexpr auto kAddressCheck = std::chrono::seconds(15);

std::string join(const std::vector<std::string>& v, std::string_view sep) {
    std::string out;
    for (std::size_t i = 0; i < v.size(); ++i) {
        if (i) out += sep;
        out += v[i];
    }
    return out;
}

// Checks the addresses every 15 seconds and announces the receiver again when they differ. The
// loop has no exit of its own, and the shared pointer keeps the state alive for as long as the
// coroutine exists.
boost::asio::awaitable<void> watch_receiver_addresses(shell::App& app, std::shared_ptr<ReceiverState> state) {
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
    for (;;) {
        timer.expires_after(kAddressCheck);
        // as_tuple delivers a timer error as a value instead of an exception, which would end the
        // coroutine.
        co_await timer.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
        const auto port = running_port(*state);
        // A stopped receiver only skips the round, so the same watcher serves the next start.
        if (!port) continue;
        auto now = local_receiver_addresses();
        {
            std::lock_guard lock(state->shared->addresses_mutex);
            // The lists are compared in order, so a new best address counts as a change even when
            // the set of addresses is the same.
            if (now == state->shared->addresses) continue;
            state->shared->addresses = now;
        }
        shell::logger("app_lib::receiver")
            ->info("[receiver] addresses changed, re-advertising on: {}", join(now, ", "));
        std::string name;
        {
            std::lock_guard lock(state->shared->name_mutex);
            name = state->shared->name;
        }
        readvertise_receiver(*state, name);
        shell::ReceiverEvents(app).status(build_receiver_status(*state->shared, true, *port));
    }
}

void start_address_watcher(shell::App& app, std::shared_ptr<ReceiverState> state) {
    // The exchange lets exactly one caller through, even when two starts arrive together. The flag
    // stays set after a stop because the loop keeps running.
    if (state->shared->watcher_started.exchange(true)) return;
    boost::asio::co_spawn(app.runtime().io(), watch_receiver_addresses(app, std::move(state)),
                          boost::asio::detached);
}

// Announces the running server under the current name. The server lock is held
// meanwhile, so a stop running at the same time withdraws the announcement
// after it instead of leaving it behind.
void announce_running(ReceiverState& state) {
    std::string name;
    {
        // The name is copied and its lock released before the server lock is taken, so the two are
        // never held together here.
        std::lock_guard lock(state.shared->name_mutex);
        name = state.shared->name;
    }
    std::lock_guard server(state.server_mutex);
    // The slot is checked again because a stop may have emptied it since the server was placed;
    // then nothing is announced.
    if (state.server) advertise_receiver(state, name, state.server->port);
}

// Prepares the shared data first and opens the port last, so the server's first request already
// finds devices, id, name and pairing code in place. The server is then put into the slot,
// announced and watched. The reply carries the status at the end of all this.
void receiver_start(shell::CommandArgs&& args, shell::Responder reply) {
    auto state = state_of(args);
    shell::App& app = args.app();
    auto folder = shell::app_data_dir();
    if (!folder) return reply(std::unexpected("OTHER:" + folder.error()));
    auto logs = app.host().log_dir();
    // A log folder that cannot be determined becomes an empty path and does not stop the start.
    const std::filesystem::path log_dir = logs ? *logs : std::filesystem::path();
    const std::string given = args.opt<std::string>("name").value_or("");
    auto secrets = app.states().try_get<shell::SecretStore>();
    app.runtime().spawn_blocking([&app, state, folder = *folder, log_dir, given, secrets, reply]() {
        try {
            // Starting a running receiver is not an error: the current status is returned, and the
            // name given with this call is ignored.
            if (running_port(*state)) return reply(current_status(*state));
            auto& shared = *state->shared;
            KeySeal seal(secrets.get());
            // Unlike load_store_once, a start always reads the store again and replaces the list
            // in memory.
            auto devices = load_receiver_store(folder, seal);
            {
                std::lock_guard lock(shared.devices_mutex);
                shared.devices = std::move(devices);
                shared.store_loaded = true;
            }
            std::string id = ensure_receiver_id(folder, seal);
            {
                std::lock_guard lock(shared.id_mutex);
                shared.id = std::move(id);
            }
            const std::string trimmed = trim_space(given);
            {
                std::lock_guard lock(shared.name_mutex);
                shared.name = trimmed.empty() ? default_receiver_name() : trimmed;
            }
            auto pairing = fresh_pairing(shared.now());
            {
                std::lock_guard lock(shared.pairing_mutex);
                shared.pairing = std::move(pairing);
                // A start forgets the whole throttle, including the count of earlier locks that
                // receiver_regenerate_code keeps. The base lock time must be set after this reset,
                // which would otherwise overwrite it.
                shared.pairing_throttle = PairingThrottle{};
                shared.pairing_throttle.lock_base = ReceiverTimings::from_environment().lock_base;
            }
            auto addresses = local_receiver_addresses();
            {
                std::lock_guard lock(shared.addresses_mutex);
                shared.addresses = std::move(addresses);
            }
            // Checked again because another start may have finished during the disk work above.
            // This avoids most needless binds; the check under the server lock below settles the
            // rest.
            if (!running_port(*state)) {
                auto server = ReceiverServer::bind(app.runtime().io());
                if (!server) return reply(std::unexpected("OTHER:failed to start receiver server: " + server.error()));
                auto signal = std::make_shared<ShutdownSignal>();
                // The context and the handle placed in the slot share one shutdown signal, which
                // is how a stop that holds only the handle reaches the running server.
                auto context = std::make_shared<ReceiverRouterContext>(ReceiverRouterContext{
                    folder, log_dir, state->shared, shell::ReceiverEvents(app), signal, (*server)->port(),
                    &app.runtime().blocking(), secrets, state->store_save_mutex});
                (*server)->start(context);
                bool placed = false;
                {
                    std::lock_guard lock(state->server_mutex);
                    // Testing and filling the slot under one lock lets only one of several
                    // simultaneous starts keep its server.
                    if (!state->server) {
                        state->server = ReceiverServerHandle{signal, (*server)->port(), *server};
                        placed = true;
                    }
                }
                // Another start filled the slot meanwhile: this server stops at once.
                if (!placed) signal->raise();
                else announce_running(*state);
            }
            // A stop may have come in between, so the port is read once more before the watcher is
            // started.
            if (running_port(*state)) start_address_watcher(app, state);
            reply(current_status(*state));
        } catch (const std::exception& e) {
            reply(std::unexpected(std::string("OTHER:") + e.what()));
        }
    });
}

void finish_receiver_stop(shell::App& app, ReceiverState& state, const shell::Responder& reply);

// Takes the server out of the slot, signals it and finishes once it has closed. Stopping when
// nothing runs still goes through the clean-up and succeeds.
void receiver_stop(shell::CommandArgs&& args, shell::Responder reply) {
    auto state = state_of(args);
    std::optional<ReceiverServerHandle> handle;
    {
        std::lock_guard lock(state->server_mutex);
        // Emptying the slot in the same step as taking the handle means that of two stops at once
        // only one gets the server; the other finds no handle and goes straight to the clean-up.
        handle = std::exchange(state->server, std::nullopt);
    }
    shell::App& app = args.app();
    // "Stopped" is reported, and a new start may bind, only once the port is closed.
    auto finish = [state, &app, reply] {
        // Whichever thread calls finish, the clean-up itself runs on the blocking pool. The
        // captured state pointer keeps the data alive until then.
        app.runtime().spawn_blocking([state, &app, reply] { finish_receiver_stop(app, *state, reply); });
    };
    if (handle) {
        handle->shutdown->raise();
        if (handle->server) {
            handle->server->when_closed(finish);
            return;
        }
    }
    finish();
}

// Withdraws the announcement before clearing anything, so that others stop being pointed at a
// closed port first. Pairing code, playback report and addresses belong to one run and are
// cleared; devices, id and name stay in memory. The status event is sent before the reply.
void finish_receiver_stop(shell::App& app, ReceiverState& state, const shell::Responder& reply) {
    unadvertise_receiver(state);
    auto& shared = *state.shared;
    {
        std::lock_guard lock(shared.pairing_mutex);
        shared.pairing.reset();
    }
    {
        std::lock_guard lock(shared.playback_mutex);
        shared.playback = PlaybackReport{};
    }
    {
        std::lock_guard lock(shared.addresses_mutex);
        shared.addresses.clear();
    }
    shell::ReceiverEvents(app).status(build_receiver_status(shared, false, 0));
    reply(json());
}

// ---- discovery -------------------------------------------------------------------

std::mutex& last_sweep_mutex() {
    // A function-local static is created on first use, and that creation is thread-safe, so all
    // discoveries share one mutex.
    static std::mutex m;
    return m;
}
// None until the first sweep. Read and write it only while holding last_sweep_mutex.
std::optional<Clock::time_point>& last_sweep_at() {
    static std::optional<Clock::time_point> at;
    return at;
}

// Looks for receivers in up to three ways: an mDNS browse, a probe of the known hosts at the same
// time, and a LAN sweep only when those two yield nothing. Sightings from browse and probe are
// merged into one list before that decision.
void receiver_discover(shell::CommandArgs&& args, shell::Responder reply) {
    const auto timeout = args.opt<std::uint64_t>("timeoutMs");
    // The browse time is kept between 500 and 10000 ms: 200 becomes 500, 60000 becomes 10000, and
    // no value means 3000.
    const std::uint64_t browse = timeout ? std::clamp<std::uint64_t>(*timeout, 500, 10000) : 3000;
    auto known = parse_known_hosts(args.opt<std::vector<std::string>>("knownHosts").value_or(std::vector<std::string>{}), 8);
    const bool force = args.opt<bool>("forceSweep").value_or(false);
    args.app().runtime().spawn_blocking([browse, known = std::move(known), force, reply]() {
        try {
            auto log = shell::logger("app_lib::receiver");
            log->info("[receiver] discover browsing {}, timeout={}ms", kServiceType, browse);
            const auto deadline = Clock::now() + std::chrono::milliseconds(browse);
            // The known hosts are probed while the browse runs.
            auto known_task = std::async(std::launch::async, [known] { return probe_known_hosts(known); });
            std::vector<ReceiverSighting> sightings;
            auto browser = MdnsBrowse::start();
            // Only an error with this prefix ends the command; any other start failure continues
            // without mDNS. The probe is waited for first, so no work of this call is left running
            // when the reply goes out.
            if (!browser && browser.error().starts_with("mdns browse failed")) {
                known_task.wait();
                return reply(std::unexpected("OTHER:" + browser.error()));
            }
            if (!browser) {
                // No mDNS daemon here: the known hosts and the sweep still find receivers.
                log->warn("[receiver] discover: {}; using known hosts and the LAN sweep", browser.error());
            } else {
                // All rounds share one fixed deadline, so many answers do not lengthen the browse.
                // The loop ends when next gives no result.
                while (auto found = (*browser)->next(deadline)) {
                    ReceiverSighting s;
                    s.name = instance_name_from_fullname(found->full_name);
                    s.addresses = found->addresses;
                    // The id is taken only when the TXT entry has a value that is neither empty
                    // nor invalid UTF-8; otherwise the sighting is kept without one.
                    if (auto id = found->txt.find("id"); id != found->txt.end() && id->second &&
                                                         !id->second->empty() && net::valid_utf8(*id->second))
                        s.id = *id->second;
                    s.port = found->port;
                    // Repeated addresses are dropped for the log line only; the sighting keeps its
                    // full list.
                    std::vector<std::string> distinct;
                    for (const auto& a : s.addresses)
                        if (std::find(distinct.begin(), distinct.end(), a.text()) == distinct.end())
                            distinct.push_back(a.text());
                    log->info("[receiver] discover resolved {} port={} host={} addrs=[{}]", s.name, s.port,
                              found->host_name, join(distinct, ", "));
                    sightings.push_back(std::move(s));
                }
                browser->reset();
            }
            std::vector<ReceiverSighting> hits;
            try {
                // get waits for the probe to finish and rethrows its exception, so a failure there
                // costs only the known-host hits and not what the browse found.
                hits = known_task.get();
            } catch (const std::exception&) {
                // A failed batch found nothing.
            }
            for (auto& s : hits) {
                // front() requires at least one address in each hit.
                log->info("[receiver] discover known-host hit {} at {}", s.name, s.addresses.front().text());
                sightings.push_back(std::move(s));
            }
            const auto interfaces = list_interfaces();
            json merged = merge_receiver_sightings(sightings, interfaces);
            if (merged.empty()) {
                bool allowed = false;
                std::int64_t elapsed = 0;
                {
                    std::lock_guard lock(last_sweep_mutex());
                    const auto now = Clock::now();
                    auto& last = last_sweep_at();
                    if (last) elapsed = std::chrono::duration_cast<std::chrono::seconds>(now - *last).count();
                    // The seconds are cut down to whole ones: a sweep 59.9 s ago counts as 59 and
                    // is skipped, while 60 passes. The first sweep and a forced one pass
                    // regardless.
                    if (force || !last || elapsed >= 60) {
                        // The time is noted before the sweep begins, so a second discovery running
                        // alongside skips its own. A forced sweep restarts the interval too.
                        last = now;
                        allowed = true;
                    }
                }
                if (allowed) {
                    merged = sweep_lan(interfaces);
                } else {
                    log->info("[receiver] discover sweep skipped: last sweep was {}s ago, minimum interval is {}s",
                              elapsed, 60);
                }
            }
            // The entries are read through const references, and nlohmann's const operator[] does
            // not create missing keys, so each entry must have name, host, port and hosts.
            for (const auto& e : merged) {
                std::string hosts;
                for (const auto& h : e["hosts"]) hosts += (hosts.empty() ? "" : ", ") + h.get<std::string>();
                log->info("[receiver] discover kept {} at {}:{} hosts=[{}]", e["name"].get<std::string>(),
                          e["host"].get<std::string>(), e["port"].get<int>(), hosts);
            }
            log->info("[receiver] discover complete, found={}", merged.size());
            reply(std::move(merged));
        } catch (const std::exception& e) {
            reply(std::unexpected(std::string("OTHER:") + e.what()));
        }
    });
}

// No firewall of this platform is managed by the program: the state cannot be
// read, so both commands answer "unknown" and change nothing.
void receiver_firewall_status(shell::CommandArgs&&, shell::Responder reply) { reply(json("unknown")); }
void receiver_firewall_allow(shell::CommandArgs&&, shell::Responder reply) { reply(json("unknown")); }

// Converts the JSON payload before the command body runs; a bad report fails here with its reason.
// The any must hold exactly a PlaybackReport, the type receiver_report_state asks for.
std::expected<std::any, std::string> read_report_arg(const json& v) {
    auto r = read_playback_report(v);
    if (!r) return std::unexpected(r.error());
    return std::any(std::move(*r));
}

}  // namespace

// The short form of a stop: it signals the server without waiting for its port to close, sends no
// status event and leaves the shared data as it is. With no server running it still withdraws the
// announcement.
void shutdown_receiver(ReceiverState& state) {
    std::optional<ReceiverServerHandle> handle;
    {
        std::lock_guard lock(state.server_mutex);
        handle = std::exchange(state.server, std::nullopt);
    }
    if (handle && handle->shutdown) handle->shutdown->raise();
    unadvertise_receiver(state);
    shell::logger("app_lib::receiver")
        ->info("[receiver] shutdown: {}", handle ? "server stopped" : "no server running");
}

// Registers how the state is made and, as the last argument, how it is shut down, so ending the
// state also stops a running server.
void add_receiver_state(shell::AppAssembly& a) {
    a.add_state<ReceiverState>(
        StateId::receiver, [](shell::App&) { return std::make_shared<ReceiverState>(); },
        [](ReceiverState& s) { shutdown_receiver(s); });
}

// Bodies bound with bind return their result; those bound with bind_async receive a responder and
// may answer later from another thread. The names are what callers use, so changing one breaks
// them.
void bind_receiver_commands(shell::App& app) {
    auto& bodies = app.bodies();
    bodies.bind("receiver_status", receiver_status);
    bodies.bind("receiver_set_name", receiver_set_name);
    bodies.bind("receiver_regenerate_code", receiver_regenerate_code);
    bodies.bind("device_hostname", device_hostname);
    bodies.bind("receiver_report_state", receiver_report_state, {{"payload", read_report_arg}});
    bodies.bind("receiver_log_lines", receiver_log_lines_body);
    bodies.bind_async("receiver_revoke_device", receiver_revoke_device);
    bodies.bind_async("receiver_start", receiver_start);
    bodies.bind_async("receiver_stop", receiver_stop);
    bodies.bind_async("receiver_discover", receiver_discover);
    bodies.bind_async("receiver_firewall_status", receiver_firewall_status);
    bodies.bind_async("receiver_firewall_allow", receiver_firewall_allow);
}

}  // namespace tolva::receiver
