/*
 * Answers the page's basic commands: logging, application facts, path arithmetic, events, process
 * control and closing resources. A table ties each command name to a handler, and registration
 * passes the table to the app together with the shared plugin state. Handlers read their arguments
 * first and return an error text as soon as one is missing or malformed, so nothing is done on bad
 * input. The path commands, apart from finding a base folder, work on text alone and do not touch
 * the disk.
 */
#include "host/plugins/common/core_plugins.hpp"

#include "host/plugins/common/host_plugins.hpp"
#include "host/plugins/common/plugin_command.hpp"
#include "manifest/description.hpp"
#include "shell/logging.hpp"
#include "shell/store_paths.hpp"

#include <cstdlib>

namespace tolva::host::plugins {

namespace fs = std::filesystem;

namespace {

// Takes the variable only when it holds an absolute path; an unset, empty or relative value gives
// the fallback.
fs::path env_dir(const char* var, const fs::path& fallback) {
    const char* v = std::getenv(var);
    if (v && *v == '/') return v;
    return fallback;
}

// Looks at the first 64 characters and drops those outside the permitted set, so a page cannot put
// spaces or line breaks into a logger name. If nothing is left, the name is "webview".
std::string sanitized_target(std::string_view t) {
    std::string out;
    for (char c : t.substr(0, 64))
        if (std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == ':' || c == '.' || c == '-')
            out += c;
    return out.empty() ? "webview" : out;
}

// Accepts a level by name or by number, where numbers rise with severity: 1 is trace, 4 is warn, 5
// is error. Names are case-sensitive, and negative or fractional numbers are refused.
std::optional<spdlog::level::level_enum> read_level(const json& v) {
    if (v.is_string()) {
        const auto& s = v.get_ref<const std::string&>();
        if (s == "error") return spdlog::level::err;
        if (s == "warn") return spdlog::level::warn;
        if (s == "info") return spdlog::level::info;
        if (s == "debug") return spdlog::level::debug;
        if (s == "trace") return spdlog::level::trace;
        return std::nullopt;
    }
    if (v.is_number_unsigned()) {
        switch (v.get<unsigned>()) {
            case 1:
                return spdlog::level::trace;
            case 2:
                return spdlog::level::debug;
            case 3:
                return spdlog::level::info;
            case 4:
                return spdlog::level::warn;
            case 5:
                return spdlog::level::err;
            default:
                return std::nullopt;
        }
    }
    return std::nullopt;
}

}  // namespace

// Maps a folder name used by the page to a path, or gives nothing when the name is unknown or the
// folder cannot be found.
std::optional<fs::path> base_directory(std::string_view name) {
    auto get = [](shell::FolderResult r) -> std::optional<fs::path> {
        if (!r) return std::nullopt;
        return *r;
    };
    auto home = shell::home_dir();
    const std::string id(manifest::app_identifier());
    if (name == "AppData") return get(shell::app_data_dir());
    if (name == "AppLocalData") return get(shell::local_data_dir());
    if (name == "AppLog") return get(shell::log_dir());
    if (name == "Download") return get(shell::download_dir());
    if (name == "Video") return get(shell::video_dir());
    if (name == "Home") return get(home);
    if (name == "Temp") return env_dir("TMPDIR", "/tmp");
    // Must stand before the two lines below: they dereference home to build the fallback even when
    // the XDG variable is set. The names above do not need this test.
    if (!home) return std::nullopt;
    if (name == "AppConfig") return env_dir("XDG_CONFIG_HOME", *home / ".config") / id;
    if (name == "AppCache") return env_dir("XDG_CACHE_HOME", *home / ".cache") / id;
    return std::nullopt;
}

namespace {

using Call = PluginCall<PluginContext>;

CommandResult log_record(const Call& c) {
    const auto& a = c.args;
    // Read as raw JSON because the level may be text or a number; the typed readers used for the
    // other arguments expect one kind.
    const json& lv = a.value("level");
    if (lv.is_null()) return std::unexpected(a.missing("level"));
    auto level = read_level(lv);
    if (!level)
        return std::unexpected(
            a.invalid("level", shell::unknown_variant(lv.is_string() ? lv.get<std::string>() : lv.dump(),
                                                      {"error", "warn", "info", "debug", "trace"})));
    auto message = a.req("message", shell::read_text);
    if (!message) return std::unexpected(message.error());
    auto target = a.opt("target", shell::read_text);
    if (!target) return std::unexpected(target.error());
    // The message is passed as an argument and not as the format, so braces in the page's text are
    // logged as they are.
    shell::logger(sanitized_target(target->value_or("webview")))->log(*level, "{}", *message);
    return json(nullptr);
}

// name, version and identifier.
CommandResult app_query(const Call& c) {
    // One handler serves three commands; the command's own name decides which fact is returned.
    auto v = manifest::answer_app_query(c.invoke.name);
    if (!v) return std::unexpected("Command " + c.invoke.name + " not found");
    return *v;
}

CommandResult path_resolve_directory(const Call& c) {
    const auto& a = c.args;
    auto dir = a.req("directory", shell::read_text);
    if (!dir) return std::unexpected(dir.error());
    auto rel = a.opt("path", shell::read_text);
    if (!rel) return std::unexpected(rel.error());
    auto base = base_directory(*dir);
    if (!base) return std::unexpected("unknown base directory: " + *dir);
    fs::path out = *base;
    if (*rel && !(*rel)->empty()) {
        fs::path r(**rel);
        // Joining an absolute path with operator/ would discard the base folder and return the
        // given path instead.
        if (r.is_absolute()) return std::unexpected(a.invalid("path", "must be a relative path"));
        out = (out / r).lexically_normal();
    }
    std::string s = out.string();
    // Normalizing "/a/b/." leaves "/a/b/", so the trailing slash is removed. The size test keeps
    // the root "/" whole.
    if (s.size() > 1 && s.back() == '/') s.pop_back();
    return json(s);
}

CommandResult path_join(const Call& c) {
    auto parts = c.args.req("paths", shell::read_text_list);
    if (!parts) return std::unexpected(parts.error());
    fs::path out;
    // Operator /= puts in separators where needed, and an absolute part replaces what came before
    // it: "/a", "b", "../c" gives "/a/c", while "/a", "/b" gives "/b".
    for (const auto& p : *parts) out /= p;
    std::string s = out.lexically_normal().string();
    // An empty list, or one of empty parts, means the current folder.
    if (s.empty()) s = ".";
    return json(s);
}

CommandResult path_normalize(const Call& c) {
    auto p = c.args.req("path", shell::read_text);
    if (!p) return std::unexpected(p.error());
    std::string s = fs::path(*p).lexically_normal().string();
    if (s.size() > 1 && s.back() == '/') s.pop_back();
    // "/a/./b/" becomes "/a/b", and an empty path becomes ".".
    return json(s.empty() ? "." : s);
}

CommandResult path_dirname(const Call& c) {
    auto p = c.args.req("path", shell::read_text);
    if (!p) return std::unexpected(p.error());
    // Trailing slashes go first, since parent_path() of "/a/b/" would be "/a/b" and not "/a". A
    // bare name such as "file" has no parent and gives an error, while "/" is its own parent.
    std::string s = *p;
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    fs::path parent = fs::path(s).parent_path();
    if (parent.empty()) return std::unexpected("the path " + *p + " has no parent folder");
    return json(parent.string());
}

CommandResult path_basename(const Call& c) {
    auto p = c.args.req("path", shell::read_text);
    if (!p) return std::unexpected(p.error());
    auto ext = c.args.opt("ext", shell::read_text);
    if (!ext) return std::unexpected(ext.error());
    std::string s = *p;
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    std::string name = fs::path(s).filename().string();
    // The name must be longer than the extension, so a name is never cut down to nothing: with
    // ".png", "a.png" gives "a" but ".png" stays as it is.
    if (*ext && !(*ext)->empty() && name.size() > (*ext)->size() && name.ends_with(**ext))
        name.resize(name.size() - (*ext)->size());
    return json(name);
}

CommandResult path_extname(const Call& c) {
    auto p = c.args.req("path", shell::read_text);
    if (!p) return std::unexpected(p.error());
    // Only the last extension counts, and it is returned without its dot: "a.tar.gz" gives "gz". A
    // dot file such as ".bashrc" has none and gives an error, while "a." gives an empty text.
    std::string ext = fs::path(*p).extension().string();
    if (ext.empty()) return std::unexpected("the path " + *p + " has no extension");
    return json(ext.substr(1));
}

CommandResult path_is_absolute(const Call& c) {
    auto p = c.args.req("path", shell::read_text);
    if (!p) return std::unexpected(p.error());
    return json(fs::path(*p).is_absolute());
}

// emit and emit_to: to every listening page.
CommandResult event_emit(const Call& c) {
    auto event = c.args.req("event", shell::read_text);
    if (!event) return std::unexpected(event.error());
    // The name is checked before the event reaches the app, so an illegal one is reported to the
    // caller and not sent.
    if (!shell::EventHub::valid_event_name(*event)) return std::unexpected("illegal event name: " + *event);
    c.app.emit(*event, c.args.value("payload"));
    return json(nullptr);
}

CommandResult process_exit(const Call& c) {
    auto code = c.args.opt("code", shell::read_i64);
    if (!code) return std::unexpected(code.error());
    // A missing code means 0. A code of the wrong type has already returned an error above, so the
    // application does not exit on it.
    c.app.host().exit(static_cast<int>(code->value_or(0)));
    return json(nullptr);
}

CommandResult process_restart(const Call& c) {
    c.app.host().restart();
    return json(nullptr);
}

CommandResult resources_close(const Call& c) {
    auto rid = c.args.req("rid", shell::read_u32);
    if (!rid) return std::unexpected(rid.error());
    // When the state cannot close this id, the caller gets an error and not a silent success.
    if (!c.state->resources.close(*rid)) return std::unexpected(invalid_resource_text(*rid));
    return json(nullptr);
}

// Command names and their handlers. Every row runs on the main thread, so a handler added here
// must not block; app_query and event_emit each stand under several names.
constexpr CommandRow<PluginContext> kCoreCommands[] = {
    {"plugin:log|log", Runs::main_thread, log_record},
    {"plugin:app|name", Runs::main_thread, app_query},
    {"plugin:app|version", Runs::main_thread, app_query},
    {"plugin:app|identifier", Runs::main_thread, app_query},
    {"plugin:path|resolve_directory", Runs::main_thread, path_resolve_directory},
    {"plugin:path|join", Runs::main_thread, path_join},
    {"plugin:path|normalize", Runs::main_thread, path_normalize},
    {"plugin:path|dirname", Runs::main_thread, path_dirname},
    {"plugin:path|basename", Runs::main_thread, path_basename},
    {"plugin:path|extname", Runs::main_thread, path_extname},
    {"plugin:path|is_absolute", Runs::main_thread, path_is_absolute},
    {"plugin:event|emit", Runs::main_thread, event_emit},
    {"plugin:event|emit_to", Runs::main_thread, event_emit},
    {"plugin:process|exit", Runs::main_thread, process_exit},
    {"plugin:process|restart", Runs::main_thread, process_restart},
    {"plugin:resources|close", Runs::main_thread, resources_close},
};

}  // namespace

// One context of app and state is registered for the whole table; resources_close finds its
// resources through that state.
void add_core_plugins(shell::App& app, const std::shared_ptr<PluginState>& state) {
    add_commands<PluginContext>(app, {app, state}, kCoreCommands);
}

}  // namespace tolva::host::plugins
