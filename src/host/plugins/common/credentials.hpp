// The protected credential store of the pages (main window, local pages only):
//
//   get_many {names: [text…]} → {name: value | null …}
//   set {name, value}
//   delete {name}            (an absent entry is not an error)
//
// Entries live in the Secret Service (libsecret, schema
// "com.tolvaiptv.app.Credential", attribute "name"). When no Secret Service
// answers on the session bus, they go to an owner-only (0600) JSON file in the
// owner-only (0700) app data folder, and the program logs once that they are
// protected by file permissions only. When a later run finds a Secret Service,
// the entries left in that file are moved into it and the file is removed
// (logged once). Values never reach a log line.
#pragma once

#include "shell/secret_store.hpp"

#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tolva::shell {
class App;
}

namespace tolva::host::plugins {

struct PluginState;

inline constexpr std::string_view kCredentialFileName = ".credentials.json";

class CredentialStore : public shell::SecretStore {
public:
    enum class Backend { undecided, secret_service, file };

    // Blocking (D-Bus or file work): call off the main thread.
    std::expected<std::optional<std::string>, std::string> get(const std::string& name) override;
    std::expected<void, std::string> set(const std::string& name, const std::string& value) override;
    std::expected<void, std::string> remove(const std::string& name);

    Backend backend();

private:
    Backend decide();  // under mutex_
    void move_file_into_service();  // under mutex_, once the Secret Service answered
    std::expected<std::map<std::string, std::string>, std::string> read_file(const std::filesystem::path& f);
    std::expected<std::filesystem::path, std::string> file_path();

    std::mutex mutex_;
    Backend backend_ = Backend::undecided;
};

// The check applied to entry names: 1–256 bytes, no control characters.
std::optional<std::string> credential_name_problem(std::string_view name);

void add_credentials_plugin(shell::App& app, const std::shared_ptr<PluginState>& state);

}  // namespace tolva::host::plugins
