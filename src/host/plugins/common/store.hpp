// The key-value store plugin: JSON object files in the app data folder
// (".xtream.creds.json" ...), kept in memory while open, written whole through
// a temporary file and a rename.
//
//   load {path, options?: {autoSave?: bool | ms, defaults?: {…}}} → rid
//        (the same path loaded again answers the same rid)
//   get_store {path} → rid | null
//   get {rid, key} → {value, exists}      has {rid, key} → bool
//   set {rid, key, value}                  delete {rid, key} → bool (it existed)
//   clear {rid}   reset {rid} (back to the defaults)   reload {rid}   save {rid}
//   keys / values / entries ([[key, value] …]) / length {rid}
//
// `path` is relative to the app data folder and may not leave it. A file that
// is not a JSON object is renamed aside ("<name>.corrupt-<UTC stamp>") with a
// warning, and the store starts empty.
#pragma once

#include "host/plugins/common/resources.hpp"

#include <nlohmann/json.hpp>

#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace tolva::shell {
class App;
}

namespace tolva::host::plugins {

struct PluginState;

// The file of a store path inside `base`, or the refusal text.
std::expected<std::filesystem::path, std::string> store_file_path(const std::filesystem::path& base,
                                                                  std::string_view path);

class StoreFile : public Resource {
public:
    StoreFile(std::filesystem::path file, nlohmann::json defaults)
        : file_(std::move(file)), defaults_(std::move(defaults)) {}

    // Reads the file (missing: the defaults). A non-object file is moved aside.
    std::expected<void, std::string> load();
    // Writes the whole store (atomically).
    std::expected<void, std::string> save();

    std::optional<nlohmann::json> get(const std::string& key) const;
    void set(const std::string& key, nlohmann::json value);
    bool erase(const std::string& key);
    void clear();
    void reset();
    nlohmann::json snapshot() const;

    const std::filesystem::path& file() const { return file_; }
    // Set when the last load moved a bad file aside.
    std::optional<std::filesystem::path> kept_aside() const;

    std::optional<unsigned> auto_save_ms;
    std::mutex save_mutex;      // one writer at a time
    bool save_pending = false;  // guarded by save_mutex

private:
    std::filesystem::path file_;
    nlohmann::json defaults_;
    mutable std::mutex mutex_;
    nlohmann::json data_ = nlohmann::json::object();
    std::optional<std::filesystem::path> aside_;
};

class StoreRegistry {
public:
    std::mutex mutex;
    std::map<std::filesystem::path, std::uint32_t> by_file;
};

void add_store_plugin(shell::App& app, const std::shared_ptr<PluginState>& state);

}  // namespace tolva::host::plugins
