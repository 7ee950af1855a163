#include "external_player/allowed_args.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <initializer_list>

namespace tolva::external_player {
namespace {

// What the text after "=" may be.
enum class Value {
    none,      // the bare option, no "="
    choice,    // one of the listed words
    text,      // anything (control characters are refused before)
    number,    // a decimal number: digits, at most one "." and more digits
    token,     // letters, digits and _ . , + -
    geometry,  // digits and x : + % . -
};

struct AllowedOption {
    std::string_view name;  // without the leading "--"
    Value value;
    std::initializer_list<std::string_view> choices = {};
};

// mpv: first what the player runtime's command line holds, then settings a
// user may add. Left out on purpose: every option that names a script, a
// configuration or input file, a profile, an output file or folder, a log,
// raw options for a helper or a demuxer; and outputs that write files
// (--vo=image, --ao=pcm).
const std::initializer_list<AllowedOption> kMpvOptions = {
    {"force-window", Value::choice, {"yes", "no", "immediate"}},
    {"no-terminal", Value::none},
    {"user-agent", Value::text},
    {"referrer", Value::text},
    {"demuxer-lavf-o", Value::choice, {"rtsp_transport=udp+tcp", "rtsp_transport=tcp", "rtsp_transport=udp"}},
    {"start", Value::number},
    {"no-config", Value::none},
    {"idle", Value::none},
    {"idle", Value::choice, {"yes", "no", "once"}},
    {"fs", Value::none},
    {"fullscreen", Value::none},
    {"no-fs", Value::none},
    {"no-fullscreen", Value::none},
    {"fs-screen", Value::token},
    {"screen", Value::token},
    {"ontop", Value::none},
    {"no-border", Value::none},
    {"geometry", Value::geometry},
    {"autofit", Value::geometry},
    {"autofit-larger", Value::geometry},
    {"mute", Value::none},
    {"mute", Value::choice, {"yes", "no", "auto"}},
    {"volume", Value::number},
    {"speed", Value::number},
    {"cache", Value::choice, {"yes", "no", "auto"}},
    {"cache-secs", Value::number},
    {"keep-open", Value::choice, {"yes", "no", "always"}},
    {"hwdec", Value::token},
    {"vo", Value::choice, {"gpu", "gpu-next", "x11", "xv", "vaapi", "vdpau", "wlshm", "dmabuf-wayland", "sdl", "null"}},
    {"ao", Value::choice, {"pipewire", "pulse", "alsa", "jack", "sdl", "openal", "null"}},
    {"aid", Value::token},
    {"sid", Value::token},
    {"vid", Value::token},
    {"alang", Value::token},
    {"slang", Value::token},
    {"deinterlace", Value::choice, {"yes", "no", "auto"}},
    {"ytdl", Value::choice, {"yes", "no"}},
    {"no-ytdl", Value::none},
};

// VLC, in the same order. Left out: interfaces other than the dummy one,
// extra interfaces, Lua, stream output, configuration files, and outputs that
// write files (--aout=afile, --vout=yuv).
const std::initializer_list<AllowedOption> kVlcOptions = {
    {"no-qt-minimal-view", Value::none},
    {"no-fullscreen", Value::none},
    {"no-qt-error-dialogs", Value::none},
    {"play-and-exit", Value::none},
    {"http-user-agent", Value::text},
    {"http-referrer", Value::text},
    {"start-time", Value::number},
    {"intf", Value::choice, {"dummy"}},
    {"vout", Value::choice, {"dummy", "gl", "xcb_x11", "xcb_xv"}},
    {"aout", Value::choice, {"dummy", "pulse", "alsa", "jack"}},
    {"fullscreen", Value::none},
    {"video-on-top", Value::none},
    {"no-video-title-show", Value::none},
    {"network-caching", Value::number},
    {"live-caching", Value::number},
    {"file-caching", Value::number},
    {"avcodec-hw", Value::token},
    {"audio-language", Value::token},
    {"sub-language", Value::token},
    {"no-sub-autodetect-file", Value::none},
    {"loop", Value::none},
    {"repeat", Value::none},
    {"rate", Value::number},
    {"no-video", Value::none},
    {"no-audio", Value::none},
    {"deinterlace", Value::choice, {"-1", "0", "1"}},
    {"deinterlace-mode", Value::token},
    {"aspect-ratio", Value::geometry},
};

// The schemes a stream address may have; a player would read any other
// (lavfi graphs, devices, screen capture) as something that is no stream.
constexpr std::array<std::string_view, 16> kStreamSchemes = {
    "http", "https", "rtsp", "rtsps", "rtmp", "rtmps", "rtmpt", "rtmpe",
    "rtmpte", "rtp", "udp", "srt", "mms", "mmsh", "mmst", "file",
};

// The lead of every refusal, so the pages can tell it from a file that cannot run.
const std::string kRefused = "PERMISSION:argument not allowed: ";

std::string_view kind_label(PlayerKind kind) { return kind == PlayerKind::mpv ? "mpv" : "VLC"; }

bool all_of_chars(std::string_view v, std::string_view allowed_punct) {
    return std::all_of(v.begin(), v.end(), [&](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || allowed_punct.find(c) != std::string_view::npos;
    });
}

bool is_number(std::string_view v) {
    const auto dot = v.find('.');
    const std::string_view whole = v.substr(0, dot);
    const std::string_view frac = dot == std::string_view::npos ? std::string_view{} : v.substr(dot + 1);
    auto digits = [](std::string_view d, std::size_t max) {
        return !d.empty() && d.size() <= max &&
               std::all_of(d.begin(), d.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    return digits(whole, 9) && (dot == std::string_view::npos || digits(frac, 6));
}

bool value_fits(const AllowedOption& o, std::string_view v) {
    switch (o.value) {
        case Value::none: return false;
        case Value::choice: return std::find(o.choices.begin(), o.choices.end(), v) != o.choices.end();
        case Value::text: return true;
        case Value::number: return is_number(v);
        case Value::token: return !v.empty() && v.size() <= 64 && all_of_chars(v, "_.,+-");
        case Value::geometry: return !v.empty() && v.size() <= 32 && all_of_chars(v, "x:+%.-") &&
                                     std::none_of(v.begin(), v.end(), [](char c) {
                                         return std::isalpha(static_cast<unsigned char>(c)) && c != 'x';
                                     });
    }
    return false;
}

// Nothing when `arg` (which begins with "-") is an allowed option of `kind`.
std::optional<std::string> refuse_option(std::optional<PlayerKind> kind, const std::string& arg) {
    const auto eq = arg.find('=');
    const std::string name = arg.substr(0, eq);
    if (!kind)
        return kRefused + "a player that is neither mpv nor VLC is started with no options, not " + name;
    if (!name.starts_with("--") || name.size() == 2)
        return kRefused + std::string(kind_label(*kind)) + " may not be started with the option " + name;
    const std::string_view bare = std::string_view(name).substr(2);
    const auto& table = *kind == PlayerKind::mpv ? kMpvOptions : kVlcOptions;
    bool named = false;
    for (const auto& o : table) {
        if (o.name != bare) continue;
        named = true;
        if (eq == std::string::npos ? o.value == Value::none
                                    : value_fits(o, std::string_view(arg).substr(eq + 1)))
            return std::nullopt;
    }
    if (!named)
        return kRefused + std::string(kind_label(*kind)) + " may not be started with the option " + name;
    return kRefused + std::string(kind_label(*kind)) + " may not be started with this value of " + name +
           ": " + arg.substr(eq == std::string::npos ? arg.size() : eq + 1);
}

}  // namespace

std::optional<PlayerKind> player_kind_named(std::string_view kind) {
    if (kind == "mpv") return PlayerKind::mpv;
    if (kind == "vlc") return PlayerKind::vlc;
    return std::nullopt;
}

std::optional<PlayerKind> player_kind_of_file(std::string_view path) {
    const auto slash = path.rfind('/');
    std::string base(slash == std::string_view::npos ? path : path.substr(slash + 1));
    std::transform(base.begin(), base.end(), base.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    const bool mpv = base.find("mpv") != std::string::npos, vlc = base.find("vlc") != std::string::npos;
    if (mpv == vlc) return std::nullopt;
    return mpv ? PlayerKind::mpv : PlayerKind::vlc;
}

std::optional<std::string> refuse_stream_address(const std::string& arg) {
    if (arg.empty()) return kRefused + "the stream address is empty";
    if (arg.front() == '-') return kRefused + "the stream address may not begin with '-': " + arg;
    if (arg.front() == ':') return kRefused + "the stream address may not begin with ':': " + arg;
    std::size_t i = 0;
    if (std::isalpha(static_cast<unsigned char>(arg[0]))) {
        i = 1;
        while (i < arg.size() && (std::isalnum(static_cast<unsigned char>(arg[i])) || arg[i] == '+' ||
                                  arg[i] == '.' || arg[i] == '-'))
            ++i;
    }
    if (i == 0 || i >= arg.size() || arg[i] != ':') return std::nullopt;  // a file name
    std::string scheme = arg.substr(0, i);
    std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (std::find(kStreamSchemes.begin(), kStreamSchemes.end(), scheme) != kStreamSchemes.end()) return std::nullopt;
    return kRefused + "the stream address's scheme is not one a player may open: " + scheme;
}

std::optional<std::string> refuse_launch_args(std::optional<PlayerKind> kind, const std::vector<std::string>& args) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a.starts_with("-")) {
            if (auto refused = refuse_option(kind, a)) return refused;
            continue;
        }
        if (i + 1 != args.size()) return kRefused + "only the last argument may be the stream address, not " + a;
        if (auto refused = refuse_stream_address(a)) return refused;
    }
    return std::nullopt;
}

std::optional<std::string> refuse_probe_args(const std::vector<std::string>& args) {
    for (const auto& a : args)
        if (a != "--version")
            return kRefused + "a version check takes no option but --version, not " + a.substr(0, a.find('='));
    return std::nullopt;
}

}  // namespace tolva::external_player
