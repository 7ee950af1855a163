// The Discord presence commands through the real tolva-bridge against a fake
// Discord client on a Unix socket in a temporary runtime folder, plus the
// frame reader and the button filter on their own.
#include "desktop/desktop_commands.hpp"
#include "desktop/discord_ipc.hpp"
#include "net/unicode_space.hpp"

#include "../bridge_process.hpp"
#include "../external_player/bridge_session.hpp"

#include <gtest/gtest.h>
#include "../support/test_time.hpp"

#include <atomic>
#include <chrono>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>

namespace tolva::desktop {
namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;

// `take_ipc_frame` has two layers of result: the outer one holds an error for a bad frame, the
// inner one is empty while more bytes are needed. A complete frame is removed from the front of
// the buffer.
TEST(DiscordFrames, ReadsWholeFramesAndRefusesOversizeUnread) {
    std::string buf = encode_ipc_frame(IpcOp::frame, {{"cmd", "X"}}) + encode_ipc_frame(IpcOp::ping, {{"n", 1}});
    // Five bytes are fewer than the eight of the header (a four-byte opcode and a four-byte
    // length), so no frame can be read yet.
    const std::string partial = buf.substr(0, 5);
    std::string p = partial;
    // `value()` throws if the outer layer holds an error, so this passes only for "incomplete",
    // not for "refused".
    EXPECT_FALSE(take_ipc_frame(p).value());
    auto a = take_ipc_frame(buf);
    ASSERT_TRUE(a && *a);
    EXPECT_EQ((*a)->body["cmd"], "X");
    auto b = take_ipc_frame(buf);
    ASSERT_TRUE(b && *b);
    EXPECT_EQ((*b)->op, IpcOp::ping);
    // Both frames were consumed exactly, with no byte left to be taken for the start of a third.
    EXPECT_TRUE(buf.empty());

    // The explicit size is needed because the literal contains NUL bytes. The length is
    // little-endian: 01 00 01 00 is 1 + 65536 = 65537, refused from the header alone without
    // waiting for a body.
    std::string big("\x01\x00\x00\x00\x01\x00\x01\x00", 8);  // 65,537 bytes announced, none sent
    EXPECT_EQ(take_ipc_frame(big).error(), "frame of 65537 bytes is too large");
    // A well-formed two-byte body, so the opcode is the only thing wrong.
    std::string op("\x09\x00\x00\x00\x02\x00\x00\x00{}", 10);
    EXPECT_EQ(take_ipc_frame(op).error(), "unknown opcode 9");
    std::string junk("\x01\x00\x00\x00\x03\x00\x00\x00{{{", 11);
    EXPECT_EQ(take_ipc_frame(junk).error(), "frame body is not JSON");
}

TEST(DiscordButtons, TrimmedBlanksAreSkippedAndTwoAreKeptAsGiven) {
    // The first entry has a blank label and "B" a blank url, so both drop out; "A" and " C " fill
    // the two places and "D" is left over. Trimming only decides what is blank: " C " keeps its
    // spaces.
    const std::vector<ActivityButton> five = {{" \u3000", "u0"}, {"A", "u1"}, {"B", "\t"}, {" C ", "u3"}, {"D", "u4"}};
    const auto kept = filter_activity_buttons(five);
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[0].label, "A");
    EXPECT_EQ(kept[1].label, " C ");
    EXPECT_EQ(net::trim_unicode_space("\u00a0 x y\u2003\n"), "x y");
    EXPECT_EQ(net::trim_unicode_space("\u2028\u205f"), "");
    // A multi-byte letter at the end must survive whole, since trimming works on code points and
    // not on single bytes.
    EXPECT_EQ(net::trim_unicode_space("caf\u00e9"), "caf\u00e9");
}

// A Discord client stand-in: records every frame, and answers by mode.
class FakeDiscord {
public:
    // `silent` records frames but never answers. `refuse_handshake` answers the handshake with a
    // close frame, `fail_activity` answers activity frames with an error event, and `ping_first`
    // sends a ping just before the normal activity reply.
    enum class Mode { ready, refuse_handshake, fail_activity, silent, ping_first };

    // The socket is bound and listening before the constructor returns, so a bridge may connect
    // straight away, even before the thread first polls.
    explicit FakeDiscord(const std::filesystem::path& socket) : path_(socket) {
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::strcpy(a.sun_path, path_.c_str());
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 8) != 0)
            throw std::runtime_error("listen");
        // Started in the body, once every member is initialised: `m_` and `frames_` are declared
        // after `thread_`, and the loop uses both.
        thread_ = std::thread([this] { loop(); });
    }
    // The join must come before the close, because the loop still polls `fd_`. It ends soon after
    // `stop_` is set, as each poll waits at most 50 ms. Removing the path lets a later instance
    // bind it again.
    ~FakeDiscord() {
        stop_ = true;
        thread_.join();
        ::close(fd_);
        std::filesystem::remove(path_);
    }
    // Atomic because the test thread changes it while the loop thread reads it.
    std::atomic<Mode> mode{Mode::ready};

    // Returns a copy made under the lock, so callers can look through it while the loop goes on
    // recording.
    std::vector<IpcFrame> frames() {
        std::lock_guard lock(m_);
        return frames_;
    }
    std::vector<IpcFrame> frames(IpcOp op) {
        std::vector<IpcFrame> out;
        for (auto& f : frames())
            if (f.op == op) out.push_back(f);
        return out;
    }
    // A close frame gets no answer, so the client is gone before this side has
    // read it: wait (bounded) until `n` frames of `op` arrived.
    std::size_t await_frames(IpcOp op, std::size_t n) {
        const auto end = std::chrono::steady_clock::now() + test::scaled(std::chrono::seconds(10));
        while (frames(op).size() < n && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // On a timeout this is less than `n`, so the caller's comparison fails instead of the test
        // hanging.
        return frames(op).size();
    }

private:
    // One thread serves the listener and all clients. Bytes are collected per descriptor until
    // they form whole frames, and each frame is recorded and then answered.
    void loop() {
        std::vector<int> clients;
        std::map<int, std::string> buffers;
        while (!stop_) {
            // Rebuilt each round because clients come and go; entry 0 is the listener, and the
            // clients follow.
            std::vector<pollfd> fds{{fd_, POLLIN, 0}};
            for (int c : clients) fds.push_back({c, POLLIN, 0});
            // The 50 ms timeout is what lets the loop notice `stop_` when no one is sending.
            if (::poll(fds.data(), fds.size(), 50) <= 0) continue;
            // The new client is not in `fds` yet, so its first bytes are read in the next round.
            if (fds[0].revents & POLLIN) clients.push_back(::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC));
            for (std::size_t i = 1; i < fds.size(); ++i) {
                if (!(fds[i].revents & (POLLIN | POLLHUP))) continue;
                const int c = fds[i].fd;
                char chunk[4096];
                const ssize_t n = ::recv(c, chunk, sizeof chunk, 0);
                // Zero means the peer closed, a negative value an error; either way the client is
                // forgotten. Its buffer must go too, because the system may reuse the descriptor
                // number, and leftover bytes would corrupt the next client's first frame. Erasing
                // from `clients` is fine here, as the loop walks `fds`.
                if (n <= 0) {
                    ::close(c);
                    std::erase(clients, c);
                    buffers.erase(c);
                    continue;
                }
                buffers[c].append(chunk, static_cast<std::size_t>(n));
                // One read may hold several frames or part of one. The loop condition ends on a
                // bad frame, the inner check on an incomplete one, which stays buffered.
                while (auto f = take_ipc_frame(buffers[c])) {
                    if (!*f) break;
                    {
                        // Recorded before it is answered, so once a bridge call has returned with
                        // this side's reply, its frame is already visible in `frames()`. The lock
                        // is released before sending.
                        std::lock_guard lock(m_);
                        frames_.push_back(**f);
                    }
                    answer(c, **f);
                }
            }
        }
        for (int c : clients) ::close(c);
    }
    void write_frame(int c, IpcOp op, const json& body) {
        const std::string f = encode_ipc_frame(op, body);
        (void)::send(c, f.data(), f.size(), MSG_NOSIGNAL);
    }
    void answer(int c, const IpcFrame& f) {
        // Read once, so a single frame is handled under one mode even if the test switches
        // meanwhile.
        const Mode m = mode;
        if (m == Mode::silent) return;
        if (f.op == IpcOp::handshake) {
            if (m == Mode::refuse_handshake)
                write_frame(c, IpcOp::close, {{"code", 4000}, {"message", "Invalid Client ID"}});
            else
                write_frame(c, IpcOp::frame, {{"cmd", "DISPATCH"}, {"evt", "READY"}, {"data", {{"v", 1}}}});
        } else if (f.op == IpcOp::frame) {
            // Sent ahead of the reply, so the bridge meets it while still waiting for its nonce.
            if (m == Mode::ping_first) write_frame(c, IpcOp::ping, {{"probe", 7}});
            if (m == Mode::fail_activity)
                write_frame(c, IpcOp::frame, {{"cmd", "SET_ACTIVITY"}, {"evt", "ERROR"}, {"nonce", f.body["nonce"]},
                                             {"data", {{"code", 4000}, {"message", "child \"activity\" fails"}}}});
            else
                write_frame(c, IpcOp::frame, {{"cmd", "SET_ACTIVITY"}, {"evt", nullptr}, {"nonce", f.body["nonce"]},
                                             {"data", f.body["args"].value("activity", json())}});
        }
    }

    std::filesystem::path path_;
    int fd_ = -1;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::mutex m_;
    // Written by the loop and read by the test thread, both under `m_`.
    std::vector<IpcFrame> frames_;
};

class Presence : public ::testing::Test {
protected:
    // All folder variables point into the test's own folder, where the tests also place
    // `discord-ipc-0`, which keeps a real client on the machine out of the test.
    std::unique_ptr<test::BridgeSession> bridge() {
        const std::string d = dir.path.string();
        return std::make_unique<test::BridgeSession>(std::map<std::string, std::string>{
            {"HOME", d}, {"XDG_DATA_HOME", d + "/data"}, {"XDG_RUNTIME_DIR", d}, {"TMPDIR", d}, {"TMP", d}, {"TEMP", d}});
    }
    test::TempDir dir{"discord"};
};

TEST_F(Presence, OneConnectionPerIdAndTheActivityAsGiven) {
    FakeDiscord discord(dir.path / "discord-ipc-0");
    auto b = bridge();
    // This refused call uses up id 1, which is why the next answer is expected under id 2.
    EXPECT_EQ(b->call("discord_set_activity", {{"clientId", " \t "}})["err"], "discord client_id is empty");
    // Mixes values to be dropped with values to be kept: an empty `details` and a null
    // `stateText`, but a start of 0. One button is given as an array pair instead of an object.
    const json first = {{"clientId", "123"},       {"details", ""},     {"largeText", "Film"},
                        {"startTimestamp", 0},     {"stateText", nullptr},
                        {"buttons", json::array({{{"label", " "}, {"url", "u0"}},
                                                 {{"label", "A"}, {"url", "u1"}},
                                                 {{"label", "B"}, {"url", " "}},
                                                 json::array({"C", "u3"}),
                                                 {{"label", "D"}, {"url", "u4"}}})}};
    EXPECT_EQ(b->call("discord_set_activity", first), json({{"id", 2}, {"ok", nullptr}}));
    EXPECT_EQ(b->call("discord_set_activity", {{"clientId", "123"}, {"details", "Watching"}})["ok"], nullptr);
    auto hs = discord.frames(IpcOp::handshake);
    // Two successful calls with the same id, but one handshake: the second call reused the
    // connection.
    ASSERT_EQ(hs.size(), 1u);
    EXPECT_EQ(hs[0].body, json({{"v", 1}, {"client_id", "123"}}));
    auto sets = discord.frames(IpcOp::frame);
    ASSERT_EQ(sets.size(), 2u);
    EXPECT_EQ(sets[0].body["cmd"], "SET_ACTIVITY");
    EXPECT_EQ(sets[0].body["args"]["pid"], b->pid());
    // Empty and null texts vanish, while the timestamp 0 is a real value and stays. "A" and the
    // array-form "C" are the first two usable buttons, so "D" is cut.
    EXPECT_EQ(sets[0].body["args"]["activity"],
              json({{"assets", {{"large_text", "Film"}}},
                    {"timestamps", {{"start", 0}}},
                    {"buttons", json::array({{{"label", "A"}, {"url", "u1"}}, {{"label", "C"}, {"url", "u3"}}})}}));
    // Nothing from the first activity carries over; each call sends a complete replacement.
    EXPECT_EQ(sets[1].body["args"]["activity"], json({{"details", "Watching"}}));
    EXPECT_NE(sets[0].body["nonce"], sets[1].body["nonce"]);

    // A leading space makes another id: the old connection is closed first.
    EXPECT_EQ(b->call("discord_set_activity", {{"clientId", " 123"}})["ok"], nullptr);
    EXPECT_EQ(b->call("discord_set_activity", {{"clientId", "123"}})["ok"], nullptr);
    hs = discord.frames(IpcOp::handshake);
    // One handshake each for "123", " 123" and "123" again, as only one connection is held at a
    // time.
    ASSERT_EQ(hs.size(), 3u);
    EXPECT_EQ(hs[1].body["client_id"], " 123");
    EXPECT_EQ(discord.await_frames(IpcOp::close, 2), 2u);

    // A PING while waiting for the reply is answered with its payload.
    discord.mode = FakeDiscord::Mode::ping_first;
    EXPECT_EQ(b->call("discord_clear", json::object())["ok"], nullptr);
    // The reply was sent right after the PING, so the PONG may still be in flight.
    ASSERT_EQ(discord.await_frames(IpcOp::pong, 1), 1u);
    const auto pongs = discord.frames(IpcOp::pong);
    EXPECT_EQ(pongs[0].body, json({{"probe", 7}}));
    // Clearing uses the same command frame with the `activity` key left out.
    EXPECT_FALSE(discord.frames(IpcOp::frame).back().body["args"].contains("activity"));

    discord.mode = FakeDiscord::Mode::fail_activity;
    EXPECT_EQ(b->call("discord_set_activity", {{"clientId", "123"}})["err"],
              "Discord set_activity failed: child \"activity\" fails");
    EXPECT_EQ(b->call("discord_clear", json::object())["err"],
              "Discord clear_activity failed: child \"activity\" fails");
    EXPECT_EQ(discord.frames(IpcOp::handshake).size(), 3u) << "a failed send keeps the connection";

    EXPECT_EQ(b->call("discord_disconnect", json::object())["ok"], nullptr);
    EXPECT_EQ(discord.await_frames(IpcOp::close, 3), 3u);
    discord.mode = FakeDiscord::Mode::ready;
    EXPECT_EQ(b->call("discord_set_activity", {{"clientId", "123"}})["ok"], nullptr);
    EXPECT_EQ(discord.frames(IpcOp::handshake).size(), 4u) << "the old id connects anew";
}

TEST_F(Presence, RefusedSilentAndMissingClientsFailBoundedAndLeaveNoConnection) {
    auto b = bridge();
    EXPECT_EQ(b->call("discord_set_activity", {{"clientId", "9"}})["err"],
              "Discord IPC connect failed: no Discord client is listening");
    // Disconnecting succeeds even though no connection was ever made.
    EXPECT_EQ(b->call("discord_disconnect", json::object())["ok"], nullptr);
    {
        FakeDiscord discord(dir.path / "discord-ipc-0");
        discord.mode = FakeDiscord::Mode::refuse_handshake;
        EXPECT_EQ(b->call("discord_set_activity", {{"clientId", "9"}})["err"],
                  "Discord IPC connect failed: handshake refused: Invalid Client ID");
        EXPECT_EQ(b->call("discord_clear", json::object())["ok"], nullptr);
        EXPECT_TRUE(discord.frames(IpcOp::frame).empty()) << "no connection, nothing sent";
        discord.mode = FakeDiscord::Mode::silent;
        // The longer wait leaves room for the bridge's own timeout to expire and be reported.
        EXPECT_EQ(b->answer(b->send("discord_set_activity", {{"clientId", "9"}}), 15s)["err"],
                  "Discord IPC connect failed: timed out waiting for the Discord client");
        // One handshake from the refused attempt and one from the silent one, so the refused
        // connection was not kept for reuse.
        EXPECT_EQ(discord.frames(IpcOp::handshake).size(), 2u);
    }
    // A fraction, 2^63 (one above the largest signed 64-bit value), a button without a url, and a
    // numeric id. All fail on their arguments, so no client needs to be listening.
    for (const json& bad : {json{{"clientId", "9"}, {"startTimestamp", 1.5}},
                            json{{"clientId", "9"}, {"startTimestamp", 9223372036854775808.0}},
                            json{{"clientId", "9"}, {"buttons", json::array({{{"label", "A"}}})}},
                            json{{"clientId", 9}}}) {
        const auto r = b->call("discord_set_activity", bad);
        ASSERT_TRUE(r.contains("err")) << bad.dump();
        EXPECT_TRUE(r["err"].get<std::string>().starts_with("invalid args `")) << r.dump();
    }
}

}  // namespace
}  // namespace tolva::desktop
