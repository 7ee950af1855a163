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

fs::path env_dir(const char* var, const fs::path& fallback) {
    const char* v = std::getenv(var);
    if (v && *v == '/') return v;
    return fallback;
}

std::string sanitized_target(std::string_view t) {
    std::string out;
    for (char c : t.substr(0, 64))
        if (std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == ':' || c == '.' || c == '-')
            out += c;
    return out.empty() ? "webview" : out;
}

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
    if (!home) return std::nullopt;
    if (name == "AppConfig") return env_dir("XDG_CONFIG_HOME", *home / ".config") / id;
    if (name == "AppCache") return env_dir("XDG_CACHE_HOME", *home / ".cache") / id;
    return std::nullopt;
}

void add_core_plugins(shell::App& app, const std::shared_ptr<PluginState>& state) {
    add_sync(app, "plugin:log|log", [](const PluginArgs& a, const shell::Invoke&) -> CommandResult {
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
        shell::logger(sanitized_target(target->value_or("webview")))->log(*level, "{}", *message);
        return json(nullptr);
    });

    for (const char* q : {"name", "version", "identifier"}) {
        add_sync(app, std::string("plugin:app|") + q,
                 [](const PluginArgs&, const shell::Invoke& i) -> CommandResult {
                     auto v = manifest::answer_app_query(i.name);
                     if (!v) return std::unexpected("Command " + i.name + " not found");
                     return *v;
                 });
    }

    add_sync(app, "plugin:path|resolve_directory",
             [](const PluginArgs& a, const shell::Invoke&) -> CommandResult {
                 auto dir = a.req("directory", shell::read_text);
                 if (!dir) return std::unexpected(dir.error());
                 auto rel = a.opt("path", shell::read_text);
                 if (!rel) return std::unexpected(rel.error());
                 auto base = base_directory(*dir);
                 if (!base) return std::unexpected("unknown base directory: " + *dir);
                 fs::path out = *base;
                 if (*rel && !(*rel)->empty()) {
                     fs::path r(**rel);
                     if (r.is_absolute())
                         return std::unexpected(a.invalid("path", "must be a relative path"));
                     out = (out / r).lexically_normal();
                 }
                 std::string s = out.string();
                 if (s.size() > 1 && s.back() == '/') s.pop_back();
                 return json(s);
             });
    add_sync(app, "plugin:path|join", [](const PluginArgs& a, const shell::Invoke&) -> CommandResult {
        auto parts = a.req("paths", shell::read_text_list);
        if (!parts) return std::unexpected(parts.error());
        fs::path out;
        for (const auto& p : *parts) out /= p;
        std::string s = out.lexically_normal().string();
        if (s.empty()) s = ".";
        return json(s);
    });
    add_sync(app, "plugin:path|normalize", [](const PluginArgs& a, const shell::Invoke&) -> CommandResult {
        auto p = a.req("path", shell::read_text);
        if (!p) return std::unexpected(p.error());
        std::string s = fs::path(*p).lexically_normal().string();
        if (s.size() > 1 && s.back() == '/') s.pop_back();
        return json(s.empty() ? "." : s);
    });
    add_sync(app, "plugin:path|dirname", [](const PluginArgs& a, const shell::Invoke&) -> CommandResult {
        auto p = a.req("path", shell::read_text);
        if (!p) return std::unexpected(p.error());
        std::string s = *p;
        while (s.size() > 1 && s.back() == '/') s.pop_back();
        fs::path parent = fs::path(s).parent_path();
        if (parent.empty()) return std::unexpected("the path " + *p + " has no parent folder");
        return json(parent.string());
    });
    add_sync(app, "plugin:path|basename", [](const PluginArgs& a, const shell::Invoke&) -> CommandResult {
        auto p = a.req("path", shell::read_text);
        if (!p) return std::unexpected(p.error());
        auto ext = a.opt("ext", shell::read_text);
        if (!ext) return std::unexpected(ext.error());
        std::string s = *p;
        while (s.size() > 1 && s.back() == '/') s.pop_back();
        std::string name = fs::path(s).filename().string();
        if (*ext && !(*ext)->empty() && name.size() > (*ext)->size() && name.ends_with(**ext))
            name.resize(name.size() - (*ext)->size());
        return json(name);
    });
    add_sync(app, "plugin:path|extname", [](const PluginArgs& a, const shell::Invoke&) -> CommandResult {
        auto p = a.req("path", shell::read_text);
        if (!p) return std::unexpected(p.error());
        std::string ext = fs::path(*p).extension().string();
        if (ext.empty()) return std::unexpected("the path " + *p + " has no extension");
        return json(ext.substr(1));
    });
    add_sync(app, "plugin:path|is_absolute", [](const PluginArgs& a, const shell::Invoke&) -> CommandResult {
        auto p = a.req("path", shell::read_text);
        if (!p) return std::unexpected(p.error());
        return json(fs::path(*p).is_absolute());
    });

    auto emit = [](const PluginArgs& a, const shell::Invoke& i, shell::App& app) -> CommandResult {
        auto event = a.req("event", shell::read_text);
        if (!event) return std::unexpected(event.error());
        if (!shell::EventHub::valid_event_name(*event))
            return std::unexpected("illegal event name: " + *event);
        (void)i;
        app.emit(*event, a.value("payload"));
        return json(nullptr);
    };
    shell::App* appp = &app;
    add_sync(app, "plugin:event|emit",
             [emit, appp](const PluginArgs& a, const shell::Invoke& i) { return emit(a, i, *appp); });
    add_sync(app, "plugin:event|emit_to",
             [emit, appp](const PluginArgs& a, const shell::Invoke& i) { return emit(a, i, *appp); });

    add_sync(app, "plugin:process|exit", [appp](const PluginArgs& a, const shell::Invoke&) -> CommandResult {
        auto code = a.opt("code", shell::read_i64);
        if (!code) return std::unexpected(code.error());
        appp->host().exit(static_cast<int>(code->value_or(0)));
        return json(nullptr);
    });
    add_sync(app, "plugin:process|restart", [appp](const PluginArgs&, const shell::Invoke&) -> CommandResult {
        appp->host().restart();
        return json(nullptr);
    });

    add_sync(app, "plugin:resources|close",
             [state](const PluginArgs& a, const shell::Invoke&) -> CommandResult {
                 auto rid = a.req("rid", shell::read_u32);
                 if (!rid) return std::unexpected(rid.error());
                 if (!state->resources.close(*rid)) return std::unexpected(invalid_resource_text(*rid));
                 return json(nullptr);
             });
}

}  // namespace tolva::host::plugins
