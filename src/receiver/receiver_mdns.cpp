/*
 * Announces the receiver and browses for others through Avahi, with one client and one poll thread
 * per announcement or browse. Setup creates the poll, the client and then the group or browser,
 * and starts the thread last. From then on the callbacks do the work: they rename or republish the
 * record, or resolve sightings and queue them for next. Teardown stops the thread before it frees
 * what the thread uses. The threads share the instance name, under name_mutex, and the browse
 * queue with its closed flag, under mutex.
 */
#include "receiver/receiver_mdns.hpp"

#include "net/utf8.hpp"
#include "receiver/receiver_addresses.hpp"
#include "receiver/receiver_discovery.hpp"
#include "receiver/receiver_state.hpp"
#include "shell/logging.hpp"

#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-client/publish.h>
#include <avahi-common/alternative.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/thread-watch.h>

#include <arpa/inet.h>

#include <algorithm>
#include <array>

namespace tolva::receiver {

namespace {

std::string join(const std::vector<std::string>& v, const char* sep) {
    std::string out;
    for (const auto& s : v) out += (out.empty() ? "" : sep) + s;
    return out;
}

std::string client_error(AvahiClient* c) { return avahi_strerror(avahi_client_errno(c)); }

}  // namespace

// ---- announcement ---------------------------------------------------------------

struct MdnsRegistration::Impl {
    AvahiThreadedPoll* poll = nullptr;
    AvahiClient* client = nullptr;
    AvahiEntryGroup* group = nullptr;
    bool running = false;  // the poll thread was started
    std::uint16_t port = 0;
    // Copied once at setup and read by later publishes on the client's thread, so a changed
    // receiver id reaches the record only with a new announcement.
    std::string id;
    // Guards instance, which the client's thread rewrites after a name conflict while full_name
    // may read it from another thread.
    mutable std::mutex name_mutex;
    std::string instance;

    std::string instance_name() const {
        std::lock_guard lock(name_mutex);
        return instance;
    }

    // Adds the service to the (empty) group and commits it: 0 or an Avahi error,
    // with `build` telling whether the record itself was refused.
    int publish(bool& build) {
        const std::string txt_id = "id=" + id;
        build = true;
        // The null domain and host leave both to the daemon. The TXT strings are variadic and end
        // at the null pointer, whose cast gives it pointer type; a bare NULL might be passed as an
        // integer.
        int rc = avahi_entry_group_add_service(group, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, AvahiPublishFlags(0),
                                               instance_name().c_str(), kMdnsServiceType, nullptr, nullptr, port,
                                               "v=1", txt_id.c_str(), static_cast<const char*>(nullptr));
        if (rc < 0) return rc;
        build = false;
        return avahi_entry_group_commit(group);
    }

    ~Impl() {
        // Stopping the thread first makes every later call safe from here.
        if (running) avahi_threaded_poll_stop(poll);
        if (group) avahi_entry_group_free(group);  // withdraws the record
        // Freeing a client also frees the groups still attached to it, so the group has to go
        // first; the poll comes last because the client is registered with it. The null checks
        // cover a setup that stopped halfway.
        if (client) avahi_client_free(client);
        if (poll) avahi_threaded_poll_free(poll);
    }
};

MdnsRegistration::~MdnsRegistration() = default;

std::string MdnsRegistration::full_name() const {
    return impl ? impl->instance_name() + "." + std::string(kServiceType) : std::string();
}

namespace {

// Runs on the client's thread: another host took the name, so the daemon's
// usual alternative ("Name #2") is published instead.
void on_group_state(AvahiEntryGroup* g, AvahiEntryGroupState s, void* user) {
    auto* impl = static_cast<MdnsRegistration::Impl*>(user);
    if (s != AVAHI_ENTRY_GROUP_COLLISION || !impl->group || g != impl->group) return;
    {
        std::lock_guard lock(impl->name_mutex);
        // Avahi returns a string the caller must free. The lock ends with this block because
        // instance_name, called below and inside publish, takes the same non-recursive mutex.
        char* alt = avahi_alternative_service_name(impl->instance.c_str());
        impl->instance = alt;
        avahi_free(alt);
    }
    shell::logger("app_lib::receiver")
        ->info("[receiver] mdns name in use on the network, now {}", impl->instance_name());
    avahi_entry_group_reset(g);
    bool build = false;
    if (int rc = impl->publish(build); rc < 0)
        shell::logger("app_lib::receiver")->warn("[receiver] mdns register failed: {}", avahi_strerror(rc));
}

// Runs on the client's thread: while the daemon re-establishes its own host
// name the record is taken back, and published again once it runs.
void on_client_state(AvahiClient*, AvahiClientState s, void* user) {
    auto* impl = static_cast<MdnsRegistration::Impl*>(user);
    // avahi_client_new can call this before it returns, while there is no group yet;
    // advertise_receiver then makes the first publish itself.
    if (!impl->group) return;
    if (s == AVAHI_CLIENT_S_COLLISION || s == AVAHI_CLIENT_S_REGISTERING) {
        avahi_entry_group_reset(impl->group);
    } else if (s == AVAHI_CLIENT_S_RUNNING && avahi_entry_group_is_empty(impl->group)) {
        // The emptiness test keeps a record that is already in the group from being added twice.
        bool build = false;
        if (int rc = impl->publish(build); rc < 0)
            shell::logger("app_lib::receiver")->warn("[receiver] mdns register failed: {}", avahi_strerror(rc));
    }
}

}  // namespace

// Does nothing while an announcement is in the slot. A failed step is logged and returns with the
// slot still empty, and the local unique_ptr then tears down whatever was built.
// advertisement_mutex is held throughout, so two callers can't both announce.
void advertise_receiver(ReceiverState& state, const std::string& name, std::uint16_t port) {
    auto log = shell::logger("app_lib::receiver");
    std::lock_guard slot(state.advertisement_mutex);
    if (state.advertisement) return;
    auto impl = std::make_unique<MdnsRegistration::Impl>();
    {
        std::lock_guard lock(state.shared->id_mutex);
        impl->id = state.shared->id;
    }
    impl->port = port;
    impl->poll = avahi_threaded_poll_new();
    int error = 0;
    if (impl->poll)
        impl->client = avahi_client_new(avahi_threaded_poll_get(impl->poll), AvahiClientFlags(0), on_client_state,
                                        impl.get(), &error);
    if (!impl->client) {
        log->warn("[receiver] mdns daemon start failed: {}",
                  impl->poll ? avahi_strerror(error) : "cannot create the client thread");
        return;
    }
    impl->instance = service_instance_name(name);
    log->info("[receiver] advertising mdns on ips: {}", join(local_receiver_addresses(), ", "));
    // The record's host is the daemon's own host name: the daemon answers for
    // its address records on every interface it serves and keeps them current
    // as addresses come and go.
    impl->group = avahi_entry_group_new(impl->client, on_group_state, impl.get());
    if (!impl->group) {
        log->warn("[receiver] mdns service info build failed: {}", client_error(impl->client));
        return;
    }
    bool build = false;
    if (int rc = impl->publish(build); rc < 0) {
        if (build)
            log->warn("[receiver] mdns service info build failed: {}", avahi_strerror(rc));
        else
            log->warn("[receiver] mdns register failed: {}", avahi_strerror(rc));
        return;
    }
    // Client, group and first record were set up without taking Avahi's poll lock, which works
    // because the thread was not running yet.
    if (avahi_threaded_poll_start(impl->poll) < 0) {
        log->warn("[receiver] mdns daemon start failed: {}", "cannot start the client thread");
        return;
    }
    impl->running = true;
    auto reg = std::make_shared<MdnsRegistration>();
    // The pointer moves but the Impl stays where it is, so the user pointer given to the callbacks
    // stays valid.
    reg->impl = std::move(impl);
    state.advertisement = std::move(reg);
}

// Empties the slot under the lock but tears down after releasing it, since stopping the client
// waits for its thread. The record goes when the last shared_ptr goes, so another holder would
// keep it up longer.
void unadvertise_receiver(ReceiverState& state) {
    std::shared_ptr<MdnsRegistration> reg;
    {
        std::lock_guard slot(state.advertisement_mutex);
        reg = std::exchange(state.advertisement, nullptr);
    }
    // Dropping it withdraws the record before a new one of the same name can be made.
    reg.reset();
}

void readvertise_receiver(ReceiverState& state, const std::string& name) {
    // The server lock is held across both halves, so a stop in between waits
    // and then withdraws whatever was announced: no record outlives the server.
    std::lock_guard server(state.server_mutex);
    if (!state.server) return;
    const std::uint16_t port = state.server->port;
    // The lock order is server_mutex, then advertisement_mutex inside these two calls, then
    // id_mutex; taking them the other way round elsewhere could deadlock.
    unadvertise_receiver(state);
    advertise_receiver(state, name, port);
}

// ---- browse ---------------------------------------------------------------------

struct MdnsBrowse::Impl {
    AvahiThreadedPoll* poll = nullptr;
    AvahiClient* client = nullptr;
    AvahiServiceBrowser* browser = nullptr;
    bool running = false;
    // Guards ready and closed, which the client's thread writes and next reads.
    std::mutex mutex;
    std::condition_variable cv;
    std::deque<MdnsResolved> ready;
    bool closed = false;

    void close() {
        {
            std::lock_guard lock(mutex);
            // Set under the mutex, so a thread in next can't miss the change between testing its
            // condition and going to sleep.
            closed = true;
        }
        cv.notify_all();
    }

    ~Impl() {
        if (running) avahi_threaded_poll_stop(poll);
        if (client) avahi_client_free(client);  // frees the browser and its resolvers
        if (poll) avahi_threaded_poll_free(poll);
    }
};

namespace {

// Runs on the client's thread. A find becomes one MdnsResolved with a single address, so a
// receiver heard on two interfaces or protocols can arrive as several results.
void on_resolved(AvahiServiceResolver* r, AvahiIfIndex, AvahiProtocol, AvahiResolverEvent event, const char* name,
                 const char*, const char*, const char* host, const AvahiAddress* address, uint16_t port,
                 AvahiStringList* txt, AvahiLookupResultFlags, void* user) {
    auto* impl = static_cast<MdnsBrowse::Impl*>(user);
    if (event == AVAHI_RESOLVER_FOUND && address &&
        (address->proto == AVAHI_PROTO_INET || address->proto == AVAHI_PROTO_INET6)) {
        MdnsResolved found;
        found.full_name = std::string(name ? name : "") + "." + std::string(kServiceType);
        found.host_name = host ? host : "";
        found.port = port;
        if (address->proto == AVAHI_PROTO_INET) {
            // Avahi holds the IPv4 address in network order; SightingAddress wants host order.
            found.addresses.push_back(ntohl(address->data.ipv4.address));
        } else {
            std::array<unsigned char, 16> b{};
            std::copy(std::begin(address->data.ipv6.address), std::end(address->data.ipv6.address), b.begin());
            found.addresses.push_back(SightingAddress::ipv6(b));
        }
        for (AvahiStringList* item = txt; item; item = avahi_string_list_get_next(item)) {
            char* key = nullptr;
            char* value = nullptr;
            std::size_t size = 0;
            if (avahi_string_list_get_pair(item, &key, &value, &size) < 0) continue;
            std::optional<std::string> v;
            // "id=abc" gives the key id with the value abc; a bare "id" has no value and stays
            // nullopt, distinct from the empty value of "id=". emplace keeps the first of two
            // equal keys.
            if (value) v = std::string(value, size);
            found.txt.emplace(key, std::move(v));
            avahi_free(key);
            avahi_free(value);
        }
        {
            std::lock_guard lock(impl->mutex);
            impl->ready.push_back(std::move(found));
        }
        impl->cv.notify_all();
    }
    // Reached on failure and for other address types too, so a resolver that found nothing usable
    // is also released.
    avahi_service_resolver_free(r);
}

// Acts on new services and on failure; a service that disappears is ignored, so its queued results
// stay.
void on_browse(AvahiServiceBrowser* b, AvahiIfIndex iface, AvahiProtocol protocol, AvahiBrowserEvent event,
               const char* name, const char* type, const char* domain, AvahiLookupResultFlags, void* user) {
    auto* impl = static_cast<MdnsBrowse::Impl*>(user);
    if (event == AVAHI_BROWSER_NEW) {
        // Each sighting (per interface and protocol) is resolved to an address of
        // the protocol it was heard on, so an IPv4 sighting never resolves to a
        // link-local IPv6 address alone; a resolver frees itself when it answers.
        avahi_service_resolver_new(avahi_service_browser_get_client(b), iface, protocol, name, type, domain,
                                   protocol, AvahiLookupFlags(0), on_resolved, impl);
    } else if (event == AVAHI_BROWSER_FAILURE) {
        impl->close();
    }
}

void on_browse_client(AvahiClient*, AvahiClientState s, void* user) {
    // Without this, a lost daemon would leave next waiting until its deadline.
    if (s == AVAHI_CLIENT_FAILURE) static_cast<MdnsBrowse::Impl*>(user)->close();
}

}  // namespace

std::expected<std::unique_ptr<MdnsBrowse>, std::string> MdnsBrowse::start() {
    // The constructor is private, which rules out make_unique. On an early return b is destroyed,
    // and its Impl frees the steps that had succeeded.
    std::unique_ptr<MdnsBrowse> b(new MdnsBrowse());
    b->impl_ = std::make_unique<Impl>();
    auto& impl = *b->impl_;
    impl.poll = avahi_threaded_poll_new();
    if (!impl.poll) return std::unexpected("mdns daemon start failed: cannot create the client thread");
    int error = 0;
    impl.client = avahi_client_new(avahi_threaded_poll_get(impl.poll), AvahiClientFlags(0), on_browse_client, &impl,
                                   &error);
    if (!impl.client) return std::unexpected(std::string("mdns daemon start failed: ") + avahi_strerror(error));
    impl.browser = avahi_service_browser_new(impl.client, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, kMdnsServiceType,
                                             nullptr, AvahiLookupFlags(0), on_browse, &impl);
    if (!impl.browser) return std::unexpected("mdns browse failed: " + client_error(impl.client));
    if (avahi_threaded_poll_start(impl.poll) < 0)
        return std::unexpected("mdns browse failed: cannot start the client thread");
    impl.running = true;
    return b;
}

MdnsBrowse::~MdnsBrowse() = default;

std::optional<MdnsResolved> MdnsBrowse::next(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(impl_->mutex);
    // Queued results are still handed out, oldest first, when the deadline has passed or the
    // browse has closed; none is returned only when the queue is empty.
    impl_->cv.wait_until(lock, deadline, [&] { return !impl_->ready.empty() || impl_->closed; });
    if (impl_->ready.empty()) return std::nullopt;
    MdnsResolved r = std::move(impl_->ready.front());
    impl_->ready.pop_front();
    return r;
}

}  // namespace tolva::receiver
