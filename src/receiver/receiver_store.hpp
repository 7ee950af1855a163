// receiver.json: the receiver id and the paired devices, kept across runs.
// Device keys never rest in clear: each is sealed (secretbox) under a master
// key held by the credential store; a plain key of an older file is read and
// sealed at the next save. The file is replaced whole (temporary file and
// rename), mode 0600 in a 0700 folder; a file that does not parse is moved
// to receiver.json.corrupt.
#pragma once

#include "receiver/receiver_state.hpp"
#include "shell/secret_store.hpp"

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace tolva::receiver {

inline constexpr std::string_view kStoreFileName = "receiver.json";
inline constexpr std::string_view kMasterKeyName = "receiver.device-key-seal";

// Seals and opens device keys with the master key of `secrets` (made on first use).
class KeySeal {
public:
    explicit KeySeal(shell::SecretStore* secrets) : secrets_(secrets) {}
    std::expected<std::string, std::string> seal(const std::string& key);
    // None when the text is not a sealed key this master key opens.
    std::optional<std::string> open(const std::string& sealed);

private:
    std::expected<std::string, std::string> master(bool create);
    shell::SecretStore* secrets_;
    std::optional<std::string> master_;
};

bool valid_receiver_id(std::string_view id);
bool valid_device_key(std::string_view key);
std::string new_receiver_id();

// The valid devices of a store text, or the JSON reader's error.
std::expected<std::vector<PairedDevice>, std::string> parse_receiver_store(std::string_view text, KeySeal& seal);
std::vector<PairedDevice> load_receiver_store(const std::filesystem::path& folder, KeySeal& seal);
std::string ensure_receiver_id(const std::filesystem::path& folder, KeySeal& seal);
std::expected<void, std::string> save_receiver_store(const std::filesystem::path& folder, const std::string& id,
                                                     const std::vector<PairedDevice>& devices, KeySeal& seal);

}  // namespace tolva::receiver
