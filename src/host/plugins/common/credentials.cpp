/*
 * Keeps named secrets in the desktop's Secret Service or, when none answers, in a JSON file, and
 * lets the pages read, store and delete them. A command handler checks its arguments, starts a
 * KeyringWait and calls the CredentialStore, whose public methods lock mutex_ and then ask
 * decide() which backend applies. The first decide() fixes the backend for the life of the store
 * object and, if that is the Secret Service, moves the file's entries over. Errors travel back as
 * text, and the handlers pass them through KeyringWait::finish so that the page learns when a
 * keyring prompt was involved.
 */
#include "host/plugins/common/credentials.hpp"

#include "host/plugins/common/atomic_file.hpp"
#include "host/plugins/common/host_plugins.hpp"
#include "host/plugins/common/plugin_command.hpp"
#include "shell/logging.hpp"
#include "shell/store_paths.hpp"

#include <gio/gio.h>
#include <libsecret/secret.h>
#include <sys/stat.h>

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include <atomic>
#include <cerrno>
#include <chrono>

namespace tolva::host::plugins {

namespace fs = std::filesystem;

namespace {

auto log() {
    return shell::logger("app_lib::credentials");
}

// The static gives libsecret one schema with a stable address, and the entry with the null name
// ends its attribute list. "name" is the sole key, so storing a second value under a name replaces
// the first. Lookups match the schema name too: changing that string would leave the entries
// already stored unfindable.
const SecretSchema* schema() {
    static const SecretSchema s = {
        "com.tolvaiptv.app.Credential",
        SECRET_SCHEMA_NONE,
        {{"name", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
        0,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr};
    return &s;
}

constexpr const char* kSecretsName = "org.freedesktop.secrets";

// Takes ownership of the error, so the text is copied before the free. A null pointer is accepted
// and gives "unknown error", which covers a call that reported failure without setting one.
std::string take_error(GError* e) {
    std::string text = e && e->message ? e->message : "unknown error";
    if (e) g_error_free(e);
    return text;
}

// Whether a Secret Service owns, or can be started for, its bus name.
bool secret_service_reachable() {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
        if (error) g_error_free(error);
        return false;
    }
    // The last argument discards the error, so a call that fails or takes longer than 5 s just
    // returns null and counts as "not found". The floating args variant is consumed by the call
    // and needs no unref.
    auto call = [&](const char* method, GVariant* args) -> GVariant* {
        return g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                           "org.freedesktop.DBus", method, args, nullptr,
                                           G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    };
    bool found = false;
    if (GVariant* r = call("NameHasOwner", g_variant_new("(s)", kSecretsName))) {
        // g_variant_get writes a gboolean, which is an int, so the address of the bool found must
        // not be passed here.
        gboolean has = FALSE;
        g_variant_get(r, "(b)", &has);
        found = has;
        g_variant_unref(r);
    }
    // A service that is not running yet but can be started by the bus counts as well; the lookup
    // further down then triggers the start.
    if (!found) {
        if (GVariant* r = call("ListActivatableNames", nullptr)) {
            GVariantIter* it = nullptr;
            g_variant_get(r, "(as)", &it);
            const gchar* name = nullptr;
            // "&s" lends a pointer into r instead of a copy, so name is not freed and must not be
            // used after r is released.
            while (g_variant_iter_loop(it, "&s", &name))
                if (g_strcmp0(name, kSecretsName) == 0) found = true;
            g_variant_iter_free(it);
            g_variant_unref(r);
        }
    }
    g_object_unref(bus);
    if (!found) return false;
    // The service must also answer a lookup (activation can still fail).
    gchar* v =
        secret_password_lookup_sync(schema(), nullptr, &error, "name", "com.tolvaiptv.app/probe", nullptr);
    // Null without an error means that no probe entry exists. That is the normal case and still
    // shows that the service answered.
    if (v) secret_password_free(v);
    if (error) {
        // Errors of the D-Bus and GIO domains count as no service. An error of another domain,
        // such as libsecret's own, leaves the service chosen, and later calls report their own
        // failures.
        const bool bus_failure = error->domain == G_DBUS_ERROR || error->domain == G_IO_ERROR;
        g_error_free(error);
        return !bus_failure;
    }
    return true;
}

}  // namespace

// Returns the reason a name is refused, or nothing when it is acceptable. The loop reads unsigned
// char so that UTF-8 bytes from 0x80 up pass; as a signed char, 0xC3 would be negative and fall
// below 0x20. Refusing control characters also keeps out NUL, at which the C strings given to
// libsecret would end.
std::optional<std::string> credential_name_problem(std::string_view name) {
    if (name.empty()) return "credential name is empty";
    if (name.size() > 256) return "credential name is longer than 256 bytes";
    for (unsigned char c : name)
        if (c < 0x20 || c == 0x7f) return "credential name contains a control character";
    return std::nullopt;
}

namespace {

// Blocks until the service has answered, including the time a prompt stays open. The value goes
// over as a C string that ends at its first NUL, which is why credentials_set refuses such values.
// The null after the name ends the variable attribute list.
std::expected<void, std::string> service_store(const std::string& name, const std::string& value) {
    GError* error = nullptr;
    const std::string label = "Tolva IPTV: " + name;
    gboolean ok = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value.c_str(),
                                             nullptr, &error, "name", name.c_str(), nullptr);
    if (!ok || error) return std::unexpected("credential store write failed: " + take_error(error));
    return {};
}

// Declared ahead for move_file_into_service; the definition below belongs to the same unnamed
// namespace.
std::expected<void, std::string> write_credential_file(const fs::path& f,
                                                       const std::map<std::string, std::string>& entries);

}  // namespace

// Problems are logged and not returned, because the choice of the Secret Service stands either
// way. Entries that could not be moved remain in the file for a later run to try again.
void CredentialStore::move_file_into_service() {
    auto f = file_path();
    if (!f) return;
    std::error_code ec;
    // Without this check a missing file would read as an empty map and be logged as a move of 0
    // secrets.
    if (!fs::exists(*f, ec)) return;
    auto entries = read_file(*f);
    if (!entries) {
        log()->warn("[credentials] {} stays where it is: {}", f->string(), entries.error());
        return;
    }
    // The file only exists when it was written while no Secret Service
    // answered, so its entries are the newer ones.
    std::map<std::string, std::string> left;
    // Holds the text of the last failed entry only; left is what decides which entries the file
    // keeps.
    std::string failure;
    for (const auto& [name, value] : *entries) {
        auto stored = service_store(name, value);
        if (!stored) {
            left.emplace(name, value);
            failure = stored.error();
        }
    }
    if (left.empty()) {
        // remove() returns false without an error when the file is already gone, so only false
        // together with ec is a failure.
        if (!fs::remove(*f, ec) && ec) {
            log()->warn("[credentials] moved {} secrets into the Secret Service but could not remove {}: {}",
                        entries->size(), f->string(), ec.message());
            return;
        }
        log()->info("[credentials] moved {} secrets from {} into the Secret Service and removed the file",
                    entries->size(), f->string());
        return;
    }
    // The file is cut down to the entries that failed. Moved ones must not stay in it, or the next
    // run would store them again over values changed in the service since. With 5 entries and 2
    // failures the log reads 3 of 5 moved and 2 staying.
    auto kept = write_credential_file(*f, left);
    log()->warn("[credentials] moved {} of {} secrets into the Secret Service; {} stay in {}{}: {}",
                entries->size() - left.size(), entries->size(), left.size(), f->string(),
                kept ? "" : " (not rewritten)", failure);
}

// Decides once: later calls return the stored choice without touching the bus, so a service that
// appears or goes away afterwards does not switch the backend of this object.
CredentialStore::Backend CredentialStore::decide() {
    if (backend_ != Backend::undecided) return backend_;
    if (secret_service_reachable()) {
        backend_ = Backend::secret_service;
        log()->info("[credentials] secrets are kept in the Secret Service");
        move_file_into_service();
    } else {
        backend_ = Backend::file;
        auto f = file_path();
        log()->warn(
            "[credentials] no Secret Service answered; secrets go to {} and are protected by file "
            "permissions only",
            f ? f->string() : std::string("the app data folder"));
    }
    return backend_;
}

// The first call can block on the bus and move the file's entries, since asking also decides.
// mutex_ is not recursive, so methods that already hold it must call decide() and not this.
CredentialStore::Backend CredentialStore::backend() {
    std::lock_guard lock(mutex_);
    return decide();
}

std::expected<fs::path, std::string> CredentialStore::file_path() {
    auto dir = shell::app_data_dir();
    if (!dir) return std::unexpected("no app data folder: " + dir.error());
    return *dir / kCredentialFileName;
}

// A missing file is an empty store, but an unreadable or malformed one is an error. Were it
// treated as empty, the next set() would replace all its entries with a single one. Parsing runs
// without exceptions: bad text gives a discarded value, which is_object() rejects. Members that
// are not strings are skipped.
std::expected<std::map<std::string, std::string>, std::string> CredentialStore::read_file(const fs::path& f) {
    std::map<std::string, std::string> out;
    auto text = read_whole_file(f);
    if (!text) {
        if (text.error().code == ENOENT) return out;
        return std::unexpected("cannot read the credential file: " + text.error().text);
    }
    auto doc = nlohmann::json::parse(*text, nullptr, false);
    if (!doc.is_object()) return std::unexpected(std::string("the credential file is not a JSON object"));
    for (auto& [k, v] : doc.items())
        if (v.is_string()) out[k] = v.get<std::string>();
    return out;
}

namespace {

// Replaces the whole file, so entries must be the complete map and not just the changed part.
std::expected<void, std::string> write_credential_file(const fs::path& f,
                                                       const std::map<std::string, std::string>& entries) {
    nlohmann::json doc = nlohmann::json::object();
    for (auto& [k, v] : entries) doc[k] = v;
    // The folder is owner-only whatever made it first.
    std::error_code ec;
    // create_directories leaves the mode of an existing folder alone and makes a new one under the
    // umask, so the chmod is repeated on each write.
    fs::create_directories(f.parent_path(), ec);
    ::chmod(f.parent_path().c_str(), 0700);
    return write_file_atomic(f, doc.dump(), 0600, 0700);
}

}  // namespace

// Has three outcomes: an error, an empty optional when no entry has that name, or the value.
std::expected<std::optional<std::string>, std::string> CredentialStore::get(const std::string& name) {
    std::lock_guard lock(mutex_);
    if (decide() == Backend::secret_service) {
        GError* error = nullptr;
        gchar* v = secret_password_lookup_sync(schema(), nullptr, &error, "name", name.c_str(), nullptr);
        // The error is tested before v, because null alone only means that the entry is absent.
        if (error) return std::unexpected("credential store lookup failed: " + take_error(error));
        if (!v) return std::optional<std::string>{};
        std::string out(v);
        // This call wipes libsecret's buffer before releasing it, so the copy has to be made
        // first.
        secret_password_free(v);
        return std::optional<std::string>(std::move(out));
    }
    auto f = file_path();
    if (!f) return std::unexpected(f.error());
    auto entries = read_file(*f);
    if (!entries) return std::unexpected(entries.error());
    auto it = entries->find(name);
    if (it == entries->end()) return std::optional<std::string>{};
    return std::optional<std::string>(it->second);
}

std::expected<void, std::string> CredentialStore::set(const std::string& name, const std::string& value) {
    std::lock_guard lock(mutex_);
    if (decide() == Backend::secret_service) return service_store(name, value);
    auto f = file_path();
    if (!f) return std::unexpected(f.error());
    // The lock covers reading, changing and writing, so two set() calls on this store cannot lose
    // each other's entry. A file that cannot be read stops the write.
    auto entries = read_file(*f);
    if (!entries) return std::unexpected(entries.error());
    (*entries)[name] = value;
    auto r = write_credential_file(*f, *entries);
    if (!r) return std::unexpected("credential file write failed: " + r.error());
    return {};
}

std::expected<void, std::string> CredentialStore::remove(const std::string& name) {
    std::lock_guard lock(mutex_);
    if (decide() == Backend::secret_service) {
        GError* error = nullptr;
        secret_password_clear_sync(schema(), nullptr, &error, "name", name.c_str(), nullptr);
        // The clear call also returns false when nothing matched, so its result is ignored and
        // just the error counts.
        if (error) return std::unexpected("credential store delete failed: " + take_error(error));
        return {};
    }
    auto f = file_path();
    if (!f) return std::unexpected(f.error());
    auto entries = read_file(*f);
    if (!entries) return std::unexpected(entries.error());
    // Nothing was erased, so the file is left unwritten and the delete still succeeds.
    if (entries->erase(name) == 0) return {};
    auto r = write_credential_file(*f, *entries);
    if (!r) return std::unexpected("credential file write failed: " + r.error());
    return {};
}

namespace {

using Call = PluginCall<PluginContext>;

constexpr auto kKeyringAskingAfter = std::chrono::seconds(2);
constexpr const char* kKeyringEvent = "xt:credentials-waiting";

// A keyring that has to be created or unlocked asks the user in a window of
// its own, and the call waits on that answer for as long as it takes. Past
// 2 s the pages are told the keyring is asking, and told again once the
// answer came, with whether the call failed (a dismissed prompt).
class KeyringWait {
public:
    // The wait handler can run after this object is gone, so it holds its own references to the
    // state and the timer. app is captured by reference and has to outlive the handler.
    explicit KeyringWait(shell::App& app)
        : app_(app),
          state_(std::make_shared<std::atomic<int>>(kRunning)),
          timer_(std::make_shared<boost::asio::steady_timer>(app.runtime().io(), kKeyringAskingAfter)) {
        timer_->async_wait([&app, state = state_, timer = timer_](const boost::system::error_code& ec) {
            int running = kRunning;
            // Moving from kRunning to kAsking works only while finish() has not run. A call that
            // ends right at the 2 s mark therefore causes either both events or neither. ec is set
            // when the timer was cancelled.
            if (ec || !state->compare_exchange_strong(running, kAsking)) return;
            log()->info("[credentials] waiting on the keyring, which is asking the user");
            app.emit(kKeyringEvent, json{{"waiting", true}});
        });
    }
    KeyringWait(const KeyringWait&) = delete;
    KeyringWait& operator=(const KeyringWait&) = delete;
    // Ends the wait on the success path, where the handlers return without calling finish(). After
    // an explicit finish() the state is already kDone, so no second event is sent.
    ~KeyringWait() { finish(false); }

    // The call's end; an error of a call the keyring asked about says so.
    std::string finish(bool failed, std::string error = {}) {
        const bool asked = state_->exchange(kDone) == kAsking;
        // The timer is not thread-safe and its handler runs on the io context, so the cancel is
        // posted there instead of being called from this thread.
        boost::asio::post(app_.runtime().io(), [t = timer_] { t->cancel(); });
        if (!asked) return error;
        app_.emit(kKeyringEvent, json{{"waiting", false}, {"failed", failed}});
        if (failed) {
            log()->warn("[credentials] the keyring's prompt ended without access: {}", error);
            return "the keyring was not unlocked (its prompt was dismissed or failed), so nothing was read or stored: " +
                   error;
        }
        return error;
    }

private:
    // The state goes kRunning, kAsking, kDone, or straight from kRunning to kDone, and does not go
    // back.
    static constexpr int kRunning = 0, kAsking = 1, kDone = 2;
    shell::App& app_;
    std::shared_ptr<std::atomic<int>> state_;
    std::shared_ptr<boost::asio::steady_timer> timer_;
};

// All names are checked before the first lookup, so a bad one raises no prompt. One KeyringWait
// spans the loop, so the 2 s count for all lookups together. The first failure discards the whole
// answer, while an absent entry is null: asking for "a" and "b" with only "a" stored gives a value
// for "a" and null for "b".
CommandResult credentials_get_many(const Call& c) {
    const auto& a = c.args;
    auto names = a.req("names", shell::read_text_list);
    if (!names) return std::unexpected(names.error());
    for (const auto& n : *names)
        if (auto bad = credential_name_problem(n)) return std::unexpected(a.invalid("names", *bad));
    json out = json::object();
    KeyringWait wait(c.app);
    for (const auto& n : *names) {
        auto v = c.state->credentials->get(n);
        if (!v) {
            log()->warn("[credentials] reading {} failed: {}", n, v.error());
            return std::unexpected(wait.finish(true, v.error()));
        }
        out[n] = *v ? json(**v) : json(nullptr);
    }
    return out;
}

CommandResult credentials_set(const Call& c) {
    const auto& a = c.args;
    auto name = a.req("name", shell::read_text);
    if (!name) return std::unexpected(name.error());
    if (auto bad = credential_name_problem(*name)) return std::unexpected(a.invalid("name", *bad));
    auto value = a.req("value", shell::read_text);
    if (!value) return std::unexpected(value.error());
    // Checked whichever backend is in use, so a value is accepted or refused the same way in both.
    if (value->find('\0') != std::string::npos)
        return std::unexpected(a.invalid("value", "credential value contains a NUL character"));
    KeyringWait wait(c.app);
    if (auto r = c.state->credentials->set(*name, *value); !r) {
        log()->warn("[credentials] storing {} failed: {}", *name, r.error());
        return std::unexpected(wait.finish(true, r.error()));
    }
    return json(nullptr);
}

// An absent entry counts as deleted and answers null, like a successful delete.
CommandResult credentials_delete(const Call& c) {
    const auto& a = c.args;
    auto name = a.req("name", shell::read_text);
    if (!name) return std::unexpected(name.error());
    if (auto bad = credential_name_problem(*name)) return std::unexpected(a.invalid("name", *bad));
    KeyringWait wait(c.app);
    if (auto r = c.state->credentials->remove(*name); !r) {
        log()->warn("[credentials] deleting {} failed: {}", *name, r.error());
        return std::unexpected(wait.finish(true, r.error()));
    }
    return json(nullptr);
}

// Each handler ends in a store call that waits on D-Bus or the disk, hence blocking_pool in each
// row.
constexpr CommandRow<PluginContext> kCredentialCommands[] = {
    {"plugin:credentials|get_many", Runs::blocking_pool, credentials_get_many},
    {"plugin:credentials|set", Runs::blocking_pool, credentials_set},
    {"plugin:credentials|delete", Runs::blocking_pool, credentials_delete},
};

}  // namespace

void add_credentials_plugin(shell::App& app, const std::shared_ptr<PluginState>& state) {
    // Keyring calls can wait on the user's answer to a prompt for as long as it
    // takes: one lane keeps them from filling the blocking pool that file,
    // store and process commands need meanwhile.
    add_commands<PluginContext>(app, {app, state}, kCredentialCommands, shell::make_blocking_lane(app));
}

}  // namespace tolva::host::plugins
