/*
 * Keeps the receiver's id and paired devices in a JSON file, with device keys encrypted under a
 * master key held in the credential store. Loading goes from read_text_file through
 * read_store_file, which checks the shape, to valid_devices, which opens sealed keys through
 * KeySeal and drops unusable entries. Saving reads the file again to carry over entries it cannot
 * open, seals the given keys anew and replaces the file as a whole. That read and replace take no
 * lock here, so callers must not let two saves overlap.
 */
#include "receiver/receiver_store.hpp"

#include "receiver/receiver_text.hpp"
#include "receiver/strict_json.hpp"
#include "net/utf8.hpp"
#include "shell/helpers.hpp"
#include "shell/json_reader.hpp"
#include "shell/logging.hpp"
#include "shell/user_file.hpp"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <span>
#include <cerrno>
#include <fstream>
#include <mutex>
#include <sstream>

#include <sys/stat.h>

namespace tolva::receiver {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

// Marks a sealed key: after it come the nonce and then the encrypted box, both in hex.
// valid_devices and KeySeal::open tell sealed keys from plain ones by it.
constexpr std::string_view kSealedPrefix = "sealed1:";
// Also compared in save_receiver_store, to tell an absent master key from a credential store that
// failed; master() must return exactly this text for that case.
constexpr std::string_view kNoSeal = "no device-key seal";

auto store_log() { return shell::logger("app_lib::receiver_store"); }

std::string hex(const unsigned char* p, std::size_t n) {
    std::string out;
    shell::hex_encode(std::span<const std::uint8_t>(p, n), out);
    return out;
}

// Gives none for an odd length or a character that is not a hex digit. Upper case is accepted
// here, unlike in lower_hex.
std::optional<std::string> unhex(std::string_view t) {
    if (t.size() % 2) return std::nullopt;
    std::string out(t.size() / 2, '\0');
    std::size_t len = 0;
    if (sodium_hex2bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), t.data(), t.size(), nullptr, &len,
                       nullptr) != 0 ||
        len != out.size())
        return std::nullopt;
    return out;
}

// True for an empty text, so callers test the length as well.
bool lower_hex(std::string_view t) {
    return std::all_of(t.begin(), t.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// A device as the file has it: the key may be plain or sealed, and nothing but the field types has
// been checked. PairedDevice holds the opened key instead.
struct StoreDevice {
    std::string key, device_name, created_at;
};
// The version is kept as read; callers compare it with 1 themselves. A missing or null id leaves
// `id` empty.
struct StoreFile {
    std::uint32_t v = 0;
    std::optional<std::string> id;
    std::vector<StoreDevice> devices;
};

std::expected<StoreDevice, std::string> read_device(const json& v) {
    StoreDevice d;
    const auto field = [](const json* f, std::string_view name) -> std::expected<std::string, std::string> {
        if (!f) return std::unexpected(shell::missing_field(name));
        return shell::read_text(*f);
    };
    // Both accepted forms, an object or an array in the order key, name, time, are first reduced
    // to three pointers into `v`. The fields are then read in that fixed order, so with several
    // bad fields the key's error is the one returned.
    const json *k = nullptr, *n = nullptr, *c = nullptr;
    if (v.is_object()) {
        if (auto it = v.find("key"); it != v.end()) k = &*it;
        if (auto it = v.find("deviceName"); it != v.end()) n = &*it;
        if (auto it = v.find("createdAt"); it != v.end()) c = &*it;
    } else if (v.is_array()) {
        if (v.size() != 3) return std::unexpected("invalid length " + std::to_string(v.size()) +
                                                  ", expected struct PairedDevice with 3 elements");
        k = &v[0], n = &v[1], c = &v[2];
    } else {
        return std::unexpected(shell::invalid_type(v, "struct PairedDevice"));
    }
    auto key = field(k, "key");
    if (!key) return std::unexpected(key.error());
    auto name = field(n, "deviceName");
    if (!name) return std::unexpected(name.error());
    auto created = field(c, "createdAt");
    if (!created) return std::unexpected(created.error());
    return StoreDevice{std::move(*key), std::move(*name), std::move(*created)};
}

// One malformed device fails the whole file, which load_receiver_store then treats as corrupt. A
// version other than 1 is no error here as long as the shape fits; an unknown object field is not
// looked at.
std::expected<StoreFile, std::string> read_store_file(std::string_view text) {
    auto doc = parse_strict_json(text);
    if (!doc) return std::unexpected(doc.error().text);
    const json& v = *doc;
    const json *ver = nullptr, *id = nullptr, *devices = nullptr;
    if (v.is_object()) {
        if (auto it = v.find("v"); it != v.end()) ver = &*it;
        if (auto it = v.find("id"); it != v.end()) id = &*it;
        if (auto it = v.find("devices"); it != v.end()) devices = &*it;
    } else if (v.is_array()) {
        if (v.size() != 3)
            return std::unexpected("invalid length " + std::to_string(v.size()) +
                                   ", expected struct StoreFile with 3 elements");
        ver = &v[0], id = &v[1], devices = &v[2];
    } else {
        return std::unexpected(shell::invalid_type(v, "struct StoreFile"));
    }
    StoreFile f;
    if (!ver) return std::unexpected(shell::missing_field("v"));
    auto vv = shell::read_u32(*ver);
    if (!vv) return std::unexpected(vv.error());
    f.v = *vv;
    if (id && !id->is_null()) {
        auto t = shell::read_text(*id);
        if (!t) return std::unexpected(t.error());
        f.id = std::move(*t);
    }
    if (!devices) return std::unexpected(shell::missing_field("devices"));
    if (!devices->is_array()) return std::unexpected(shell::invalid_type(*devices, "a sequence"));
    for (const auto& d : *devices) {
        auto dev = read_device(d);
        if (!dev) return std::unexpected(dev.error());
        f.devices.push_back(std::move(*dev));
    }
    return f;
}

bool sealed_form(std::string_view key) { return key.starts_with(kSealedPrefix); }

// The devices of a version 1 store that can be used now. `unopened`, when
// given, receives the devices whose sealed key this seal cannot open.
std::vector<PairedDevice> valid_devices(const StoreFile& f, KeySeal& seal,
                                        std::vector<StoreDevice>* unopened = nullptr) {
    std::vector<PairedDevice> out;
    // Another version yields an empty list and leaves `unopened` untouched, so a caller cannot
    // tell it from a store without devices by the result.
    if (f.v != 1) return out;
    for (const auto& d : f.devices) {
        std::optional<std::string> key;
        // A plain key is taken as it stands; the next save that includes the device writes it
        // sealed.
        if (valid_device_key(d.key)) {
            key = d.key;
        } else if (auto opened = seal.open(d.key)) {
            // A box that opens to something other than a device key leaves `key` empty, and the
            // entry is dropped below rather than put in `unopened`.
            if (valid_device_key(*opened)) key = std::move(opened);
        } else if (unopened && sealed_form(d.key)) {
            // Kept exactly as read, including the sealed text, so that a save can write it back.
            // The name length is not checked on this path.
            unopened->push_back(d);
            continue;
        }
        if (!key || code_point_count(d.device_name) > 64) continue;
        out.push_back(PairedDevice{std::move(*key), d.device_name, d.created_at});
    }
    return out;
}

// Missing and failed are kept apart because ensure_receiver_id creates a file for the first but
// must not write over one it could not read.
enum class ReadEnd { ok, missing, failed };
struct ReadResult {
    ReadEnd end;
    std::string text;
    std::string error;
};

ReadResult read_text_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in) {
        // Taken at once, before another call can change errno.
        const int e = errno;
        if (e == ENOENT) return {ReadEnd::missing, {}, {}};
        return {ReadEnd::failed, {}, std::error_code(e, std::system_category()).message()};
    }
    std::ostringstream ss;
    ss << in.rdbuf();
    if (in.bad()) return {ReadEnd::failed, {}, "read failed"};
    std::string text = ss.str();
    // Counts as a failed read, not a corrupt store, so load_receiver_store leaves such a file
    // where it is.
    if (!net::valid_utf8(text)) return {ReadEnd::failed, {}, "stream did not contain valid UTF-8"};
    return {ReadEnd::ok, std::move(text), {}};
}

// One mutex for all KeySeal objects in the process; a member mutex would not stop two objects from
// each creating a master key.
std::mutex& master_mutex() {
    static std::mutex m;
    return m;
}

}  // namespace

// ---- key seal ----------------------------------------------------------------

std::expected<std::string, std::string> KeySeal::master(bool create) {
    if (master_) return *master_;
    if (!secrets_) return std::unexpected(std::string("no credential store"));
    // One process-wide step, so that two first saves cannot make two keys.
    std::lock_guard lock(master_mutex());
    auto got = secrets_->get(std::string(kMasterKeyName));
    if (!got) return std::unexpected(got.error());
    if (*got) {
        auto raw = unhex(**got);
        // A damaged entry is an error even when `create` is set. Replacing it would make the keys
        // sealed with the earlier master key unopenable.
        if (!raw || raw->size() != crypto_secretbox_KEYBYTES)
            return std::unexpected(std::string("the stored device-key seal is damaged"));
        master_ = std::move(*raw);
        return *master_;
    }
    // Reached when the credential store answered and has no entry; its own failures returned above
    // with their own text.
    if (!create) return std::unexpected(std::string(kNoSeal));
    std::array<unsigned char, crypto_secretbox_KEYBYTES> k{};
    crypto_secretbox_keygen(k.data());
    // Stored before it is cached: if the credential store refuses it, nothing gets sealed with a
    // key that would be lost at exit.
    if (auto ok = secrets_->set(std::string(kMasterKeyName), hex(k.data(), k.size())); !ok)
        return std::unexpected(ok.error());
    master_ = std::string(reinterpret_cast<const char*>(k.data()), k.size());
    // Wipes the local copy; master_ keeps the key for later calls.
    sodium_memzero(k.data(), k.size());
    return *master_;
}

// A fresh random nonce is drawn per call, so the same device key gives a different text at each
// save. `may_create` is passed to master() and decides whether a missing master key is made or
// reported as kNoSeal.
std::expected<std::string, std::string> KeySeal::seal(const std::string& key, bool may_create) {
    auto m = master(may_create);
    if (!m) return std::unexpected(m.error());
    std::array<unsigned char, crypto_secretbox_NONCEBYTES> nonce{};
    randombytes_buf(nonce.data(), nonce.size());
    std::string box(key.size() + crypto_secretbox_MACBYTES, '\0');
    crypto_secretbox_easy(reinterpret_cast<unsigned char*>(box.data()), reinterpret_cast<const unsigned char*>(key.data()),
                          key.size(), nonce.data(), reinterpret_cast<const unsigned char*>(m->data()));
    // The nonce is not secret and goes in front, where open() finds it. A 32-character key gives 8
    // characters of prefix, 48 for the 24-byte nonce and 96 for the 48-byte box, 152 in total.
    return std::string(kSealedPrefix) + hex(nonce.data(), nonce.size()) +
           hex(reinterpret_cast<const unsigned char*>(box.data()), box.size());
}

// Gives none for a plain key, damaged hex, a missing master key or a failed check alike; callers
// that care about the difference look at the prefix.
std::optional<std::string> KeySeal::open(const std::string& sealed) {
    if (!std::string_view(sealed).starts_with(kSealedPrefix)) return std::nullopt;
    auto raw = unhex(std::string_view(sealed).substr(kSealedPrefix.size()));
    // Nonce and authentication tag take 40 bytes together. Shorter input would make the size
    // subtractions below wrap around.
    if (!raw || raw->size() < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES) return std::nullopt;
    // Does not create a master key: a new one could not open a box made with another.
    auto m = master(false);
    if (!m) return std::nullopt;
    const auto* p = reinterpret_cast<const unsigned char*>(raw->data());
    const std::size_t box = raw->size() - crypto_secretbox_NONCEBYTES;
    std::string out(box - crypto_secretbox_MACBYTES, '\0');
    // The tag is verified as part of opening, so a different master key or an altered text gives
    // none instead of a garbled key.
    if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(out.data()), p + crypto_secretbox_NONCEBYTES, box,
                                   p, reinterpret_cast<const unsigned char*>(m->data())) != 0)
        return std::nullopt;
    return out;
}

// ---- store -------------------------------------------------------------------

bool valid_receiver_id(std::string_view id) { return id.size() >= 16 && lower_hex(id); }
// Exactly 32 lower-case hex digits. A sealed text fails this because of its prefix, so the two
// forms cannot be confused.
bool valid_device_key(std::string_view key) { return key.size() == 32 && lower_hex(key); }
std::string new_receiver_id() { return shell::random_token(); }

// Malformed text is an error, while unusable devices are left out without notice, among them those
// whose sealed key does not open.
std::expected<std::vector<PairedDevice>, std::string> parse_receiver_store(std::string_view text, KeySeal& seal) {
    auto f = read_store_file(text);
    if (!f) return std::unexpected(f.error());
    return valid_devices(*f, seal);
}

// Does not report failure to the caller: whatever goes wrong is logged and gives an empty list.
// Call it before ensure_receiver_id, which would write a new store over an unparsable file that
// this moves aside.
std::vector<PairedDevice> load_receiver_store(const fs::path& folder, KeySeal& seal) {
    const fs::path path = folder / kStoreFileName;
    auto r = read_text_file(path);
    if (r.end == ReadEnd::missing) return {};
    if (r.end == ReadEnd::failed) {
        store_log()->warn("[receiver] failed to read {}: {}", path.string(), r.error);
        return {};
    }
    if (auto f = read_store_file(r.text)) {
        std::vector<StoreDevice> unopened;
        auto devices = valid_devices(*f, seal, &unopened);
        if (!unopened.empty())
            store_log()->warn(
                "[receiver] {} paired device(s) in {} are sealed with a key the credential store does not give "
                "now; they stay stored for a later start",
                unopened.size(), path.string());
        return devices;
    } else {
        store_log()->warn("[receiver] {} is corrupt ({}), quarantining", path.string(), f.error());
    }
    std::error_code ec;
    // Once the file is moved, the store counts as missing and ensure_receiver_id starts a new one.
    // On POSIX systems the rename replaces an earlier quarantined file.
    fs::rename(path, folder / "receiver.json.corrupt", ec);
    if (ec) store_log()->warn("[receiver] failed to quarantine corrupt store {}: {}", path.string(), ec.message());
    return {};
}

std::string ensure_receiver_id(const fs::path& folder, KeySeal& seal) {
    auto r = read_text_file(folder / kStoreFileName);
    // The unreadable file is left alone, so this id is not stored and a later call may return a
    // different one.
    if (r.end == ReadEnd::failed) return new_receiver_id();
    std::vector<PairedDevice> devices;
    if (r.end == ReadEnd::ok) {
        auto f = read_store_file(r.text);
        if (f && f->v == 1 && f->id && valid_receiver_id(*f->id)) return *f->id;
        // A bad or absent id does not cost the devices: they are written back under the new id.
        // Those that do not open need no handling here, since the save collects them from the file
        // itself.
        if (f) devices = valid_devices(*f, seal);
    }
    std::string id = new_receiver_id();
    (void)save_receiver_store(folder, id, devices, seal);
    return id;
}

std::expected<void, StoreSaveError> save_receiver_store(const fs::path& folder, const std::string& id,
                                                        const std::vector<PairedDevice>& devices, KeySeal& seal) {
    using Kind = StoreSaveError::Kind;
    std::error_code ec;
    // The mode 0700, owner access only, is set just for a folder created here; an existing one
    // keeps its permissions.
    if (!fs::exists(folder, ec)) {
        fs::create_directories(folder, ec);
        if (ec) return std::unexpected(StoreSaveError{Kind::io, ec.message() + " (" + folder.string() + ")"});
        ::chmod(folder.c_str(), 0700);
    }
    // What the current file holds that this run cannot open goes back as it is.
    std::vector<StoreDevice> unopened;
    bool sealed_stored = false;
    if (auto r = read_text_file(folder / kStoreFileName); r.end == ReadEnd::ok) {
        if (auto f = read_store_file(r.text); f && f->v == 1) {
            (void)valid_devices(*f, seal, &unopened);
            // Counts sealed entries whether or not they open now. A single one is enough to forbid
            // creating a master key during this save.
            sealed_stored = std::any_of(f->devices.begin(), f->devices.end(),
                                        [](const StoreDevice& d) { return sealed_form(d.key); });
        }
    }
    // The ordered type writes the fields in the order they are added: v, id, devices.
    nlohmann::ordered_json out;
    out["v"] = 1;
    out["id"] = id;
    out["devices"] = nlohmann::ordered_json::array();
    const auto add = [&](const std::string& key, const std::string& name, const std::string& created) {
        nlohmann::ordered_json o;
        o["key"] = key;
        o["deviceName"] = name;
        o["createdAt"] = created;
        out["devices"].push_back(std::move(o));
    };
    // If the file holds A, which opens, and B, which does not, saving A and C writes B, A, C.
    // Saving C alone writes B and C: a device that opens is removed by leaving it out of
    // `devices`.
    for (const auto& d : unopened) add(d.key, d.device_name, d.created_at);
    for (const auto& d : devices) {
        // A new seal would leave the stored sealed keys unopenable for good.
        auto sealed = seal.seal(d.key, !sealed_stored);
        // The first key that cannot be sealed ends the save before anything is written, so the
        // file on disk keeps its former content.
        if (!sealed) {
            std::string why = sealed.error();
            if (sealed_stored && why == kNoSeal)
                why = "the credential store holds no device-key seal, but " + std::to_string(unopened.size()) +
                      " stored device(s) are sealed with one; no new seal is made while they are stored";
            return std::unexpected(StoreSaveError{Kind::seal, "cannot protect a device key: " + why});
        }
        add(*sealed, d.device_name, d.created_at);
    }
    // Compact, on one line. Invalid UTF-8 in a name is written as the replacement character; the
    // default handler would throw.
    const std::string text = out.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    if (auto e = shell::replace_file(folder / kStoreFileName, text, 0600))
        return std::unexpected(StoreSaveError{Kind::io, e.message()});
    return {};
}

}  // namespace tolva::receiver
