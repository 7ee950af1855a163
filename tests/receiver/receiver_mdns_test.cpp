// The receiver's mDNS announcement and the sender's discovery between two
// devices: this test's namespace ("here", 10.201.0.1) and a peer namespace
// (10.201.0.2) joined by a veth pair, each with its own avahi-daemon
// (in_netns_pair.sh). avahi-browse in the peer is the independent witness of
// what is announced; a second tolva-bridge in the peer plays the other TV.
#include "external_player/bridge_session.hpp"
#include "receiver/receiver_mdns.hpp"
#include "receiver/receiver_state.hpp"

#include <boost/asio/ip/tcp.hpp>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>
#include "../support/test_time.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

using tolva::test::BridgeSession;
using nlohmann::json;
using namespace std::chrono_literals;

namespace {

// An unset variable reads as "", because building a std::string from the null that getenv returns
// is undefined.
std::string env_or_empty(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

// A throwaway home for one bridge process. The pid keeps test processes apart and the tag keeps
// two homes of one test apart. Declare it before the BridgeSession that uses it, so that the
// session is destroyed first and the folder goes after it.
struct Home {
    std::filesystem::path root;
    explicit Home(const std::string& tag) {
        root = std::filesystem::temp_directory_path() /
               ("tolva-receiver-mdns-" + std::to_string(::getpid()) + "-" + tag);
        // Pids come round again: a tree left by an earlier process with the same pid and tag would
        // hand the bridge an old receiver id.
        std::filesystem::remove_all(root);
        std::filesystem::create_directories(root / "data");
    }
    ~Home() { tolva::test::remove_tree_quietly(root); }
    // Returned by value, so that a caller such as peer_bridge can change entries without touching
    // another session's environment.
    std::map<std::string, std::string> env() const {
        // No session bus: the credential store falls back to its owner-only file.
        return {{"HOME", root.string()},
                {"XDG_DATA_HOME", (root / "data").string()},
                {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (root / "no-bus").string()}};
    }
};

// A tolva-bridge in the peer namespace, on the peer's system bus.
std::unique_ptr<BridgeSession> peer_bridge(const Home& home) {
    auto env = home.env();
    // `ip netns exec` changes the network, not the bus: without this entry the bridge would run in
    // the peer's network but announce through this side's avahi-daemon.
    env["DBUS_SYSTEM_BUS_ADDRESS"] = env_or_empty("TOLVA_PEER_BUS");
    return std::make_unique<BridgeSession>(env, std::vector<std::string>{},
                                           std::vector<std::string>{"ip", "netns", "exec", env_or_empty("TOLVA_PEER_NETNS")});
}

// One line of `avahi-browse -p`: "=;iface;proto;name;type;domain;host;address;port;txt".
struct BrowseLine {
    char kind = 0;  // '+' new, '-' removed, '=' resolved
    // A line with fewer than ten fields ('+' and '-' lines) leaves host, address and txt empty and
    // port 0; only kind and name can be compared there.
    std::string name, host, address, txt;
    int port = 0;
};

// avahi-browse's names escape blanks and other bytes as \DDD.
std::string unescape(const std::string& s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        // The three digits are decimal, and stoi reads "032" as 32, not as octal. In
        // `Living\032Room` the backslash is at 6: substr(7, 3) gives a blank, i moves to 9, and
        // the loop's own step goes on to the R.
        if (s[i] == '\\' && i + 3 < s.size() && std::isdigit(static_cast<unsigned char>(s[i + 1]))) {
            out += static_cast<char>(std::stoi(s.substr(i + 1, 3)));
            i += 3;
        } else if (s[i] == '\\' && i + 1 < s.size()) {
            // A backslash before anything but a digit stands for the next character, so `\.` gives
            // "."; a lone one at the very end falls to the last branch and is kept.
            out += s[++i];
        } else {
            out += s[i];
        }
    }
    return out;
}

// Cuts at the first nine semicolons only and keeps the rest as one tenth field, since the TXT data
// may hold semicolons of its own.
BrowseLine parse_browse(const std::string& line) {
    std::vector<std::string> f;
    std::size_t at = 0;
    for (int i = 0; i < 9; ++i) {
        const auto semi = line.find(';', at);
        if (semi == std::string::npos) break;
        f.push_back(line.substr(at, semi - at));
        at = semi + 1;
    }
    f.push_back(line.substr(at));
    BrowseLine b;
    // An empty line keeps kind 0, which neither resolved() nor removed() matches.
    if (f.empty() || f[0].empty()) return b;
    b.kind = f[0][0];
    if (f.size() > 3) b.name = unescape(f[3]);
    // Only a resolved line reaches the tenth field. Host and TXT stay as printed; just the name is
    // unescaped, so that tests can compare it with what they asked for.
    if (f.size() > 9) {
        b.host = f[6];
        b.address = f[7];
        b.port = std::atoi(f[8].c_str());
        b.txt = f[9];
    }
    return b;
}

// `avahi-browse -rp` of the receiver service, run in the peer (or here) for as
// long as the object lives.
class Witness {
public:
    // Starts avahi-browse with its output on a pipe and a thread that turns each line into an
    // entry of lines_. Everything heard from here on is kept, so a test may wait for something
    // that has already happened.
    explicit Witness(bool in_peer = true) {
        int out[2];
        // Both ends close on exec, so the child keeps only the copy that dup2 puts on descriptor
        // 1. A stray write end in another process would keep the reader from ever seeing end of
        // file.
        if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        std::vector<std::string> args;
        if (in_peer) args = {"ip", "netns", "exec", env_or_empty("TOLVA_PEER_NETNS")};
        // Without -t the browse keeps running after the first answers, which removed() depends on;
        // -r adds the '=' lines and -p gives the form parse_browse splits.
        for (const char* a : {"avahi-browse", "-rp", "_xtream-recv._tcp"}) args.emplace_back(a);
        // The pointers lead into the strings of `args`, so that vector must not change between
        // here and the spawn. The same holds for `vars` and `envp`.
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        // The inherited bus address is left out rather than followed by a second one: with two
        // entries of one name, getenv would normally return the first, which is the wrong bus for
        // the peer.
        std::vector<std::string> vars;
        for (char** e = environ; *e; ++e)
            if (!std::string_view(*e).starts_with("DBUS_SYSTEM_BUS_ADDRESS=")) vars.emplace_back(*e);
        vars.push_back("DBUS_SYSTEM_BUS_ADDRESS=" +
                       (in_peer ? env_or_empty("TOLVA_PEER_BUS") : env_or_empty("DBUS_SYSTEM_BUS_ADDRESS")));
        std::vector<char*> envp;
        for (auto& v : vars) envp.push_back(v.data());
        envp.push_back(nullptr);
        const int rc = posix_spawnp(&pid_, argv[0], &fa, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&fa);
        ::close(out[1]);
        // posix_spawnp returns the error number itself and does not report through errno.
        if (rc != 0) throw std::runtime_error("spawn avahi-browse");
        // The parent's write end is closed by now; were it still open, read() would never return 0
        // and the join in the destructor would hang.
        reader_ = std::thread([this, fd = out[0]] {
            std::string buf;
            char chunk[4096];
            for (ssize_t n; (n = ::read(fd, chunk, sizeof chunk)) > 0;) {
                buf.append(chunk, static_cast<std::size_t>(n));
                // One read may bring several lines or end inside one; the unfinished rest stays in
                // `buf` for the next chunk.
                for (std::size_t nl; (nl = buf.find('\n')) != std::string::npos;) {
                    std::lock_guard lock(mutex_);
                    lines_.push_back(parse_browse(buf.substr(0, nl)));
                    buf.erase(0, nl + 1);
                    cv_.notify_all();
                }
            }
            ::close(fd);
        });
    }
    // The signal has to come before the join, because the reader ends only when the process is
    // gone and the pipe with it. The join in turn has to come before the members die, since the
    // thread uses mutex_, cv_ and lines_.
    ~Witness() {
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        reader_.join();
    }
    // The first line (from `from` on) that matches, or none after the deadline.
    template <class Pred>
    std::optional<BrowseLine> wait(Pred pred, std::chrono::milliseconds within = 30s, std::size_t from = 0) {
        std::unique_lock lock(mutex_);
        std::optional<BrowseLine> found;
        // The predicate runs once before any waiting, so lines already received count, and it
        // scans again from `from` after each wake-up.
        cv_.wait_for(lock, tolva::test::scaled(within), [&] {
            for (std::size_t i = from; i < lines_.size(); ++i)
                if (pred(lines_[i])) {
                    // Copied, because the reader may grow lines_ and move its entries as soon as
                    // the lock is released.
                    found = lines_[i];
                    return true;
                }
            return false;
        });
        return found;
    }
    // The index the next line will get. Taken before an action and passed to wait() as `from`, it
    // hides what came earlier: with 5 lines read, the search begins at lines_[5].
    std::size_t count() {
        std::lock_guard lock(mutex_);
        return lines_.size();
    }

private:
    pid_t pid_ = -1;
    std::thread reader_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<BrowseLine> lines_;
};

// Holds its own copy of the name. The interface and protocol are not looked at, so the first
// resolution on whichever one arrives matches.
auto resolved(const std::string& name) {
    return [name](const BrowseLine& l) { return l.kind == '=' && l.name == name; };
}
// Matches by name alone, as a '-' line carries no address, port or TXT data.
auto removed(const std::string& name) {
    return [name](const BrowseLine& l) { return l.kind == '-' && l.name == name; };
}

// Uses EXPECT, because gtest's ASSERT macros need a function that returns void; the caller's own
// checks on the status stop the test.
json start(BridgeSession& b, const json& args) {
    const json answer = b.call("receiver_start", args);
    EXPECT_TRUE(answer["ok"].is_object()) << answer;
    return answer["ok"];
}

// Waits for the answer on its own, up to 60 s: a discovery lasts at least its browse time and may
// sweep a subnet too.
json discover(BridgeSession& b, const json& args) {
    const json answer = b.answer(b.send("receiver_discover", args), 60s);
    EXPECT_TRUE(answer["ok"].is_array()) << answer;
    return answer["ok"];
}

// Points into `list`, which must outlive the result; null when no entry has the name.
const json* entry_named(const json& list, const std::string& name) {
    for (const auto& e : list)
        if (e["name"] == name) return &e;
    return nullptr;
}

}  // namespace

namespace {

// Runs a program in the peer namespace on the peer's bus, output dropped; ended with the object.
class PeerProgram {
public:
    explicit PeerProgram(std::vector<std::string> args) {
        // Put in front before argv is built, because the insertion moves the strings argv will
        // point to.
        args.insert(args.begin(), {"ip", "netns", "exec", env_or_empty("TOLVA_PEER_NETNS")});
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<std::string> vars;
        for (char** e = environ; *e; ++e)
            if (!std::string_view(*e).starts_with("DBUS_SYSTEM_BUS_ADDRESS=")) vars.emplace_back(*e);
        vars.push_back("DBUS_SYSTEM_BUS_ADDRESS=" + env_or_empty("TOLVA_PEER_BUS"));
        std::vector<char*> envp;
        for (auto& v : vars) envp.push_back(v.data());
        envp.push_back(nullptr);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
        // A failed spawn is not thrown: pid_ stays -1, and the test notices when the awaited
        // announcement does not come.
        if (posix_spawnp(&pid_, argv[0], &fa, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&fa);
    }
    ~PeerProgram() {
        // Needed, since kill(-1, ...) signals every process the caller may signal.
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }

private:
    pid_t pid_ = -1;
};

}  // namespace

// The advertisement slot in process: one announcement at a time, a re-announcement
// only while a server runs, and the daemon's alternative name on a conflict.
TEST(ReceiverMdns, TheAnnouncementSlot) {
    using namespace tolva::receiver;
    Witness peer;
    ReceiverState state;
    state.shared->id = "00112233445566778899aabbccddeeff";
    unadvertise_receiver(state);  // nothing announced: nothing happens
    EXPECT_FALSE(state.advertisement);
    advertise_receiver(state, "Slot TV", 47830);
    ASSERT_TRUE(state.advertisement);
    EXPECT_EQ(state.advertisement->full_name(), "Slot TV._xtream-recv._tcp.local.");
    // Compared by address only: a second owner would keep the record alive.
    const MdnsRegistration* first = state.advertisement.get();
    // The slot is taken, so this call changes nothing. "Other" is looked for again at the end,
    // once it has had time to show up.
    advertise_receiver(state, "Other", 47831);
    EXPECT_EQ(state.advertisement.get(), first);
    readvertise_receiver(state, "Renamed");  // no server: unchanged
    EXPECT_EQ(state.advertisement.get(), first);
    auto seen = peer.wait(resolved("Slot TV"));
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->port, 47830);
    EXPECT_NE(seen->txt.find("\"id=00112233445566778899aabbccddeeff\""), std::string::npos) << seen->txt;

    // The handle alone counts as a running server; nothing listens on 47832. The new announcement
    // takes its port from here, not from the first call's 47830.
    state.server = ReceiverServerHandle{std::make_shared<ShutdownSignal>(), 47832, nullptr};
    // Taken before the call: a mark read afterwards could already lie past the lines that are
    // waited for.
    const std::size_t mark = peer.count();
    readvertise_receiver(state, "Renamed");
    auto renamed = peer.wait(resolved("Renamed"), 30s, mark);
    ASSERT_TRUE(renamed);
    EXPECT_EQ(renamed->port, 47832);
    // Searches from the same mark as above, since the new name may be resolved before or after the
    // old one is withdrawn.
    EXPECT_TRUE(peer.wait(removed("Slot TV"), 30s, mark));
    const std::size_t gone = peer.count();
    unadvertise_receiver(state);
    EXPECT_FALSE(state.advertisement);
    EXPECT_TRUE(peer.wait(removed("Renamed"), 30s, gone));
    // A look at all lines received so far, without waiting for more.
    EXPECT_FALSE(peer.wait(resolved("Other"), 0ms));

    // Another device already holds the name: the daemon's alternative is announced.
    PeerProgram holder({"avahi-publish", "-s", "Clash", "_xtream-recv._tcp", "1234"});
    // The holder must own the name first. With both sides claiming it at once, the holder could be
    // the one that has to give way.
    ASSERT_TRUE(peer.wait(resolved("Clash")));
    ReceiverState second;
    second.shared->id = "ffeeddccbbaa99887766554433221100";
    advertise_receiver(second, "Clash", 47833);
    ASSERT_TRUE(second.advertisement);
    auto alt = peer.wait(resolved("Clash #2"));
    ASSERT_TRUE(alt) << "no alternative name announced";
    EXPECT_EQ(alt->port, 47833);
    // full_name() gives the name really announced, not the one asked for.
    EXPECT_EQ(second.advertisement->full_name(), "Clash #2._xtream-recv._tcp.local.");
    unadvertise_receiver(second);
}

TEST(ReceiverMdns, AnnouncesNamePortAndIdThenFollowsRenameAndStop) {
    Witness peer;
    Home home("announce");
    BridgeSession b(home.env());
    // The blanks around the name are part of the test: the peer must see "Living Room TV" without
    // them.
    const json status = start(b, {{"name", " Living Room TV "}});
    ASSERT_EQ(status["port"], 47815);
    const std::string id = status["id"];
    ASSERT_EQ(id.size(), 32u);

    auto seen = peer.wait(resolved("Living Room TV"));
    ASSERT_TRUE(seen) << "the peer never resolved the announcement";
    EXPECT_EQ(seen->port, 47815);
    EXPECT_EQ(seen->address, "10.201.0.1");
    EXPECT_EQ(seen->host, "tolva-here.local");
    EXPECT_NE(seen->txt.find("\"v=1\""), std::string::npos) << seen->txt;
    EXPECT_NE(seen->txt.find("\"id=" + id + "\""), std::string::npos) << seen->txt;

    // A rename withdraws the old record and announces the new name (dots dropped).
    const std::size_t mark = peer.count();
    // The answer keeps the name as typed, dot included, while the announcement carries
    // "KitchenTV".
    EXPECT_EQ(b.call("receiver_set_name", {{"name", "Kitchen.TV"}})["ok"]["name"], "Kitchen.TV");
    EXPECT_TRUE(peer.wait(removed("Living Room TV"), 30s, mark));
    auto renamed = peer.wait(resolved("KitchenTV"), 30s, mark);
    ASSERT_TRUE(renamed);
    EXPECT_EQ(renamed->port, 47815);

    // Stop withdraws it; a restart gets the port back and announces again.
    const std::size_t stop_mark = peer.count();
    EXPECT_TRUE(b.call("receiver_stop", json::object())["ok"].is_null());
    EXPECT_TRUE(peer.wait(removed("KitchenTV"), 30s, stop_mark));
    const json again = start(b, {{"name", "KitchenTV"}});
    EXPECT_EQ(again["port"], 47815);
    // stop_mark hides the '=' line already matched for the rename, which had the same name and
    // port.
    auto back = peer.wait(resolved("KitchenTV"), 30s, stop_mark);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->port, 47815);
    const std::size_t end_mark = peer.count();
    EXPECT_TRUE(b.call("receiver_stop", json::object())["ok"].is_null());
    EXPECT_TRUE(peer.wait(removed("KitchenTV"), 30s, end_mark));
}

TEST(ReceiverMdns, AnnouncesTheNextPortWhenTheFirstIsTaken) {
    boost::asio::io_context io;
    // The constructor binds and listens, and the port stays taken until the test ends, so the
    // bridge has to move on to 47816.
    boost::asio::ip::tcp::acceptor taken(io, {boost::asio::ip::address_v4::any(), 47815});
    Witness peer;
    Home home("port");
    BridgeSession b(home.env());
    const json status = start(b, {{"name", "Second TV"}});
    ASSERT_EQ(status["port"], 47816);
    auto seen = peer.wait(resolved("Second TV"));
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->port, 47816);
    const std::size_t mark = peer.count();
    EXPECT_TRUE(b.call("receiver_stop", json::object())["ok"].is_null());
    EXPECT_TRUE(peer.wait(removed("Second TV"), 30s, mark));
}

TEST(ReceiverMdns, DiscoveryFindsThePeerOnceByMdnsAndKnownHostAndItself) {
    Home peer_home("peer");
    auto peer = peer_bridge(peer_home);
    const json peer_status = start(*peer, {{"name", "Bedroom"}});
    ASSERT_EQ(peer_status["port"], 47815);
    Home home("sender");
    BridgeSession b(home.env());
    const json own = start(b, {{"name", "Den"}});
    {
        // Both announcements are in this side's daemon before the browse starts.
        Witness here(false);
        ASSERT_TRUE(here.wait(resolved("Bedroom")));
        ASSERT_TRUE(here.wait(resolved("Den")));
    }
    const auto began = std::chrono::steady_clock::now();
    // A timeout of 0 is raised, as the 500 ms check below shows. The first known host needs
    // trimming, the second reaches this side's own receiver over loopback, and the third is a host
    // name, which is not a usable known host.
    const json found = discover(b, {{"timeoutMs", 0}, {"knownHosts", {" 10.201.0.2 ", "127.0.0.1", "tv.local:47815"}}});
    EXPECT_GE(std::chrono::steady_clock::now() - began, 500ms);
    // Each receiver is one entry (a record withdrawn just before may still be heard for its last second).
    for (const char* name : {"Bedroom", "Den"})
        EXPECT_EQ(std::count_if(found.begin(), found.end(), [&](const json& e) { return e["name"] == name; }), 1)
            << found.dump();
    // rfind with position 0 tests the prefix only: it gives 0 for a host starting with "127." and
    // npos otherwise.
    for (const auto& e : found) EXPECT_EQ(e["host"].get<std::string>().rfind("127.", 0), std::string::npos) << e;
    const json* bedroom = entry_named(found, "Bedroom");
    ASSERT_TRUE(bedroom) << found.dump();
    // Compared whole: the peer was heard by mDNS and also answered as a known host, yet its
    // address may be listed only once.
    EXPECT_EQ(*bedroom, (json{{"name", "Bedroom"},
                              {"host", "10.201.0.2"},
                              {"port", 47815},
                              {"id", peer_status["id"]},
                              {"hosts", {"10.201.0.2"}}}));
    // This machine's own receiver is heard too; the loopback hit on it is dropped.
    const json* den = entry_named(found, "Den");
    ASSERT_TRUE(den) << found.dump();
    EXPECT_EQ((*den)["id"], own["id"]);
    EXPECT_EQ((*den)["hosts"], json({"10.201.0.1"}));
    peer->call("receiver_stop", json::object());
    b.call("receiver_stop", json::object());
}

TEST(ReceiverMdns, AnAddressAddedIsReportedOnceAndStillAnnounced) {
    Home home("watcher");
    BridgeSession b(home.env());
    const json status = start(b, {{"name", "Hall"}});
    ASSERT_EQ(status["ips"], json({"10.201.0.1"}));
    ASSERT_EQ(std::system("ip addr add 10.201.0.7/24 dev tv0"), 0);
    // The watcher looks every 15 s.
    const auto until = std::chrono::steady_clock::now() + tolva::test::scaled(45s);
    std::vector<json> changed;
    while (changed.empty() && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(100ms);
        // Status events with another address list are passed over; only the one naming both
        // addresses, in this order, counts.
        for (const auto& e : b.events("xt:receiver-status"))
            if (e["ips"] == json({"10.201.0.1", "10.201.0.7"})) changed.push_back(e);
    }
    // 0 means the deadline passed without a report, and more than 1 that the same change was
    // reported again.
    EXPECT_EQ(changed.size(), 1u);
    {
        // Started only after the change, so what it resolves is what is announced now, not a line
        // from before.
        Witness peer;
        auto seen = peer.wait(resolved("Hall"));
        ASSERT_TRUE(seen) << "not announced after the address change";
        EXPECT_NE(seen->txt.find("\"id=" + status["id"].get<std::string>() + "\""), std::string::npos);
    }
    EXPECT_TRUE(b.call("receiver_stop", json::object())["ok"].is_null());
    EXPECT_EQ(std::system("ip addr del 10.201.0.7/24 dev tv0"), 0);
}

// Runs with no avahi-daemon on this side (TOLVA_MDNS_HERE=off).
TEST(ReceiverMdnsNoDaemon, StartServesAndDiscoveryUsesKnownHostsAndTheSweep) {
    Home peer_home("peer-nodaemon");
    auto peer = peer_bridge(peer_home);
    const json peer_status = start(*peer, {{"name", "Attic"}});
    Home home("nodaemon");
    BridgeSession b(home.env());
    // Announcing fails here with a warning only: the receiver runs.
    const json own = start(b, {{"name", "Cellar"}});
    EXPECT_EQ(own["enabled"], true);
    EXPECT_EQ(own["port"], 47815);

    // Without mDNS the name and id can only come from the peer's own answer to a probe, and must
    // equal what its status says.
    const json expected = {{"name", "Attic"},
                           {"host", "10.201.0.2"},
                           {"port", 47815},
                           {"id", peer_status["id"]},
                           {"hosts", {"10.201.0.2"}}};
    // The known host answers: no sweep runs.
    EXPECT_EQ(discover(b, {{"timeoutMs", 500}, {"knownHosts", {"10.201.0.2:47815"}}}), json::array({expected}));
    // Nothing known: the first sweep of the process finds the peer on the subnet.
    EXPECT_EQ(discover(b, json::object()), json::array({expected}));
    // Another sweep within 60 s is refused, unless forced.
    EXPECT_EQ(discover(b, json::object()), json::array());
    EXPECT_EQ(discover(b, {{"forceSweep", true}}), json::array({expected}));
    peer->call("receiver_stop", json::object());
    b.call("receiver_stop", json::object());
}
