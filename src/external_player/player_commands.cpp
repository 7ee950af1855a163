/*
 * Carries out the page's commands to find, start and stop an external player. A launch passes its
 * checks in a fixed order: path and list, whether the program is known, then the arguments, judged
 * by the kind that the program check settled. After that it is either a plain start or a reusable
 * one, which records its process in a slot of ExternalPlayerState. Later launches and the stop
 * command read that slot to reach the running player. Starting a player and talking to it happen
 * on the blocking pool.
 */
#include "external_player/player_commands.hpp"

#include "external_player/allowed_args.hpp"
#include "external_player/command_lines.hpp"
#include "external_player/discovery.hpp"
#include "external_player/mpv_ipc.hpp"
#include "external_player/player_process.hpp"
#include "external_player/player_state.hpp"
#include "shell/app.hpp"
#include "shell/blocking_task.hpp"
#include "shell/chosen_programs.hpp"
#include "shell/command_body.hpp"
#include "shell/json_reader.hpp"
#include "shell/lib.hpp"
#include "shell/logging.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <exception>
#include <memory>
#include <thread>

namespace tolva::external_player {
namespace {

using json = nlohmann::json;
using shell::StateId;

// What the page asks a launch to reuse; without one: empty kind, disabled.
struct ReuseConfig {
    std::string kind;
    bool enabled = false;
    // The address handed to a running mpv. VLC takes its stream from the argument list instead,
    // yet an empty url turns reuse off for both.
    std::string url;
};

// Accepts an object, or an array in the order kind, enabled, url. In both forms url may be left
// out and stays empty: ["mpv", true] is read without an error, but the launch then becomes a plain
// start.
std::expected<std::any, std::string> read_reuse_config(const json& v) {
    ReuseConfig c;
    if (v.is_object()) {
        const auto kind = v.find("kind");
        if (kind == v.end()) return std::unexpected(shell::missing_field("kind"));
        auto k = shell::read_text(*kind);
        if (!k) return std::unexpected(k.error());
        const auto enabled = v.find("enabled");
        if (enabled == v.end()) return std::unexpected(shell::missing_field("enabled"));
        auto e = shell::read_bool(*enabled);
        if (!e) return std::unexpected(e.error());
        c.kind = std::move(*k);
        c.enabled = *e;
        if (const auto url = v.find("url"); url != v.end()) {
            auto u = shell::read_text(*url);
            if (!u) return std::unexpected(u.error());
            c.url = std::move(*u);
        }
        return c;
    }
    if (v.is_array()) {
        if (v.size() < 2)
            return std::unexpected("invalid length " + std::to_string(v.size()) +
                                   ", expected struct ReuseConfig with 3 elements");
        if (v.size() > 3)
            return std::unexpected("invalid length " + std::to_string(v.size()) +
                                   ", expected fewer elements in array");
        auto k = shell::read_text(v[0]);
        if (!k) return std::unexpected(k.error());
        auto e = shell::read_bool(v[1]);
        if (!e) return std::unexpected(e.error());
        c.kind = std::move(*k);
        c.enabled = *e;
        if (v.size() == 3) {
            auto u = shell::read_text(v[2]);
            if (!u) return std::unexpected(u.error());
            c.url = std::move(*u);
        }
        return c;
    }
    return std::unexpected(shell::invalid_type(v, "struct ReuseConfig"));
}

json launch_result(Pid pid, bool reused) { return json{{"pid", pid}, {"reused", reused}}; }

void warn(const std::string& message) { shell::logger("app_lib::external_player")->warn("{}", message); }

using LaunchResult = std::expected<json, std::string>;

// How long a reuse waits for a player it started moments ago to open its
// control socket, so a second launch right after the first hands its stream
// over instead of starting a second mpv.
constexpr auto kSocketWait = std::chrono::seconds(3);

// Waits while the slot's player runs and its socket does not exist yet.
void await_socket(const ReuseSlot& slot) {
    // A steady clock keeps the limit at three seconds even if the system time is changed during
    // the wait.
    const auto deadline = std::chrono::steady_clock::now() + kSocketWait;
    struct stat st {};
    // Only ENOENT is worth waiting on. When no private folder could be made, the socket path lies
    // under /dev/null and lstat fails with ENOTDIR, so the loop ends at once and the launch goes
    // on to its fallback.
    while (::lstat(slot.pipe_name.c_str(), &st) != 0 && errno == ENOENT && process_alive(slot.pid) &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
}

// Hands the URL to the mpv in the slot, or starts a new one when there is no slot, its process is
// gone or the request fails. The caller holds the kind lock, so no other reusable mpv launch can
// act between reading the slot and filling it.
LaunchResult launch_mpv(shell::App& app, ExternalPlayerState& state, const std::string& path,
                        const std::vector<std::string>& args, const std::string& url) {
    if (auto slot = state.get_slot("mpv")) {
        if (!process_alive(slot->pid)) {
            state.drop_slot("mpv");
        } else {
            await_socket(*slot);
            // The running mpv never sees the new argument list. Only the user agent and the
            // referrer are taken from it and sent along with the stream; other options in the list
            // have no effect on a reuse.
            auto sent = mpv_load_url(slot->pipe_name, url, arg_value_after(args, "--user-agent="),
                                     arg_value_after(args, "--referrer="));
            if (sent) {
                state.start_exit_watch(app, "mpv", slot->pid);
                return launch_result(slot->pid, true);
            }
            warn("[external-player] mpv reuse send failed: " + sent.error());
            // Forgetting the slot lets the code below start a fresh mpv, so a failed handover does
            // not fail the launch.
            state.drop_slot("mpv");
        }
    }
    // The name is new for each start, so a socket file left by an earlier mpv is not in the way.
    const std::string pipe = mpv_pipe_name();
    auto pid = spawn_player(path, mpv_reuse_args(args, pipe));
    if (!pid) return std::unexpected(pid.error());
    state.put_slot("mpv", ReuseSlot{pipe, *pid});
    state.start_exit_watch(app, "mpv", *pid);
    return launch_result(*pid, false);
}

// Unlike mpv, VLC does the handover itself: with "--one-instance" a second process passes its
// stream to the running one and exits. A process is therefore spawned in either case, and the slot
// only decides which pid is answered.
LaunchResult launch_vlc(shell::App& app, ExternalPlayerState& state, const std::string& path,
                        const std::vector<std::string>& args) {
    std::optional<Pid> running;
    if (auto slot = state.get_slot("vlc")) {
        if (process_alive(slot->pid))
            running = slot->pid;
        else
            state.take_slot("vlc");
    }
    auto pid = spawn_player(path, vlc_reuse_args(args));
    if (!pid) return std::unexpected(pid.error());
    // The new process only delivers the stream and ends, so the page gets the pid of the VLC that
    // keeps playing, and the slot stays as it is.
    if (running) {
        state.start_exit_watch(app, "vlc", *running);
        return launch_result(*running, true);
    }
    state.put_slot("vlc", ReuseSlot{"", *pid});
    state.start_exit_watch(app, "vlc", *pid);
    return launch_result(*pid, false);
}

// A page names the player to start, but only a player found on this machine
// or one the user picked in the open dialog is started: any other existing
// file is refused before it runs. A missing file goes on to its own
// "not found" answer. The answer also tells which player it is: a found one
// by the list it was found in, a picked one by its file name, or else the
// kind the page names.
struct KnownPlayer {
    // Stays empty when neither the file nor the page tells the kind; refuse_launch_args then lets
    // no option through.
    std::optional<PlayerKind> kind;
};

// A path may stand for several files, and each of them must be known: a single unknown one refuses
// the request. The page's kind is only the starting value, so a page that says "vlc" for a
// detected mpv still has its arguments judged by mpv's list.
std::expected<KnownPlayer, std::string> known_player(const std::string& path, bool searches_path,
                                                     std::string_view page_kind) {
    const auto files = shell::files_started_by(path, searches_path);
    KnownPlayer known{player_kind_named(page_kind)};
    if (files.empty()) return known;
    const DiscoveredPlayers found = find_player_candidates();
    std::optional<PlayerKind> found_kind, named_kind;
    auto is_known = [&](const std::string& file) {
        for (const auto& [list, kind] :
             {std::pair{&found.mpv, PlayerKind::mpv}, std::pair{&found.vlc, PlayerKind::vlc}})
            for (const auto& p : *list)
                if (shell::same_program(p, file)) {
                    found_kind = kind;
                    return true;
                }
        if (!shell::is_chosen_program(file)) return false;
        named_kind = player_kind_of_file(file);
        return true;
    };
    // is_known also notes the kind as it goes, so the kind can be settled only after this loop.
    for (const auto& f : files)
        if (!is_known(f)) {
            warn("[external-player] refused a player that was neither found nor picked in settings");
            return std::unexpected("PERMISSION:player path is neither a detected player nor one picked in settings: " +
                                   path);
        }
    // A picked file called "player" names neither kind, so both values are empty and the page's
    // own word stands.
    if (found_kind)
        known.kind = found_kind;
    else if (named_kind)
        known.kind = named_kind;
    return known;
}

// Logs a refused argument list and hands the refusal on.
std::optional<std::string> refuse_args(const std::optional<std::string>& refused) {
    // Logs what follows the first colon: "PERMISSION:x" is logged as "x". Without a colon, npos +
    // 1 wraps to 0 and the whole text is logged.
    if (refused) warn("[external-player] refused a launch: " + refused->substr(refused->find(':') + 1));
    return refused;
}

// Work on the blocking pool: an escaped exception answers "OTHER:join: …".
const shell::PoolFailure kJoinFailure{"OTHER:join: ", "task failed"};

// Serves three modes: "detect" asks a player for its version, "exists" checks the path and
// "launch" starts the player. A launch that is refused gets its answer here, before any work is
// queued or a kind lock is asked for.
void launch_external_player(shell::CommandArgs&& args, shell::Responder reply) {
    shell::App& app = args.app();
    auto state = args.state<ExternalPlayerState>(StateId::external_player);
    std::string path = args.get<std::string>("path");
    std::vector<std::string> list = args.get<std::vector<std::string>>("args");
    std::string mode = args.get<std::string>("mode");
    ReuseConfig reuse;
    // Without a reuse argument the defaults stay, which makes the launch a plain start.
    if (const auto* r = args.find<ReuseConfig>("reuse")) reuse = *r;

    if (mode == "detect") {
        shell::on_pool(
            app, reply,
            [path, list]() -> shell::CommandResult {
                if (auto ok = check_path_and_args(path, list); !ok) return std::unexpected(ok.error());
                // No page kind is passed, since the rule for probe arguments is the same for both
                // players. This check and the next must pass before the probe, because the probe
                // runs the program.
                auto known = known_player(path, true, "");
                if (!known) return std::unexpected(known.error());
                if (auto refused = refuse_args(refuse_probe_args(list))) return std::unexpected(*refused);
                auto line = probe_player_version(path, list);
                if (!line) return std::unexpected(line.error());
                return json{{"version", *line}};
            },
            kJoinFailure);
        return;
    }
    if (mode == "exists") {
        auto ok = check_player_exists(path);
        if (!ok) return reply(std::unexpected(ok.error()));
        return reply(json{{"version", *ok}});
    }
    if (mode != "launch") return reply(std::unexpected("OTHER:unknown mode '" + mode + "'"));
    if (auto ok = check_path_and_args(path, list); !ok) return reply(std::unexpected(ok.error()));
    auto known = known_player(path, false, reuse.kind);
    if (!known) return reply(std::unexpected(known.error()));
    if (auto refused = refuse_args(refuse_launch_args(known->kind, list))) return reply(std::unexpected(*refused));

    // All three parts are needed. Testing the kind here also means that only "mpv" and "vlc" reach
    // the kind locks, so the branch that is not mpv below can only be VLC.
    const bool reusable = reuse.enabled && !reuse.url.empty() && (reuse.kind == "mpv" || reuse.kind == "vlc");
    // A running mpv is handed the reuse address itself.
    if (reusable)
        if (auto refused = refuse_args(refuse_stream_address(reuse.url))) return reply(std::unexpected(*refused));
    if (!reusable) {
        // A plain start passes the page's list on unchanged and fills no slot, so a later launch
        // cannot reuse this player and the stop command cannot reach it. The app is captured by
        // reference and has to outlive the task.
        shell::on_pool(app, reply, [&app, state, path, list, kind = reuse.kind]() -> shell::CommandResult {
            auto pid = spawn_player(path, list);
            if (!pid) return std::unexpected(pid.error());
            state->start_exit_watch(app, kind, *pid);
            return launch_result(*pid, false);
        }, kJoinFailure);
        return;
    }
    // Reusable starts of one kind run one at a time, so two launches never
    // both find no player and open two windows. The lock is held until the
    // answer is made.
    state->kind_lock(reuse.kind)->acquire([&app, state, reply, path, list, reuse](KindLock::Release release) {
        shell::on_pool(
            app, reply,
            [&app, state, path, list, reuse]() -> shell::CommandResult {
                if (reuse.kind == "mpv") return launch_mpv(app, *state, path, list, reuse.url);
                return launch_vlc(app, *state, path, list);
            },
            kJoinFailure, release);
    });
}

// Works only for an mpv held in a slot, as its control socket is the one way to reach a player
// here. Another kind, an empty slot and a failed stop all answer false rather than an error.
void stop_external_player(shell::CommandArgs&& args, shell::Responder reply) {
    auto state = args.state<ExternalPlayerState>(StateId::external_player);
    const std::string kind = args.get<std::string>("kind");
    if (kind != "mpv") return reply(json(false));
    auto slot = state->get_slot("mpv");
    if (!slot) return reply(json(false));
    // mpv_stop blocks for at most about 1 s.
    args.app().runtime().spawn_blocking([state, reply, slot = *slot] {
        // That second is made up of up to 500 ms of connection retries and up to 500 ms of waiting
        // for the answer. The task uses its own copy of the slot, taken before it was queued.
        auto stopped = mpv_stop(slot.pipe_name);
        if (stopped) return reply(json(true));
        warn("[external-player] mpv stop failed, dropping reuse slot: " + stopped.error());
        // Without the slot, the next launch starts a new mpv instead of trying the same socket
        // again.
        state->drop_slot("mpv");
        reply(json(false));
    });
}

}  // namespace

std::optional<std::string> arg_value_after(const std::vector<std::string>& args, const std::string& prefix) {
    for (const auto& a : args)
        if (a.starts_with(prefix)) return a.substr(prefix.size());
    return std::nullopt;
}

// The launch and stop commands fetch this state by the same id, so it has to be registered for
// them to work.
void add_external_player_state(shell::AppAssembly& a) {
    a.add_state<ExternalPlayerState>(StateId::external_player,
                                     [](shell::App&) { return std::make_shared<ExternalPlayerState>(); });
}

void bind_external_player_commands(shell::App& app) {
    auto& bodies = app.bodies();
    bodies.bind_async("discover_external_players", [](shell::CommandArgs&& args, shell::Responder reply) {
        args.app().runtime().spawn_blocking([reply] {
            DiscoveredPlayers found;
            // A search that throws is answered with two empty lists, so the page sees no players
            // instead of waiting for a reply.
            try {
                found = find_player_candidates();
            } catch (...) {
                found = {};
            }
            reply(json{{"mpv", found.mpv}, {"vlc", found.vlc}});
        });
    });
    // read_reuse_config is tied to the argument name "reuse", under which the launch looks for a
    // ReuseConfig; name and type must stay the same in both places.
    bodies.bind_async("launch_external_player", launch_external_player, {{"reuse", read_reuse_config}});
    bodies.bind_async("stop_external_player", stop_external_player);
}

}  // namespace tolva::external_player
