// receiver.json: the receiver id and the paired devices, kept across runs.
// Device keys never rest in clear: each is sealed (secretbox) under a master
// key held by the credential store; a plain key of an older file is read and
// sealed at the next save. A device whose key cannot be opened in this run
// (a keyring that answers late) stays in the file as it is. The file is replaced whole (temporary file and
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

// Seals and opens device keys with the master key of `secrets`. A master key
// is made only when the store is asked to and none is found.
class KeySeal {
public:
    explicit KeySeal(shell::SecretStore* secrets) : secrets_(secrets) {}
    std::expected<std::string, std::string> seal(const std::string& key, bool may_create);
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
// Why a save failed: the keys could not be sealed (nothing was written), or the file work failed.
struct StoreSaveError {
    enum class Kind { seal, io } kind;
    std::string text;
};
// Writes the id and the list. Devices of the current file whose sealed key
// cannot be opened now (the seal is missing or another one) are written back
// unchanged, ahead of the list; while there are any, no new seal is made.
std::expected<void, StoreSaveError> save_receiver_store(const std::filesystem::path& folder, const std::string& id,
                                                        const std::vector<PairedDevice>& devices, KeySeal& seal);

}  // namespace tolva::receiver
