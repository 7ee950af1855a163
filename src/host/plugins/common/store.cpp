/*
 * Keeps JSON key-value files in memory for pages and writes them back whole. A load command turns
 * a page's path into a file under the app data folder, reads it, and hands out a resource id that
 * the other commands use to find the open store. The registry maps files to ids so that one file
 * has one open store. Changes touch memory first and reach the disk through an explicit save or a
 * delayed one. Where locks nest, a store's save mutex is taken before its data mutex.
 */
#include "host/plugins/common/store.hpp"

#include "host/plugins/common/atomic_file.hpp"
#include "host/plugins/common/credentials.hpp"
#include "host/plugins/common/host_plugins.hpp"
#include "host/plugins/common/plugin_command.hpp"
#include "shell/logging.hpp"
#include "shell/store_paths.hpp"

#include <boost/asio/steady_timer.hpp>

#include <cerrno>
#include <chrono>
#include <ctime>

namespace tolva::host::plugins {

namespace fs = std::filesystem;

namespace {

auto log() {
    return shell::logger("app_lib::store");
}

// Has one-second resolution and no colons, so it fits in a file name but can repeat; load() adds a
// counter for that case.
std::string utc_stamp() {
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y%m%dT%H%M%SZ", &tm);
    return buf;
}

}  // namespace

// Refuses empty paths, embedded NULs and a leading or trailing slash, then checks each component.
// The check is on the text alone, so the file need not exist.
std::expected<fs::path, std::string> store_file_path(const fs::path& base, std::string_view path) {
    auto refuse = [&] { return std::unexpected("invalid store path: " + std::string(path)); };
    if (path.empty() || path.find('\0') != std::string_view::npos || path.front() == '/' ||
        path.back() == '/')
        return refuse();
    fs::path rel(path);
    // For "a/../b" the parts are "a", ".." and "b", and the second one refuses the whole path even
    // though it would stay inside the base.
    for (const auto& part : rel) {
        const std::string p = part.string();
        if (p.empty() || p == "." || p == "..") return refuse();
    }
    // The credential fallback file lives beside the stores; pages never reach it as one.
    if (rel == fs::path(kCredentialFileName)) return refuse();
    return base / rel;
}

// Replaces the data in memory only once the outcome is known; a failed read or a failed move aside
// returns the error and leaves the data as it was.
std::expected<void, std::string> StoreFile::load() {
    // The read happens before the lock, so get and set on the main thread do not wait for this
    // disk access.
    auto text = read_whole_file(file_);
    std::lock_guard lock(mutex_);
    aside_.reset();
    if (!text) {
        if (text.error().code == ENOENT) {
            data_ = defaults_;
            return {};
        }
        return std::unexpected("failed to read store " + file_.filename().string() + ": " +
                               text.error().text);
    }
    // With exceptions off, malformed text gives a discarded value that is not an object, so it
    // takes the same path as valid JSON such as [1,2].
    json parsed = json::parse(*text, nullptr, false);
    if (parsed.is_object()) {
        data_ = std::move(parsed);
        return {};
    }
    // Not a store: keep the bytes for the user, start empty.
    fs::path aside = file_;
    aside += ".corrupt-" + utc_stamp();
    // Finds a free name so an earlier kept file is not overwritten: first the plain stamp, then
    // the stamp with "-1", "-2" and so on.
    for (int n = 1; fs::exists(aside); ++n) {
        aside = file_;
        aside += ".corrupt-" + utc_stamp() + "-" + std::to_string(n);
    }
    std::error_code ec;
    fs::rename(file_, aside, ec);
    if (ec)
        return std::unexpected("store " + file_.filename().string() +
                               " is not a JSON object and could not be moved aside: " + ec.message());
    log()->warn("[store] {} is not a JSON object; kept as {} and started empty", file_.filename().string(),
                aside.filename().string());
    aside_ = aside;
    data_ = defaults_;
    return {};
}

// Takes the snapshot while holding save_mutex, so of two overlapping saves the later writer also
// has the later data. Invalid UTF-8 is replaced in the output instead of making dump throw.
std::expected<void, std::string> StoreFile::save() {
    std::lock_guard writer(save_mutex);
    std::string text = snapshot().dump(2, ' ', false, json::error_handler_t::replace);
    auto r = write_file_atomic(file_, text);
    if (!r) return std::unexpected("failed to save store " + file_.filename().string() + ": " + r.error());
    return {};
}

std::optional<json> StoreFile::get(const std::string& key) const {
    std::lock_guard lock(mutex_);
    auto it = data_.find(key);
    if (it == data_.end()) return std::nullopt;
    return *it;
}

void StoreFile::set(const std::string& key, json value) {
    std::lock_guard lock(mutex_);
    data_[key] = std::move(value);
}

bool StoreFile::erase(const std::string& key) {
    std::lock_guard lock(mutex_);
    return data_.erase(key) > 0;
}

// Leaves the store empty even when it has defaults; reset() is the one that brings them back.
void StoreFile::clear() {
    std::lock_guard lock(mutex_);
    data_ = json::object();
}

void StoreFile::reset() {
    std::lock_guard lock(mutex_);
    data_ = defaults_;
}

// Returns a copy, so callers can walk or serialise it without holding the lock.
json StoreFile::snapshot() const {
    std::lock_guard lock(mutex_);
    return data_;
}

std::optional<fs::path> StoreFile::kept_aside() const {
    std::lock_guard lock(mutex_);
    return aside_;
}

namespace {

using StorePtr = std::shared_ptr<StoreFile>;

// An id that belongs to another kind of resource gets the same refusal as a closed one, because
// the typed lookup returns null for both.
std::expected<StorePtr, std::string> find_store(PluginState& state, const PluginArgs& a) {
    auto rid = a.req("rid", shell::read_u32);
    if (!rid) return std::unexpected(rid.error());
    auto s = state.resources.get<StoreFile>(*rid);
    if (!s) return std::unexpected(invalid_resource_text(*rid));
    return s;
}

// After a change: a store with auto-save writes itself once the delay has passed.
void schedule_auto_save(shell::App& app, const StorePtr& s) {
    if (!s->auto_save_ms) return;
    {
        // One pending save covers all changes made before it runs, and later changes do not
        // restart the delay. With 100 ms, sets at 0, 40 and 90 ms lead to one write soon after 100
        // ms that holds all three.
        std::lock_guard lock(s->save_mutex);
        if (s->save_pending) return;
        s->save_pending = true;
    }
    auto timer = std::make_shared<boost::asio::steady_timer>(app.runtime().io(),
                                                             std::chrono::milliseconds(*s->auto_save_ms));
    // The handler holds the timer and the store. Without the timer capture the last reference
    // would go when this function returns, and the wait would be cancelled.
    timer->async_wait([timer, s, &app](const boost::system::error_code&) {
        app.runtime().spawn_blocking([s] {
            {
                // Cleared before the save, so a change made during the write schedules another one
                // instead of being missed. The lock must end here because save() takes the same
                // non-recursive mutex.
                std::lock_guard lock(s->save_mutex);
                s->save_pending = false;
            }
            if (auto r = s->save(); !r) log()->warn("[store] auto-save failed: {}", r.error());
        });
    });
}

using Call = PluginCall<PluginContext>;

// A command on one open store: the store of the `rid` argument first.
template <CommandResult (*Body)(const Call&, const StorePtr&)>
CommandResult on_store(const Call& c) {
    auto s = find_store(*c.state, c.args);
    if (!s) return std::unexpected(s.error());
    return Body(c, *s);
}

// Opens the store of a path, or answers the id it already has. For a store that is already open
// the options are checked but otherwise ignored.
CommandResult store_load(const Call& c) {
    const auto& a = c.args;
    auto& registry = *c.state->stores;
    auto path = a.req("path", shell::read_text);
    if (!path) return std::unexpected(path.error());
    auto options = a.options("options");
    if (!options) return std::unexpected(options.error());
    std::optional<unsigned> auto_save;
    json defaults = json::object();
    // True means 100 ms, a number is the delay itself, and false, null or absent means no
    // auto-save. Zero still turns it on, since the optional is then set.
    if (auto it = options->find("autoSave"); it != options->end() && !it->is_null()) {
        if (it->is_boolean()) {
            if (it->get<bool>()) auto_save = 100;
        } else if (auto ms = shell::read_u32(*it)) {
            auto_save = *ms;
        } else {
            return std::unexpected(a.invalid("options", ms.error()));
        }
    }
    if (auto it = options->find("defaults"); it != options->end() && !it->is_null()) {
        if (!it->is_object()) return std::unexpected(a.invalid("options", shell::invalid_type(*it, "a map")));
        defaults = *it;
    }
    auto base = shell::app_data_dir();
    if (!base) return std::unexpected("no app data folder: " + base.error());
    auto file = store_file_path(*base, *path);
    if (!file) return std::unexpected(file.error());

    // Held through lookup, load and registration, so two loads of one path on the blocking pool
    // cannot open it twice.
    std::lock_guard lock(registry.mutex);
    // Closing an id does not touch the registry, so an entry may point to a closed store; it is
    // dropped here and the file gets a new id.
    if (auto it = registry.by_file.find(*file); it != registry.by_file.end()) {
        if (c.state->resources.get<StoreFile>(it->second)) return json(it->second);
        registry.by_file.erase(it);
    }
    auto store = std::make_shared<StoreFile>(*file, std::move(defaults));
    store->auto_save_ms = auto_save;
    // Loaded before it is added, so a failed load leaves neither an id nor a registry entry.
    if (auto r = store->load(); !r) return std::unexpected(r.error());
    const std::uint32_t rid = c.state->resources.add(store);
    registry.by_file[*file] = rid;
    return json(rid);
}

// Never opens a file: a store that is not open, or a missing app data folder, answers null.
CommandResult store_get_store(const Call& c) {
    auto& registry = *c.state->stores;
    auto path = c.args.req("path", shell::read_text);
    if (!path) return std::unexpected(path.error());
    auto base = shell::app_data_dir();
    if (!base) return json(nullptr);
    auto file = store_file_path(*base, *path);
    if (!file) return std::unexpected(file.error());
    std::lock_guard lock(registry.mutex);
    auto it = registry.by_file.find(*file);
    if (it == registry.by_file.end() || !c.state->resources.get<StoreFile>(it->second)) return json(nullptr);
    return json(it->second);
}

shell::JsonRead<std::string> key_of(const PluginArgs& a) { return a.req("key", shell::read_text); }

// "exists" tells a stored null apart from a missing key, as both give a null value.
CommandResult store_get(const Call& c, const StorePtr& s) {
    auto key = key_of(c.args);
    if (!key) return std::unexpected(key.error());
    auto v = s->get(*key);
    return json{{"value", v ? *v : json(nullptr)}, {"exists", v.has_value()}};
}

CommandResult store_has(const Call& c, const StorePtr& s) {
    auto key = key_of(c.args);
    if (!key) return std::unexpected(key.error());
    return json(s->get(*key).has_value());
}

CommandResult store_set(const Call& c, const StorePtr& s) {
    auto key = key_of(c.args);
    if (!key) return std::unexpected(key.error());
    s->set(*key, c.args.value("value"));
    schedule_auto_save(c.app, s);
    return json(nullptr);
}

CommandResult store_delete(const Call& c, const StorePtr& s) {
    auto key = key_of(c.args);
    if (!key) return std::unexpected(key.error());
    bool existed = s->erase(*key);
    // Deleting a missing key changes nothing, so it schedules no write.
    if (existed) schedule_auto_save(c.app, s);
    return json(existed);
}

CommandResult store_clear(const Call& c, const StorePtr& s) {
    s->clear();
    schedule_auto_save(c.app, s);
    return json(nullptr);
}

CommandResult store_reset(const Call& c, const StorePtr& s) {
    s->reset();
    schedule_auto_save(c.app, s);
    return json(nullptr);
}

CommandResult store_keys(const Call&, const StorePtr& s) {
    json out = json::array();
    // The copy needs a name because items() only refers to it. Objects iterate in key order, so
    // keys and values line up while the store is unchanged.
    const json data = s->snapshot();
    for (auto& [k, v] : data.items()) out.push_back(k);
    return out;
}

CommandResult store_values(const Call&, const StorePtr& s) {
    json out = json::array();
    const json data = s->snapshot();
    for (auto& [k, v] : data.items()) out.push_back(v);
    return out;
}

CommandResult store_entries(const Call&, const StorePtr& s) {
    json out = json::array();
    const json data = s->snapshot();
    for (auto& [k, v] : data.items()) out.push_back(json::array({k, v}));
    return out;
}

CommandResult store_length(const Call&, const StorePtr& s) { return json(s->snapshot().size()); }

// Drops unsaved changes. An auto-save already pending still runs and writes whatever was just
// loaded.
CommandResult store_reload(const Call&, const StorePtr& s) {
    if (auto r = s->load(); !r) return std::unexpected(r.error());
    return json(nullptr);
}

CommandResult store_save(const Call&, const StorePtr& s) {
    if (auto r = s->save(); !r) return std::unexpected(r.error());
    return json(nullptr);
}

// The three rows that read or write store files run on the blocking pool; the others work on
// memory.
constexpr CommandRow<PluginContext> kStoreCommands[] = {
    {"plugin:store|load", Runs::blocking_pool, store_load},
    {"plugin:store|get_store", Runs::main_thread, store_get_store},
    {"plugin:store|get", Runs::main_thread, on_store<store_get>},
    {"plugin:store|has", Runs::main_thread, on_store<store_has>},
    {"plugin:store|set", Runs::main_thread, on_store<store_set>},
    {"plugin:store|delete", Runs::main_thread, on_store<store_delete>},
    {"plugin:store|clear", Runs::main_thread, on_store<store_clear>},
    {"plugin:store|reset", Runs::main_thread, on_store<store_reset>},
    {"plugin:store|keys", Runs::main_thread, on_store<store_keys>},
    {"plugin:store|values", Runs::main_thread, on_store<store_values>},
    {"plugin:store|entries", Runs::main_thread, on_store<store_entries>},
    {"plugin:store|length", Runs::main_thread, on_store<store_length>},
    {"plugin:store|reload", Runs::blocking_pool, on_store<store_reload>},
    {"plugin:store|save", Runs::blocking_pool, on_store<store_save>},
};

}  // namespace

void add_store_plugin(shell::App& app, const std::shared_ptr<PluginState>& state) {
    add_commands<PluginContext>(app, {app, state}, kStoreCommands);
}

}  // namespace tolva::host::plugins
