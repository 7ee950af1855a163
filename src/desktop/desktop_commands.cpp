/*
 * Answers the desktop commands: finding and installing an update, installing a codec package and
 * showing Discord presence. An update check stores what it found in one shared pending record, and
 * a later install copies that record, downloads, verifies and replaces the installation, so a
 * check has to come first. The page commands and the updater plugin calls share that record and
 * the install routine. Presence commands share one connection and run one at a time under its
 * lock, while slow update and package work goes to the blocking pool.
 */
#include "desktop/desktop_commands.hpp"

#include "desktop/hevc_extension.hpp"
#include "desktop/updater.hpp"
#include "manifest/description.hpp"
#include "net/unicode_space.hpp"
#include "shell/app.hpp"
#include "shell/blocking_task.hpp"
#include "shell/command_body.hpp"
#include "shell/json_reader.hpp"
#include "shell/lib.hpp"
#include "shell/logging.hpp"
#include "shell/plugin_args.hpp"

#include <algorithm>
#include <any>
#include <exception>

namespace tolva::desktop {
namespace {

using json = nlohmann::json;
using shell::StateId;

// Prefix and text for an update job that ends abnormally, so that such an answer starts with
// "OTHER:" like the errors the jobs return themselves.
const shell::PoolFailure kUpdateFailure{"OTHER:", "update task failed"};

// The publication date is passed on just as the feed gave it, without parsing. Missing notes or a
// missing date become null, so the three keys are present in every answer.
json update_info(const UpdateRecord& u) {
    json pub = nullptr;
    if (const auto it = u.raw.find("pub_date"); it != u.raw.end()) pub = *it;
    return json{{"version", u.version}, {"notes", u.notes ? json(*u.notes) : json()}, {"pubDate", pub}};
}

// Downloads the update with progress events, verifies it and installs it over
// `target`; the pending update is dropped once installed.
shell::CommandResult install_update(shell::App& app, PendingUpdateState& state, const UpdateRecord& update,
                                    const std::filesystem::path& target) {
    // A copy, so the download and the signature check work from the same settings throughout.
    const UpdaterSettings settings = updater_settings();
    // Both download callbacks refer to this local object, so it has to stay alive until the
    // download call returns.
    UpdateProgress progress([&app](const json& e) { app.emit("xt:updater-progress", e); });
    auto bytes = download_update_package(
        settings, update.download_url,
        [&](std::size_t n, std::optional<std::uint64_t> total) { progress.chunk(n, total); },
        [&] { progress.finished(); });
    if (!bytes) return std::unexpected("OTHER:" + bytes.error());
    // Nothing is written to the target until the package passes this check. An error here, or in
    // the download before it, leaves the pending update in place, so the install can be tried
    // again without a new check.
    if (auto ok = verify_update_package(settings.pubkey, update.signature, update.version, *bytes); !ok)
        return std::unexpected("OTHER:" + ok.error());
    if (auto ok = install_update_package(target, *bytes); !ok) return std::unexpected("OTHER:" + ok.error());
    shell::logger("app_lib::updater")->info("[updater] installed {} into {}", update.version, target.string());
    // The lock is taken only now, after the network and file work, so another command can read the
    // pending update while a download runs. The callers must not hold it when they call this
    // function, since the mutex is not recursive.
    std::lock_guard lock(state.mutex);
    state.update.reset();
    return json();
}

// The host updater as the pages see it: a check against the build's own
// release feed, and the found update's download and install, on the same
// engine and pending update as the two commands.
shell::CommandResult plugin_updater_check(shell::App& app) {
    auto state = app.managed_as<PendingUpdateState>(StateId::pending_update);
    if (!state) return std::unexpected(std::string("OTHER:updater state missing"));
    const UpdaterSettings settings = updater_settings();
    // This check has no URL argument to fall back on, so an empty endpoint ends it before any
    // fetch.
    if (settings.endpoint.empty()) return std::unexpected(std::string("OTHER:no update endpoint configured"));
    auto body = fetch_update_feed(settings, settings.endpoint);
    if (!body) return std::unexpected("OTHER:" + body.error());
    auto found = read_update_feed(*body, manifest::app_version());
    if (!found) return std::unexpected("OTHER:" + found.error());
    json answer;
    // With no newer version the answer stays null. The key names differ from those of update_info:
    // here the notes are "body" and the date is "date".
    if (*found) {
        const auto& u = **found;
        const auto date = u.raw.find("pub_date");
        answer = {{"version", u.version},
                  {"currentVersion", manifest::app_version()},
                  {"body", u.notes ? json(*u.notes) : json()},
                  {"date", date != u.raw.end() ? *date : json()}};
    }
    std::lock_guard lock(state->mutex);
    // Moved only after the answer has been built from it. An empty result also replaces the
    // record, so an update found earlier is dropped once a check finds none; a failed check
    // returns above and leaves the record alone.
    state->update = std::move(*found);
    return answer;
}

shell::CommandResult plugin_updater_download_and_install(shell::App& app) {
    auto state = app.managed_as<PendingUpdateState>(StateId::pending_update);
    if (!state) return std::unexpected(std::string("OTHER:updater state missing"));
    std::optional<UpdateRecord> copy;
    {
        std::lock_guard lock(state->mutex);
        // The record is copied and the lock released at the end of this block, because
        // install_update locks the same mutex when it finishes.
        copy = state->update;
    }
    if (!copy) return std::unexpected(std::string("OTHER:no pending update; check first"));
    auto target = update_install_target();
    if (!target) return std::unexpected(target.error());
    return install_update(app, *state, *copy, *target);
}

void updater_check_from(shell::CommandArgs&& args, shell::Responder reply) {
    auto state = args.state<PendingUpdateState>(StateId::pending_update);
    const UpdaterSettings settings = updater_settings();
    // The page supplies the URL, so it is checked against the host of the configured endpoint
    // before a job is queued. A refusal is answered at once, with the checker's own text and no
    // added prefix.
    auto endpoint = check_update_endpoint(args.get<std::string>("url"), update_host_of(settings.endpoint));
    if (!endpoint) return reply(std::unexpected(endpoint.error()));
    shell::on_pool(args.app(), reply, [state, settings, url = *endpoint]() -> shell::CommandResult {
        auto body = fetch_update_feed(settings, url);
        if (!body) return std::unexpected("OTHER:" + body.error());
        auto found = read_update_feed(*body, manifest::app_version());
        if (!found) return std::unexpected("OTHER:" + found.error());
        // The answer is made before the record is moved into the state. It is null when the feed
        // offers nothing, and storing that empty result clears an older pending update.
        json answer = *found ? update_info(**found) : json();
        std::lock_guard lock(state->mutex);
        state->update = std::move(*found);
        return answer;
    }, kUpdateFailure);
}

void updater_install(shell::CommandArgs&& args, shell::Responder reply) {
    auto state = args.state<PendingUpdateState>(StateId::pending_update);
    std::optional<UpdateRecord> copy;
    {
        std::lock_guard lock(state->mutex);
        // The job works on this copy, so a check that replaces the record during the download does
        // not change what is being installed.
        copy = state->update;
    }
    if (!copy) return reply(std::unexpected(std::string("OTHER:no pending update; call updater_check_from first")));
    // Nothing is fetched for an installation that cannot be replaced in place.
    auto target = update_install_target();
    if (!target) return reply(std::unexpected(target.error()));
    shell::App& app = args.app();
    // The application is captured by reference and must outlive the job, while the update and the
    // target path are owned by it.
    shell::on_pool(app, reply, [&app, state, update = std::move(*copy), target = *target]() -> shell::CommandResult {
        return install_update(app, *state, update, target);
    }, kUpdateFailure);
}

// ---- Codec extension installer ----------------------------------------------

// One installation as one job on the blocking pool; a job that ends by an
// exception answers "OTHER:join: " and its text.
void install_appx(shell::CommandArgs&& args, shell::Responder reply) {
    const std::string path = args.get<std::string>("path");
    // The limit is read when the command arrives, so a job waiting in the pool keeps the value
    // that held at that moment.
    const auto limit = appx_install_limit();
    shell::on_pool(
        args.app(), reply, [path, limit] { return install_appx_package(path, limit); },
        shell::PoolFailure{"OTHER:join: ", "installation task failed"});
}

// ---- Discord presence ------------------------------------------------------

const std::string poisoned_text = "rpc lock poisoned: poisoned lock: another task failed inside";

// Turns the "buttons" argument into the vector that discord_set_activity later looks up by type,
// so the type stored here and the one asked for there must match. An entry may be an object with
// "label" and "url" or an array of those two texts in that order. One bad entry refuses the whole
// list: ["Site"] as an entry gives "invalid length 1".
std::expected<std::any, std::string> read_buttons(const json& v) {
    if (!v.is_array()) return std::unexpected(shell::invalid_type(v, "a sequence"));
    std::vector<ActivityButton> out;
    for (const auto& b : v) {
        ActivityButton button;
        if (b.is_object()) {
            const auto label = b.find("label");
            if (label == b.end()) return std::unexpected(shell::missing_field("label"));
            // Both keys are looked up before either value is read, so {"label":5} is reported as a
            // missing url, not as a label of the wrong type.
            const auto url = b.find("url");
            if (url == b.end()) return std::unexpected(shell::missing_field("url"));
            auto l = shell::read_text(*label);
            if (!l) return std::unexpected(l.error());
            auto u = shell::read_text(*url);
            if (!u) return std::unexpected(u.error());
            button = {std::move(*l), std::move(*u)};
        } else if (b.is_array()) {
            if (b.size() != 2)
                return std::unexpected("invalid length " + std::to_string(b.size()) +
                                       ", expected struct ButtonInput with 2 elements");
            auto l = shell::read_text(b[0]);
            if (!l) return std::unexpected(l.error());
            auto u = shell::read_text(b[1]);
            if (!u) return std::unexpected(u.error());
            button = {std::move(*l), std::move(*u)};
        } else {
            return std::unexpected(shell::invalid_type(b, "struct ButtonInput"));
        }
        out.push_back(std::move(button));
    }
    return out;
}

// Runs `body` under the presence lock; an exception escaping it poisons the lock.
template <class F>
shell::CommandResult with_rpc_lock(RpcState& state, F body) {
    // Held while the body runs, so a command that talks to Discord keeps the other presence
    // commands waiting. An error the body returns is an ordinary answer and leaves the lock
    // usable.
    std::lock_guard lock(state.mutex);
    if (state.poisoned) return std::unexpected(poisoned_text);
    try {
        return body();
    } catch (...) {
        // Set while the lock is still held, so the next command to get the lock sees it. The
        // exception then goes on to the caller.
        state.poisoned = true;
        throw;
    }
}

// An empty text counts as not given, so its key is left out of the activity instead of being sent
// empty.
void put_if_given(json& out, const char* key, const std::optional<std::string>& v) {
    if (v && !v->empty()) out[key] = *v;
}

shell::CommandResult discord_set_activity(shell::CommandArgs& args) {
    auto state = args.state<RpcState>(StateId::rpc);
    const std::string client_id = args.get<std::string>("clientId");
    // Trimming serves only this test; the id is compared and sent exactly as given.
    if (net::trim_unicode_space(client_id).empty()) return std::unexpected(std::string("discord client_id is empty"));
    return with_rpc_lock(*state, [&]() -> shell::CommandResult {
        // The connection is bound to the id sent in its handshake, so another id needs a new one:
        // after "A", a call with "A" reuses the client and a call with "B" closes it and connects
        // again.
        const bool reuse = state->client && state->client_id && *state->client_id == client_id;
        if (!reuse) {
            // Moving the old client out leaves the state without one. If the new connection fails,
            // the next call therefore cannot reuse anything and connects afresh, even with the
            // same id.
            if (auto old = std::move(state->client)) old->close();
            auto fresh = std::make_unique<DiscordIpcClient>(client_id);
            if (auto ok = fresh->connect(); !ok) return std::unexpected("Discord IPC connect failed: " + ok.error());
            // Stored only after the handshake succeeded, so the state never holds a client that
            // failed to connect.
            state->client = std::move(fresh);
            state->client_id = client_id;
        }
        json activity = json::object();
        put_if_given(activity, "details", args.opt<std::string>("details"));
        put_if_given(activity, "state", args.opt<std::string>("stateText"));
        json assets = json::object();
        put_if_given(assets, "large_image", args.opt<std::string>("largeImage"));
        put_if_given(assets, "large_text", args.opt<std::string>("largeText"));
        put_if_given(assets, "small_image", args.opt<std::string>("smallImage"));
        put_if_given(assets, "small_text", args.opt<std::string>("smallText"));
        if (!assets.empty()) activity["assets"] = std::move(assets);
        // Presence decides here, not the value: a given timestamp of 0 is still sent.
        if (auto start = args.opt<std::int64_t>("startTimestamp")) activity["timestamps"] = {{"start", *start}};
        if (const auto* given = args.find<std::vector<ActivityButton>>("buttons")) {
            json buttons = json::array();
            for (const auto& b : filter_activity_buttons(*given)) buttons.push_back({{"label", b.label}, {"url", b.url}});
            // When the filter keeps no button the key is left out, as with empty assets.
            if (!buttons.empty()) activity["buttons"] = std::move(buttons);
        }
        if (auto sent = state->client->set_activity(activity); !sent)
            return std::unexpected("Discord set_activity failed: " + sent.error());
        return json();
    });
}

// Removes the activity but keeps the connection and its id, so a later activity with the same id
// can reuse them. Without a client there is nothing to clear, and the command succeeds without
// connecting.
shell::CommandResult discord_clear(shell::CommandArgs& args) {
    auto state = args.state<RpcState>(StateId::rpc);
    return with_rpc_lock(*state, [&]() -> shell::CommandResult {
        if (state->client)
            if (auto ok = state->client->clear_activity(); !ok)
                return std::unexpected("Discord clear_activity failed: " + ok.error());
        return json();
    });
}

shell::CommandResult discord_disconnect(shell::CommandArgs& args) {
    auto state = args.state<RpcState>(StateId::rpc);
    return with_rpc_lock(*state, [&]() -> shell::CommandResult {
        // Safe to repeat: with no client the close is skipped and the answer is still null.
        // Dropping the id as well makes the next activity start a new connection.
        if (auto old = std::move(state->client)) old->close();
        state->client_id.reset();
        return json();
    });
}

}  // namespace

// The limit counts the buttons kept, not those read: a blank one followed by A, B and C gives A
// and B. Trimming is only for the test, so the kept texts retain their outer spaces.
std::vector<ActivityButton> filter_activity_buttons(const std::vector<ActivityButton>& buttons) {
    std::vector<ActivityButton> kept;
    for (const auto& b : buttons) {
        if (net::trim_unicode_space(b.label).empty() || net::trim_unicode_space(b.url).empty()) continue;
        kept.push_back(b);
        if (kept.size() == 2) break;
    }
    return kept;
}

// Both states start empty: no update is pending until a check finds one, and no Discord connection
// is made until the first activity is set.
void add_desktop_states(shell::AppAssembly& a) {
    a.add_state<PendingUpdateState>(StateId::pending_update,
                                    [](shell::App&) { return std::make_shared<PendingUpdateState>(); });
    a.add_state<RpcState>(StateId::rpc, [](shell::App&) { return std::make_shared<RpcState>(); });
}

void bind_desktop_commands(shell::App& app) {
    auto& bodies = app.bodies();
    bodies.bind_async("updater_check_from", updater_check_from);
    bodies.bind_async("updater_install", updater_install);
    // The two plugin bodies do their network and install work inline and return the result, hence
    // add_blocking; the updater commands above queue their own jobs with on_pool.
    shell::add_blocking(app, "plugin:updater|check", [&app](const shell::PluginArgs&, const shell::Invoke&) {
        return plugin_updater_check(app);
    });
    shell::add_blocking(app, "plugin:updater|download_and_install",
                        [&app](const shell::PluginArgs&, const shell::Invoke&) {
                            return plugin_updater_download_and_install(app);
                        });
    bodies.bind_async("is_store_build", [](shell::CommandArgs&&, shell::Responder reply) { reply(is_store_build()); });
    bodies.bind_async("install_appx_package", install_appx);
    // The reader has to be named here for "buttons", since the body looks that argument up as a
    // vector of ActivityButton.
    bodies.bind("discord_set_activity", discord_set_activity, {{"buttons", read_buttons}});
    bodies.bind("discord_clear", discord_clear);
    bodies.bind("discord_disconnect", discord_disconnect);
}

}  // namespace tolva::desktop
