/*
 * Holds the commands as compile-time tables and finds one by its exact name. Parameter lists come
 * first, the command rows point at them, and an index computed from the rows groups row positions
 * by name length. Static assertions check the index and the totals, so an edit that breaks them
 * fails to build. At run time the dispatcher looks up a name, reads the row's parameters in order,
 * and uses the row's position to find the bound body.
 */
#include "shell/command_table.hpp"

#include <algorithm>
#include <array>
#include <cstring>

namespace tolva::shell {
namespace {

using enum ArgType;
using P = CommandParam;
constexpr auto text_t = ArgType::text;

// These shared values are copied into the lists below. State parameters all carry the key "state",
// so a body asks for one by its StateId, while payload arguments are found by key.
constexpr P app = app_param();
constexpr P warmup_state = state_param(StateId::warmup);
constexpr P receiver_state = state_param(StateId::receiver);
constexpr P audio_state = state_param(StateId::audio_proxy);
constexpr P rpc_state = state_param(StateId::rpc);
constexpr P player_state = state_param(StateId::external_player);
constexpr P update_state = state_param(StateId::pending_update);
constexpr P sniffer_state = state_param(StateId::sniffer);
constexpr P vod_audio_state = state_param(StateId::vod_audio_proxy);
constexpr P vod_proxy_state = state_param(StateId::vod_proxy);
constexpr P close_flag = state_param(StateId::close_to_tray);

// Parameters in the order they are read; the first failure decides the answer.
constexpr P p_app[] = {app};
constexpr P p_compositing_set[] = {app, arg("setting", text_t)};
// The argument comes before the state here, unlike in the other lists that take a state, so a bad
// `enabled` is answered even when the flag is not registered.
constexpr P p_set_close_to_tray[] = {arg("enabled", boolean), close_flag};
// Used by both resolve_explorer_path and install_appx_package; a change here alters both.
constexpr P p_path[] = {arg("path", text_t)};
constexpr P p_warmup_start[] = {app, warmup_state, record_arg("spec", "WarmupJobSpec")};
constexpr P p_warmup[] = {warmup_state};
constexpr P p_warmup_cancel[] = {warmup_state, opt("jobId", text_t)};
constexpr P p_warmup_ack[] = {warmup_state, arg("jobId", text_t), record_arg("kind", "WarmupKind")};
constexpr P p_warmup_read_staged[] = {warmup_state, arg("jobId", text_t), record_arg("kind", "WarmupKind"),
                                      arg("step", text_t)};
constexpr P p_register_vod_proxy[] = {app, vod_proxy_state, arg("url", text_t), opt("userAgent", text_t)};
constexpr P p_register_vod_proxy_file[] = {app, vod_proxy_state, arg("path", text_t),
                                           opt("extraAllowedRoot", text_t)};
constexpr P p_unregister_vod_proxy[] = {vod_proxy_state, arg("sessionId", text_t)};
constexpr P p_audio_transcode_available[] = {audio_state, opt("customPath", text_t), opt("force", boolean)};
constexpr P p_register_audio_transcode[] = {app,
                                            audio_state,
                                            arg("url", text_t),
                                            opt("userAgent", text_t),
                                            opt("authorization", text_t),
                                            opt("ffmpegPath", text_t)};
constexpr P p_unregister_audio_transcode[] = {audio_state, arg("sessionId", text_t)};
constexpr P p_vod_audio_remux_available[] = {app, opt("ffmpegPath", text_t)};
// Order decides which error the page sees: with `url` and `audioStreamIndex` both missing, the
// answer names `url`, and a missing state comes before either.
constexpr P p_register_vod_audio_remux[] = {app,
                                            vod_audio_state,
                                            arg("url", text_t),
                                            opt("userAgent", text_t),
                                            opt("authorization", text_t),
                                            arg("audioStreamIndex", u32),
                                            arg("startSeconds", f64),
                                            arg("transcodeAudio", boolean),
                                            opt("ffmpegPath", text_t)};
constexpr P p_unregister_vod_audio_remux[] = {vod_audio_state, arg("sessionId", text_t)};
// `reuse` may be left out of a call, but its reader may not be left out of the binding:
// CommandBodies::add asks for one whether or not the record is required.
constexpr P p_launch_external_player[] = {app,
                                          player_state,
                                          arg("path", text_t),
                                          arg("args", text_list),
                                          arg("mode", text_t),
                                          record_arg("reuse", "ReuseConfig", false)};
constexpr P p_stop_external_player[] = {player_state, arg("kind", text_t)};
constexpr P p_receiver_start[] = {app, receiver_state, opt("name", text_t)};
constexpr P p_app_receiver[] = {app, receiver_state};
constexpr P p_receiver_set_name[] = {app, receiver_state, arg("name", text_t)};
constexpr P p_receiver_revoke_device[] = {app, receiver_state, arg("key", text_t)};
constexpr P p_receiver_report_state[] = {receiver_state, record_arg("payload", "PlaybackReport")};
constexpr P p_receiver_log_lines[] = {receiver_state, arg("lines", text_list)};
constexpr P p_receiver_discover[] = {opt("timeoutMs", u64), opt("knownHosts", text_list),
                                     opt("forceSweep", boolean)};
constexpr P p_sniff_page[] = {app, sniffer_state, arg("url", text_t), arg("timeoutMs", u64)};
constexpr P p_app_sniffer[] = {app, sniffer_state};
constexpr P p_sniff_report[] = {app, sniffer_state, arg("candidatesJson", text_t), opt("favicon", text_t),
                                arg("generation", u64)};
constexpr P p_sniff_report_drm[] = {app, sniffer_state, arg("generation", u64)};
constexpr P p_probe_manifest[] = {arg("url", text_t), opt("userAgent", text_t), opt("referer", text_t),
                                  arg("timeoutMs", u64), arg("maxBytes", u64)};
constexpr P p_updater_check_from[] = {app, update_state, arg("url", text_t)};
constexpr P p_app_update[] = {app, update_state};
constexpr P p_discord_set_activity[] = {rpc_state,
                                        arg("clientId", text_t),
                                        opt("details", text_t),
                                        opt("stateText", text_t),
                                        opt("largeImage", text_t),
                                        opt("largeText", text_t),
                                        opt("smallImage", text_t),
                                        opt("smallText", text_t),
                                        opt("startTimestamp", i64),
                                        record_arg("buttons", "ActivityButton list", false)};
constexpr P p_rpc[] = {rpc_state};

using enum CommandPath;

// Each row keeps a span over its list, not a copy, which works because the lists have static
// storage. Rows may stand in any order, since the length index and the body slots follow from
// their positions. A row with {} reads no parameters, so even a raw byte payload reaches its body.
constexpr CommandSpec commands[] = {
    {"compositing_state", loop, p_app},
    {"compositing_set", loop, p_compositing_set},
    {"set_close_to_tray", loop, p_set_close_to_tray},
    {"sandbox_runtime", loop, {}},
    {"resolve_explorer_path", task, p_path},
    {"warmup_start", task, p_warmup_start},
    {"warmup_status", loop, p_warmup},
    {"warmup_cancel", loop, p_warmup_cancel},
    {"warmup_ack", loop, p_warmup_ack},
    {"warmup_read_staged", task_pool, p_warmup_read_staged},
    {"register_vod_proxy", task, p_register_vod_proxy},
    {"register_vod_proxy_file", task_pool, p_register_vod_proxy_file},
    {"unregister_vod_proxy", loop, p_unregister_vod_proxy},
    {"audio_transcode_available", task_pool, p_audio_transcode_available},
    {"register_audio_transcode", task_pool, p_register_audio_transcode},
    {"unregister_audio_transcode", task, p_unregister_audio_transcode},
    {"vod_audio_remux_available", task, p_vod_audio_remux_available},
    {"register_vod_audio_remux", task, p_register_vod_audio_remux},
    {"unregister_vod_audio_remux", task, p_unregister_vod_audio_remux},
    {"discover_external_players", task_pool, {}},
    {"launch_external_player", task_pool, p_launch_external_player},
    {"stop_external_player", task, p_stop_external_player},
    {"receiver_start", task_pool, p_receiver_start},
    {"receiver_stop", task, p_app_receiver},
    {"receiver_status", loop, p_app_receiver},
    {"receiver_set_name", loop, p_receiver_set_name},
    {"receiver_regenerate_code", loop, p_app_receiver},
    {"receiver_revoke_device", task_pool, p_receiver_revoke_device},
    {"receiver_report_state", loop, p_receiver_report_state},
    {"receiver_log_lines", loop, p_receiver_log_lines},
    {"receiver_discover", task, p_receiver_discover},
    {"device_hostname", loop, {}},
    {"receiver_firewall_status", task_pool, {}},
    {"receiver_firewall_allow", task_pool, {}},
    {"sniff_page", task, p_sniff_page},
    {"cancel_sniff", task, p_app_sniffer},
    {"sniff_report", loop, p_sniff_report},
    {"sniff_report_drm", loop, p_sniff_report_drm},
    {"probe_manifest", task_pool, p_probe_manifest},
    {"updater_check_from", task, p_updater_check_from},
    {"updater_install", task, p_app_update},
    {"discord_set_activity", loop, p_discord_set_activity},
    {"discord_clear", loop, p_rpc},
    {"discord_disconnect", loop, p_rpc},
    {"is_store_build", task, {}},
    {"install_appx_package", task_pool, p_path},
};

constexpr std::size_t command_count = std::size(commands);
// Length of the longest names, such as unregister_audio_transcode. A longer name needs this
// raised, or the soundness check stops the build.
constexpr std::size_t max_name_length = 26;

// Command indices grouped by name length: by_length[first[n] .. first[n+1]) are
// the commands whose names are n bytes long.
struct LengthIndex {
    // One byte per entry limits the table to 255 commands, because the end offset in `first`
    // stores the count itself.
    std::array<std::uint8_t, command_count> by_length{};
    // Two more than the longest length: one entry because lengths start at 0, one for the end of
    // the last group. With 26 the entries run from 0 to 27.
    std::array<std::uint8_t, max_name_length + 2> first{};
};

// Goes through all rows once per length and appends the matches, so rows of equal length keep
// their table order. The shortest names have 10 bytes: warmup_ack (row 8) and sniff_page (row 34)
// fill by_length[0] and by_length[1]. No name has 11 bytes, so first[11] and first[12] are both 2,
// which makes an empty group.
constexpr LengthIndex make_length_index() {
    LengthIndex ix;
    std::size_t out = 0;
    for (std::size_t len = 0; len <= max_name_length; ++len) {
        ix.first[len] = static_cast<std::uint8_t>(out);
        for (std::size_t i = 0; i < command_count; ++i)
            if (commands[i].name.size() == len) ix.by_length[out++] = static_cast<std::uint8_t>(i);
    }
    // Closes the last group: the two 26-byte names take positions 44 and 45, and this entry holds
    // 46.
    ix.first[max_name_length + 1] = static_cast<std::uint8_t>(out);
    return ix;
}

constexpr LengthIndex length_index = make_length_index();

// Every name must fit the index, and no name may appear twice.
constexpr bool table_is_sound() {
    // A name over the limit matches no length and is never appended, so the end offset falls short
    // of the count.
    if (length_index.first[max_name_length + 1] != command_count) return false;
    // A lookup returns the first match, so a second row of the same name could never be reached.
    for (std::size_t i = 0; i < command_count; ++i)
        for (std::size_t j = i + 1; j < command_count; ++j)
            if (commands[i].name == commands[j].name) return false;
    return true;
}
// Adding or removing a row means changing this total and the path totals below in the same edit.
static_assert(command_count == 46);
static_assert(table_is_sound());

constexpr std::size_t count_path(CommandPath p) {
    std::size_t n = 0;
    for (const auto& c : commands) n += c.path == p;
    return n;
}
static_assert(count_path(loop) == 19);
// 15 plain tasks and 12 that also use the pool; with the 19 on the loop they make 46.
static_assert(count_path(task) + count_path(task_pool) == 27);
static_assert(count_path(task_pool) == 12);

}  // namespace

std::span<const CommandSpec> command_table() noexcept {
    return commands;
}

const CommandSpec* find_command(std::string_view name) noexcept {
    const std::size_t len = name.size();
    // Keeps first[len + 1] inside the array: a length of 27 would read entry 28, past the last
    // one.
    if (len > max_name_length) return nullptr;
    // For "sniff_page" the length 10 gives positions 0 and 1, so row 8 fails the comparison and
    // row 34 matches. An empty name, or a length no command has, gives an empty range and ends in
    // null.
    for (std::size_t k = length_index.first[len]; k < length_index.first[len + 1]; ++k) {
        const CommandSpec& c = commands[length_index.by_length[k]];
        if (std::memcmp(c.name.data(), name.data(), len) == 0) return &c;
    }
    return nullptr;
}

std::size_t command_index(const CommandSpec& spec) noexcept {
    // Valid only for a reference into the table itself, such as the one find_command returns. A
    // copied spec lies outside the array, and the subtraction has no meaning for it.
    return static_cast<std::size_t>(&spec - commands);
}

}  // namespace tolva::shell
