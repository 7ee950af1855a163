// The receiver's readers, pairing attempts, store and text rules, in process.
#include "receiver/receiver_logs.hpp"
#include "receiver/receiver_records.hpp"
#include "receiver/receiver_state.hpp"
#include "receiver/receiver_store.hpp"
#include "receiver/receiver_text.hpp"
#include "receiver/strict_json.hpp"

#include <gtest/gtest.h>
#include "../support/test_time.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <thread>

using namespace tolva::receiver;
using nlohmann::json;
using namespace std::chrono_literals;

namespace {

// A credential store in memory. `values` is open so that a test can see whether something was
// stored, and two KeySeal objects over one MemorySecrets act like two runs of the app with the
// same keyring.
struct MemorySecrets : tolva::shell::SecretStore {
    std::map<std::string, std::string> values;
    // Makes both calls fail, like a keyring service that is not there.
    bool fail = false;
    std::expected<std::optional<std::string>, std::string> get(const std::string& n) override {
        if (fail) return std::unexpected(std::string("no service"));
        auto it = values.find(n);
        // A missing name is a success without a value. That differs from `fail`: the store tests
        // use both cases and expect different behaviour around them.
        if (it == values.end()) return std::optional<std::string>();
        return std::optional<std::string>(it->second);
    }
    std::expected<void, std::string> set(const std::string& n, const std::string& v) override {
        if (fail) return std::unexpected(std::string("no service"));
        values[n] = v;
        return {};
    }
};

struct Folder {
    std::filesystem::path path;
    Folder() {
        // Counts up over the whole process, so two folders alive in one run never share a path.
        static int n = 0;
        path = std::filesystem::temp_directory_path() /
               ("tolva-receiver-unit-" + std::to_string(::getpid()) + "-" + std::to_string(++n));
        std::filesystem::remove_all(path);
        std::filesystem::create_directories(path);
    }
    ~Folder() { std::filesystem::remove_all(path); }
    void write(const std::string& name, const std::string& text) const {
        std::ofstream(path / name, std::ios::binary) << text;
    }
    // A file that cannot be opened reads as "", so a test comparing its text fails on the
    // comparison and not with an exception.
    std::string read(const std::string& name) const {
        std::ifstream in(path / name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
};

// Well-formed keys are 32 lowercase hex digits; ReadingRulesAndQuarantine shows one with capitals
// being left out.
const std::string kKeyA = "0123456789abcdef0123456789abcdef";
const std::string kKeyB = "fedcba9876543210fedcba9876543210";

}  // namespace

TEST(StrictJson, RefusesDuplicatesDepthAndTrailingText) {
    EXPECT_TRUE(parse_strict_json(" {\"a\":1} \n"));
    // A lenient parser would keep one of the two values silently. Even equal values are refused
    // here, with a failure kind of their own.
    const auto dup = parse_strict_json(R"({"src":"a","src":"a"})");
    ASSERT_FALSE(dup);
    EXPECT_EQ(dup.error().kind, JsonFailure::Kind::duplicate);
    // The same name in two different objects is fine.
    EXPECT_TRUE(parse_strict_json(R"({"a":{"x":1},"b":{"x":2}})"));
    EXPECT_FALSE(parse_strict_json("{} {}"));
    // The byte 0xFF never occurs in UTF-8, so the text is refused although its JSON structure is
    // fine.
    EXPECT_FALSE(parse_strict_json("{\"a\":\"\xff\"}"));
    EXPECT_TRUE(parse_strict_json(std::string(127, '[') + std::string(127, ']')));
    // The brackets balance, so only the depth can refuse this: 127 levels are read and 128 are
    // not, reported as a syntax failure.
    const auto deep = parse_strict_json(std::string(128, '[') + std::string(128, ']'));
    ASSERT_FALSE(deep);
    EXPECT_EQ(deep.error().kind, JsonFailure::Kind::syntax);
}

TEST(Records, PlayRequestReadingRules) {
    // The rules behind the table: isLive must be there and be a real boolean, and unknown members
    // are ignored. v must be an integer from 0 to 2^32 - 1, so 1.0, "1", -1 and 4294967296 fail,
    // while 2 reads, because the reader does not judge the version. A request may also come as an
    // array, but then with all twelve positions filled.
    struct Case {
        std::string body;
        bool reads;
    } cases[] = {
        {R"({"v":1,"src":"http://a/x","isLive":false})", true},
        {R"({"v":1,"src":"http://a/x","isLive":false,"other":{"deep":[1,2]}})", true},
        {R"({"v":1,"src":"http://a/x"})", false},
        {R"({"v":1,"src":"http://a/x","isLive":null})", false},
        {R"({"v":1,"src":"http://a/x","isLive":"true"})", false},
        {R"({"v":1.0,"src":"x","isLive":true})", false},
        {R"({"v":"1","src":"x","isLive":true})", false},
        {R"({"v":-1,"src":"x","isLive":true})", false},
        {R"({"v":4294967296,"src":"x","isLive":true})", false},
        {R"({"v":2,"src":"x","isLive":true})", true},
        {R"({"v":1,"src":"x","isLive":true,"resumeSeconds":"9"})", false},
        {R"({"v":1,"src":"x","src":"x","isLive":true})", false},
        {R"({"v":1,"src":"x","isLive":true} x)", false},
        {R"([1,"x",null,true,null,null,null,null,null,null,null,null])", true},
        {R"([1,"x",null,true])", false},
    };
    for (const auto& c : cases) EXPECT_EQ(read_body(c.body, read_play_request).has_value(), c.reads) << c.body;
    auto r = read_body(std::string(R"({"v":1,"src":"x","isLive":true,"mime":null,"resumeSeconds":90,"headers":{"userAgent":"u"}})"),
                       read_play_request);
    ASSERT_TRUE(r);
    // A null for an optional member reads as if the member were absent.
    EXPECT_FALSE(r->mime);
    EXPECT_EQ(*r->resume_seconds, 90.0);
    const json w = write_play_request(*r);
    // Writing gives every member, with null for what was not set, inside `headers` as well. Hence
    // the twelve members below, as many as the array form has positions.
    EXPECT_EQ(w["headers"], (json{{"userAgent", "u"}, {"referer", nullptr}}));
    EXPECT_EQ(w.size(), 12u);
}

TEST(Records, SeekVolumeAmbient) {
    // The position is optional in a seek request, but if given it must be a number.
    EXPECT_TRUE(read_body(std::string("{}"), read_seek_request));
    EXPECT_FALSE(read_body(std::string(R"({"seconds":"10"})"), read_seek_request));
    EXPECT_FALSE(read_body(std::string(R"({"level":0.5})"), read_volume_request));
    // The array form goes by position, level and then muted, and needs exactly two elements: one
    // or three are refused below.
    auto v = read_body(std::string("[0.5,true]"), read_volume_request);
    ASSERT_TRUE(v);
    EXPECT_TRUE(v->muted);
    EXPECT_FALSE(read_body(std::string("[0.5]"), read_volume_request));
    EXPECT_FALSE(read_body(std::string("[0.5,true,1]"), read_volume_request));
    // A null is not an empty list: the entries must be an array, which may have no elements.
    EXPECT_FALSE(read_body(std::string(R"({"v":1,"entries":null})"), read_ambient_push_request));
    EXPECT_TRUE(read_body(std::string(R"({"v":1,"entries":[]})"), read_ambient_push_request));
    // One entry that cannot be read refuses the whole push; it is not skipped.
    EXPECT_FALSE(read_body(std::string(R"({"v":1,"entries":[{"kind":"vod","id":"1","title":"t"}]})"),
                           read_ambient_push_request));
}

TEST(Records, PlaybackReportForms) {
    // Unlike a play request, a report in array form may stop early; what is missing stays unset.
    auto r = read_playback_report(json::parse(R"(["paused",12])"));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->state, "paused");
    EXPECT_EQ(r->position_seconds, 12);
    // Eight elements are one more than the seven members a report has.
    EXPECT_FALSE(read_playback_report(json::parse(R"(["a",1,null,null,null,null,null,null])")));
    // The position may be left out but not be null, although other members are written as null
    // when unset.
    EXPECT_FALSE(read_playback_report(json::parse(R"({"state":"idle","positionSeconds":null})")));
    EXPECT_FALSE(read_playback_report(json::parse(R"({"state":"idle","title":3})")));
    EXPECT_FALSE(read_playback_report(json::parse("[]")));
    PlaybackReport initial;
    EXPECT_EQ(write_playback_report(initial),
              R"({"state":"idle","positionSeconds":0.0,"durationSeconds":null,"title":null,"error":null,"volume":null,"muted":null})");
    // JSON has no infinity, so a value that is not finite must be written as null to keep the text
    // readable.
    initial.volume = std::numeric_limits<double>::infinity();
    EXPECT_NE(write_playback_report(initial).find(R"("volume":null)"), std::string::npos);
}

TEST(Pairing, AttemptGapFailuresAndLockout) {
    // Time is passed in by hand, so the gaps, locks and expiry below are exact and the test never
    // sleeps.
    const auto t0 = Clock::time_point{} + 1000s;
    PairingState p = fresh_pairing(t0);
    PairingThrottle throttle;
    const std::string peer = "192.168.1.30";
    // Captures `p` and `throttle` by reference: each check sees the code and the counts that the
    // one before left behind.
    const auto check = [&](const std::string& code, Clock::time_point at) {
        return check_pair_code(p, throttle, peer, code, at);
    };
    // A copy, because an accepted pairing replaces p.code and the test compares the two
    // afterwards.
    const std::string right = p.code;
    // The code is random, so a fixed wrong code could be the right one by chance; this choice
    // always differs from it.
    const std::string wrong = right == "000000" ? "000001" : "000000";
    // Two attempts 500 ms apart: the second is not counted.
    EXPECT_EQ(check(wrong, t0).outcome, PairCheck::bad_code);
    const auto limited = check(wrong, t0 + 500ms);
    EXPECT_EQ(limited.outcome, PairCheck::rate_limited);
    // What is left of the gap is under a second and is rounded up, so the sender is never told to
    // wait 0 s.
    EXPECT_EQ(limited.retry_after_seconds, 1u);
    EXPECT_EQ(throttle.peers[peer].failures, 1);
    // Four wrong codes, then the right one.
    auto t = t0;
    // The first of these comes at t0 + 800 ms, only 300 ms after the refused attempt, and still
    // passes: the gap runs from the last attempt that was judged. Together with the one at t0 they
    // make four failures, one short of a lock.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(check(wrong, t += 800ms).outcome, PairCheck::bad_code);
    EXPECT_EQ(check(right, t += 800ms).outcome, PairCheck::accepted);
    EXPECT_NE(p.code, right);  // one pairing per code
    // Five wrong codes lock pairing for 60 s with a new code.
    const std::string second = p.code;
    const std::string wrong2 = second == "000000" ? "000001" : "000000";
    // The accepted pairing has cleared the four earlier failures. Had they stayed, the first wrong
    // code here would lock and the second would come back as rate_limited.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(check(wrong2, t += 800ms).outcome, PairCheck::bad_code);
    EXPECT_NE(p.code, second);
    const std::string third = p.code;
    // The lock began at t with the fifth wrong code. Even the right code is refused while it runs,
    // with 60 - 1 = 59 s left.
    auto locked = check(third, t + 1s);
    EXPECT_EQ(locked.outcome, PairCheck::rate_limited);
    EXPECT_EQ(locked.retry_after_seconds, 59u);
    // Half a second is left, again rounded up to 1.
    EXPECT_EQ(check(third, t + 59500ms).retry_after_seconds, 1u);
    // The end is exclusive: at exactly 60 s the lock is over, and the code made when it began is
    // still valid.
    EXPECT_EQ(check(third, t + 60s).outcome, PairCheck::accepted);
    // An expired code is replaced whatever was sent.
    PairingState q = fresh_pairing(t0);
    const std::string old = q.code;
    // The code was right, but it runs out at exactly 120 s, so even the right digits get bad_code.
    EXPECT_EQ(check_pair_code(q, throttle, peer, old, t0 + 120s).outcome, PairCheck::bad_code);
    EXPECT_NE(q.code, old);
    // The new code's 120 s count from the attempt that renewed it: t0 + 120 s + 120 s.
    EXPECT_EQ(q.expires_at, t0 + 240s);
}

TEST(Pairing, LocksDoubleUpToAnHourPerAddressAndInAll) {
    auto t = Clock::time_point{} + 1000s;
    PairingState p = fresh_pairing(t);
    PairingThrottle throttle;
    // Wrong codes from `peer` until it is locked; the lock's Retry-After.
    const auto lock_out = [&](const std::string& peer) {
        for (int i = 0; i < 5; ++i) {
            p.expires_at = t + 1h;  // the code stays valid across the long waits
            // Codes are six digits, so "abc" is wrong whatever the current code is, even after a
            // lock has renewed it.
            EXPECT_EQ(check_pair_code(p, throttle, peer, "abc", t += 800ms).outcome, PairCheck::bad_code);
        }
        const auto r = check_pair_code(p, throttle, peer, "abc", t);
        EXPECT_EQ(r.outcome, PairCheck::rate_limited);
        return r.retry_after_seconds;
    };
    // One address: 60 s, then twice as long each time, never past an hour.
    const std::uint64_t expected[] = {60, 120, 240, 480, 960, 1920, 3600, 3600};
    for (const auto seconds : expected) {
        EXPECT_EQ(lock_out("10.0.0.2"), seconds);
        // Moves just to the end of the lock, so the next round begins 800 ms later and the address
        // is still remembered as one that was locked before.
        t += std::chrono::seconds(seconds);
    }
    // Meanwhile another address may pair: the lock was that address's alone.
    p.expires_at = t + 1h;
    const std::string code = p.code;
    // Sent from an address that has made no attempt yet, with the code now on screen.
    EXPECT_EQ(check_pair_code(p, throttle, "10.0.0.3", code, t += 800ms).outcome, PairCheck::accepted);
    // An hour without a wrong code after its last lock: the address starts again at 60 s.
    t += 1h;
    EXPECT_EQ(lock_out("10.0.0.2"), 60u);
    // Ten wrong codes for one code from several addresses lock everyone and renew the code.
    t += 1h;
    const std::string before = p.code;
    for (int i = 0; i < 10; ++i) {
        p.expires_at = t + 1h;
        // i % 4 spreads the ten over four addresses, with three or two wrong codes each. None
        // reaches the five that lock a single address, so only the count over all addresses can
        // bring the lock.
        EXPECT_EQ(check_pair_code(p, throttle, "10.0.1." + std::to_string(i % 4), "abc", t += 800ms).outcome,
                  PairCheck::bad_code);
        if (i < 9) {
            // Up to the ninth wrong code the code on screen must stay as it is.
            EXPECT_EQ(p.code, before) << i;
        }
    }
    EXPECT_NE(p.code, before);
    // An address never seen before is refused although it sends the right code: this lock applies
    // to everyone.
    const auto everyone = check_pair_code(p, throttle, "10.0.2.1", p.code, t + 1s);
    EXPECT_EQ(everyone.outcome, PairCheck::rate_limited);
    EXPECT_EQ(everyone.retry_after_seconds, 59u);
    // The table of addresses stays bounded.
    for (int i = 0; i < 600; ++i) {
        // Each call moves time on by an hour, so the expiry is kept well ahead and every attempt
        // is judged as a wrong code.
        p.expires_at = t + 10h;
        check_pair_code(p, throttle, "10.1." + std::to_string(i / 250) + "." + std::to_string(i % 250), "abc",
                        t += 1h);
    }
    EXPECT_LE(throttle.peers.size(), kPairingPeersKept);
    // The lock's length follows lock_base (the test setting's knob).
    PairingState q = fresh_pairing(t);
    PairingThrottle quick;
    quick.lock_base = 2s;
    for (int i = 0; i < 5; ++i) check_pair_code(q, quick, "10.0.0.9", "abc", t += 800ms);
    // The first lock lasts lock_base itself, here 2 s in place of the default 60 s.
    EXPECT_EQ(check_pair_code(q, quick, "10.0.0.9", "abc", t).retry_after_seconds, 2u);
}

// The count in all outlives the code: wrong codes spread over many addresses
// and over codes that expire or are renewed still add up, and ten of them
// lock everyone (and renew the code). A lock reports the longer of the two
// that apply to an address.
TEST(Pairing, WrongCodesInAllCountAcrossCodes) {
    auto t = Clock::time_point{} + 1000s;
    PairingState p = fresh_pairing(t);
    PairingThrottle throttle;
    int counted = 0;
    // Every address sends one wrong code, so no address comes near a lock of its own. The turns
    // for addresses 2, 5 and 8 first let the code expire.
    for (int address = 0; counted < 10; ++address) {
        if (address % 3 == 2) {
            // The code on screen runs out; the next attempt only renews it.
            t += kPairCodeValidity;
            // This attempt finds the code expired and gets bad_code, but it must not count. If it
            // did, the lock would come after address 7 and the next check would answer
            // rate_limited.
            EXPECT_EQ(check_pair_code(p, throttle, "10.9.0.99", p.code, t += 800ms).outcome, PairCheck::bad_code);
        }
        // Worked out anew in each turn, since the code may have been renewed since the last one.
        const std::string wrong = p.code == "000000" ? "000001" : "000000";
        EXPECT_EQ(check_pair_code(p, throttle, "10.9.0." + std::to_string(address), wrong, t += 800ms).outcome,
                  PairCheck::bad_code)
            << address;
        ++counted;
    }
    const auto everyone = check_pair_code(p, throttle, "10.9.1.1", p.code, t + 1s);
    EXPECT_EQ(everyone.outcome, PairCheck::rate_limited);
    EXPECT_EQ(everyone.retry_after_seconds, 59u);
    // An hour without a wrong code from anyone: the count starts again.
    t += 60s + 1h;
    // The code from before the long wait has run out; without a fresh one, the first check would
    // only renew it.
    p = fresh_pairing(t);
    const std::string code = p.code;
    const std::string wrong = code == "000000" ? "000001" : "000000";
    // Nine wrong codes, one short of the limit. If the ten from before still counted, they would
    // bring a new lock and the right code below would be refused.
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(check_pair_code(p, throttle, "10.9.2." + std::to_string(i), wrong, t += 800ms).outcome,
                  PairCheck::bad_code);
    EXPECT_EQ(check_pair_code(p, throttle, "10.9.3.1", code, t += 800ms).outcome, PairCheck::accepted);
    // An address locked on its own while everyone is locked is told the longer wait.
    PairingState q = fresh_pairing(t);
    PairingThrottle both;
    // The address's first lock, 60 s. These five also count towards the ten in all.
    for (int i = 0; i < 5; ++i) check_pair_code(q, both, "10.9.4.1", "abc", t += 800ms);
    t += 60s;
    // Five more after the wait: the address's second lock is 120 s, and the tenth wrong code in
    // all locks everyone for 60 s at the same instant.
    for (int i = 0; i < 5; ++i) check_pair_code(q, both, "10.9.4.1", "abc", t += 800ms);
    EXPECT_EQ(check_pair_code(q, both, "10.9.4.1", "abc", t).retry_after_seconds, 120u);
    // An address without failures of its own hears only the lock for everyone.
    EXPECT_EQ(check_pair_code(q, both, "10.9.4.2", q.code, t).retry_after_seconds, 60u);
}

TEST(Names, HostNamesAndTrim) {
    // The suffix ".local" goes with or without a closing dot and in any letter case, while the
    // case of the name itself is kept.
    EXPECT_EQ(clean_host_name("Living-Room.local."), "Living-Room");
    EXPECT_EQ(clean_host_name("KITCHEN.LOCAL"), "KITCHEN");
    EXPECT_FALSE(clean_host_name("localhost"));
    // Closing dots are removed and case is ignored before the comparison, so this is still
    // "localhost".
    EXPECT_FALSE(clean_host_name("LocalHost..."));
    EXPECT_FALSE(clean_host_name(" .local "));
    // U+3000 and U+00A0 count as space at the ends, though neither is an ASCII blank; the blank
    // inside stays.
    EXPECT_EQ(trim_space("\xE3\x80\x80 a b\xC2\xA0"), "a b");
    // Counts characters and not bytes: two of the three two-byte letters are four bytes, and none
    // is cut in half.
    EXPECT_EQ(first_code_points("\xC3\xA9\xC3\xA9\xC3\xA9", 2), "\xC3\xA9\xC3\xA9");
    std::vector<PairedDevice> d{{kKeyA, "a", "1"}, {kKeyB, "b", "2"}, {kKeyA, "c", "3"}};
    // Keys are compared exactly. The same digits in capitals match nothing, so all three devices
    // stay.
    remove_paired_device(d, "0123456789ABCDEF0123456789ABCDEF");
    EXPECT_EQ(d.size(), 3u);
    // Removes every entry with the key, here the first and the third.
    remove_paired_device(d, kKeyA);
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0].device_name, "b");
    const std::string at = rfc3339_now();
    // The zone is written as an offset and not as "Z"; the 'T' follows the ten characters of the
    // date.
    EXPECT_TRUE(at.ends_with("+00:00")) << at;
    EXPECT_EQ(at[10], 'T');
}

TEST(Store, SealsKeysAndKeepsIdAcrossLoads) {
    Folder f;
    MemorySecrets secrets;
    KeySeal seal(&secrets);
    EXPECT_TRUE(load_receiver_store(f.path, seal).empty());
    // Makes an id and saves it at once, which the exact file text below confirms.
    const std::string id = ensure_receiver_id(f.path, seal);
    EXPECT_EQ(id.size(), 32u);
    EXPECT_EQ(f.read("receiver.json"), R"({"v":1,"id":")" + id + R"(","devices":[]})");
    ASSERT_TRUE(save_receiver_store(f.path, id, {{kKeyA, "TV", "2026-01-01T00:00:00+00:00"}}, seal));
    const std::string text = f.read("receiver.json");
    // The stored text must not hold the key in clear; it is there in sealed form only.
    EXPECT_EQ(text.find(kKeyA), std::string::npos) << text;
    struct stat st{};
    ASSERT_EQ(::stat((f.path / "receiver.json").c_str(), &st), 0);
    // Only the owner may read or write the file. The mask drops the file type bits that st_mode
    // also holds.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // A new KeySeal over the same secrets acts like the next start of the app: it has to get the
    // master key back from the credential store.
    KeySeal again(&secrets);
    const auto loaded = load_receiver_store(f.path, again);
    ASSERT_EQ(loaded.size(), 1u);
    EXPECT_EQ(loaded[0].key, kKeyA);
    EXPECT_EQ(ensure_receiver_id(f.path, again), id);
    // Another master key cannot open the sealed keys: the device is left out.
    MemorySecrets other;
    KeySeal foreign(&other);
    EXPECT_TRUE(load_receiver_store(f.path, foreign).empty());
    // Without a credential store nothing is written in clear: the save fails.
    MemorySecrets down;
    down.fail = true;
    KeySeal none(&down);
    EXPECT_FALSE(save_receiver_store(f.path, id, {{kKeyB, "x", "y"}}, none));
    // The failed save must leave the earlier file as it was, byte for byte.
    EXPECT_EQ(f.read("receiver.json"), text);
}

TEST(Store, DevicesASealCannotOpenStayThroughSaves) {
    Folder f;
    MemorySecrets secrets;
    KeySeal seal(&secrets);
    const std::string id = "0123456789abcdef0123456789abcdef";
    ASSERT_TRUE(save_receiver_store(f.path, id, {{kKeyA, "Phone", "2026-01-01T00:00:00+00:00"}}, seal));
    // The exact text is kept, because the saves below must carry this sealed entry over unchanged.
    const std::string with_a = f.read("receiver.json");
    // No seal in the credential store (a keyring that answers late): the device
    // cannot be used, a new device is refused rather than sealed under a new
    // seal, and a save of what is left keeps the stored device as it was.
    MemorySecrets empty;
    KeySeal none(&empty);
    EXPECT_TRUE(load_receiver_store(f.path, none).empty());
    const auto refused = save_receiver_store(f.path, id, {{kKeyB, "Tablet", "2026-01-02T00:00:00+00:00"}}, none);
    ASSERT_FALSE(refused);
    // The failure kind tells a seal that cannot be used from other reasons why a save may fail.
    EXPECT_EQ(refused.error().kind, StoreSaveError::Kind::seal);
    EXPECT_NE(refused.error().text.find("no new seal"), std::string::npos) << refused.error().text;
    // The refusal must not leave a new seal behind in the credential store either.
    EXPECT_TRUE(empty.values.empty());
    EXPECT_EQ(f.read("receiver.json"), with_a);
    // The list is empty because the device could not be opened, not because it was removed. The
    // save therefore has to keep the entry already in the file.
    ASSERT_TRUE(save_receiver_store(f.path, id, {}, none));
    EXPECT_EQ(f.read("receiver.json"), with_a);
    // The id step keeps it as well.
    f.write("receiver.json", with_a.substr(0, with_a.find(R"("id")")) + R"("id":null,)" +
                                 with_a.substr(with_a.find(R"("devices")")));
    // The file was just rewritten with a null id and its devices part untouched, so this call has
    // to make an id and save it around devices it cannot open.
    const std::string new_id = ensure_receiver_id(f.path, none);
    EXPECT_NE(new_id, id);
    EXPECT_NE(f.read("receiver.json").find(with_a.substr(with_a.find(R"("devices")"))), std::string::npos);
    // Another seal that exists (made before those devices were stored): its
    // devices and the stored ones live side by side.
    MemorySecrets other;
    KeySeal foreign(&other);
    // Puts a seal into `other` before the save. Without one, the save would be refused like the
    // one under `none`.
    ASSERT_TRUE(foreign.seal(kKeyB, true));
    ASSERT_TRUE(save_receiver_store(f.path, new_id, {{kKeyB, "Tablet", "2026-01-02T00:00:00+00:00"}}, foreign));
    const auto theirs = load_receiver_store(f.path, foreign);
    // Each seal loads only the device it can open; the other stays in the file unseen, and the
    // load under `back` finds it there.
    ASSERT_EQ(theirs.size(), 1u);
    EXPECT_EQ(theirs[0].key, kKeyB);
    KeySeal back(&secrets);
    const auto loaded = load_receiver_store(f.path, back);
    ASSERT_EQ(loaded.size(), 1u);
    EXPECT_EQ(loaded[0].key, kKeyA);
}

TEST(Store, ReadingRulesAndQuarantine) {
    Folder f;
    MemorySecrets secrets;
    KeySeal seal(&secrets);
    const std::string id = "0123456789abcdef";
    // Plain keys of an older file load; bad keys and long names are left out.
    f.write("receiver.json", R"({"v":1,"id":")" + id + R"(","extra":1,"devices":[)" + R"({"key":")" + kKeyA +
                                 R"(","deviceName":"a","createdAt":"c","x":2},)" +
                                 R"(["0123456789ABCDEF0123456789abcdef","b","c"],)" + R"({"key":")" + kKeyB +
                                 R"(","deviceName":")" + std::string(65, 'n') + R"(","createdAt":"c"}]})");
    // Of three entries only the first loads: its unknown member "x" is ignored, as is "extra"
    // above it. The second, in array form, has capitals in its key, and the third has a name of 65
    // characters.
    auto loaded = load_receiver_store(f.path, seal);
    ASSERT_EQ(loaded.size(), 1u);
    EXPECT_EQ(loaded[0].key, kKeyA);
    EXPECT_EQ(ensure_receiver_id(f.path, seal), id);
    // v 2: an empty list, and the id step writes a fresh version 1 store.
    f.write("receiver.json", R"({"v":2,"id":")" + id + R"(","devices":[]})");
    EXPECT_TRUE(load_receiver_store(f.path, seal).empty());
    // The id in a store of another version is not taken over.
    EXPECT_NE(ensure_receiver_id(f.path, seal), id);
    // An empty object is corrupt: quarantined, a second quarantine replaces the first.
    for (const char* bad : {"{}", R"({"v":1,"devices":[{"key":"k","deviceName":"n"}]})"}) {
        f.write("receiver.json", bad);
        EXPECT_TRUE(load_receiver_store(f.path, seal).empty());
        // The bad file is moved and not copied, so the next start finds no store and begins
        // afresh.
        EXPECT_FALSE(std::filesystem::exists(f.path / "receiver.json"));
        // Holds this turn's text: in the second turn it has replaced the file from the first.
        EXPECT_EQ(f.read("receiver.json.corrupt"), bad);
    }
    // Not UTF-8: left in place, a new id for this run only.
    f.write("receiver.json", "{\"v\":1,\"id\":\"\xff\",\"devices\":[]}");
    EXPECT_TRUE(load_receiver_store(f.path, seal).empty());
    // The new id is returned but not written; the check below finds the unreadable bytes still in
    // place.
    EXPECT_EQ(ensure_receiver_id(f.path, seal).size(), 32u);
    EXPECT_EQ(f.read("receiver.json"), "{\"v\":1,\"id\":\"\xff\",\"devices\":[]}");
}

TEST(Logs, TailWindowAndLines) {
    Folder f;
    EXPECT_EQ(read_log_tail(f.path), "");
    f.write("other.log", "other\n");
    f.write("notes.txt", "x");
    // A file that does not end in .log is passed over.
    EXPECT_EQ(read_log_tail(f.path), "other\n");
    f.write("app-2026-01-01.log", "0123456789");
    // With both logs in the folder, the app- file is the one that is read. A file smaller than the
    // window comes back whole, even without a line end.
    EXPECT_EQ(read_log_tail(f.path), "0123456789");
    std::string big;
    while (big.size() < 70000) big += "line " + std::to_string(big.size()) + "\n";
    // Cuts the last line short to reach exactly 70000 bytes, which is more than the window.
    big.resize(70000);
    f.write("app-2026-01-01.log", big);
    const std::string tail = read_log_tail(f.path);
    // The window usually starts inside a line. That partial line is dropped, so the expected tail
    // begins after the first line end at or after the window's start.
    const auto from = big.find('\n', big.size() - kLogTailWindow);
    EXPECT_EQ(tail, big.substr(from + 1));
    std::vector<std::string> lines;
    for (int i = 1; i <= 70; ++i) lines.push_back("l" + std::to_string(i));
    lines[0] = "  ";
    lines[1] = "";
    auto kept = clean_log_lines(lines);
    // The count is cut before blanks are dropped: of the first 64 lines two are blank, which
    // leaves l3 to l64, 62 lines. In the other order there would be 64, ending at l66.
    ASSERT_EQ(kept.size(), 62u);
    EXPECT_EQ(kept.front(), "l3");
    EXPECT_EQ(kept.back(), "l64");
    // A single long line is cut to 2048 bytes, not dropped.
    EXPECT_EQ(clean_log_lines({std::string(3000, 'x')})[0].size(), 2048u);
    EXPECT_EQ(*build_log_message({"a"}), R"({"kind":"log","lines":["a"]})");
    ReceiverShared shared;
    for (int i = 1; i <= 600; ++i) receiver_log_lines(shared, {"n" + std::to_string(i)});
    // The ring keeps the newest 500: of 600 lines, n1 to n100 have gone.
    ASSERT_EQ(shared.log_ring.size(), 500u);
    EXPECT_EQ(shared.log_ring.front(), "n101");
}

TEST(EventChannel, SlowSubscriberLosesTheOldest) {
    EventChannel ch;
    // The result says whether anyone was subscribed to hear the message.
    EXPECT_FALSE(ch.publish("nobody"));
    auto sub = ch.subscribe();
    for (int i = 1; i <= 20; ++i) EXPECT_TRUE(ch.publish(std::to_string(i)));
    // The loss is reported in a take of its own. The 16 newest messages, 5 to 20, still follow one
    // by one, and only 1 to 4 are gone.
    auto first = sub->take();
    EXPECT_TRUE(first.lagged);
    for (int i = 5; i <= 20; ++i) EXPECT_EQ(*sub->take().text, std::to_string(i));
    // With the queue empty, take() comes back without text.
    EXPECT_FALSE(sub->take().text);
}

#include "receiver/receiver_addresses.hpp"
#include "receiver/receiver_discovery.hpp"

namespace {
InterfaceAddress v4(const std::string& name, std::uint32_t a, int prefix, bool p2p = false) {
    InterfaceAddress i;
    i.name = name;
    i.ipv4 = a;
    i.prefix = prefix;
    // For a prefix of 24: 1 << 8 is 256, less 1 is 255, inverted is 0xFFFFFF00. Prefixes 0 and 32
    // are kept away from the shift, because shifting a 32-bit value by 32 is undefined.
    i.netmask = prefix == 0 ? 0 : ~((prefix >= 32 ? 0u : (1u << (32 - prefix))) - 1);
    // For 32 the expression above comes out as 0, so the full mask is set here.
    if (prefix == 32) i.netmask = 0xFFFFFFFFu;
    i.point_to_point = p2p;
    return i;
}
// Host byte order, first octet highest: ip(192, 168, 1, 20) is 0xC0A80114.
constexpr std::uint32_t ip(unsigned a, unsigned b, unsigned c, unsigned d) { return (a << 24) | (b << 16) | (c << 8) | d; }
}  // namespace

TEST(Announce, InstanceNamesAndHostLabels) {
    // Dots, blanks and control characters go first; when nothing is left, the default name is
    // used.
    EXPECT_EQ(service_instance_name(" . \t\x01 "), "Tolva IPTV App");
    EXPECT_EQ(service_host_label(service_instance_name("")), "Tolva-IPTV-App");
    EXPECT_EQ(service_instance_name("Caf\xC3\xA9.Kitchen"), "Caf\xC3\xA9Kitchen");
    // The two bytes of the accented letter become one hyphen, not two. The instance name above
    // keeps the letter, as only the host label is limited to ASCII.
    EXPECT_EQ(service_host_label("Caf\xC3\xA9Kitchen"), "Caf-Kitchen");
    EXPECT_EQ(service_instance_name("---"), "---");
    // Hyphens alone make no label, so the fixed one is used, though "---" is accepted as an
    // instance name.
    EXPECT_EQ(service_host_label("---"), "xtream-receiver");
    // The tab inside is removed and not turned into a blank; only the plain blanks at the ends are
    // trimmed.
    EXPECT_EQ(service_instance_name(" Living\tRoom "), "LivingRoom");
    // A DNS label holds at most 63 bytes.
    EXPECT_EQ(service_instance_name(std::string(100, 'a')).size(), 63u);
    // 63 characters of two bytes: cut to 63 bytes at a character boundary.
    std::string wide;
    for (int i = 0; i < 63; ++i) wide += "\xC3\xA9";
    // 31 letters of two bytes make 62; a cut at 63 would split the next one.
    EXPECT_EQ(service_instance_name(wide).size(), 62u);
    EXPECT_EQ(service_host_label("Living Room TV"), "Living-Room-TV");
    EXPECT_EQ(instance_name_from_fullname("TV._xtream-recv._tcp.local."), "TV");
    // The part before the service type is cut to 64, here from 70.
    EXPECT_EQ(instance_name_from_fullname(std::string(70, 'x') + "._xtream-recv._tcp.local.").size(), 64u);
}

TEST(Announce, AddressOrder) {
    const std::vector<InterfaceAddress> list = {v4("vEthernet (WSL)", ip(172, 28, 16, 1), 20), v4("Ethernet", ip(10, 0, 0, 5), 24),
                                                v4("Wi-Fi", ip(192, 168, 1, 20), 24), v4("lo", ip(127, 0, 0, 1), 8),
                                                v4("ppp0", ip(10, 9, 9, 9), 24, true), v4("x", ip(169, 254, 1, 1), 16),
                                                v4("docker0", ip(192, 168, 5, 1), 24), v4("Ethernet 2", ip(10, 0, 0, 5), 24)};
    // The preferred address moves to the front. The virtual adapters come last, although one of
    // them has a 192.168 address too.
    EXPECT_EQ(order_receiver_addresses(list, ip(192, 168, 1, 20)),
              (std::vector<std::string>{"192.168.1.20", "10.0.0.5", "172.28.16.1", "192.168.5.1"}));
    EXPECT_EQ(order_receiver_addresses(list, std::nullopt),
              (std::vector<std::string>{"10.0.0.5", "192.168.1.20", "172.28.16.1", "192.168.5.1"}));
    // The range and the /32 further down give class 1 even under the plain name "Ethernet": the
    // interface's name alone does not decide.
    EXPECT_EQ(address_class(v4("Ethernet", ip(192, 168, 56, 10), 24)), 1);
    EXPECT_EQ(address_class(v4("ProtonVPN TUN", ip(10, 8, 0, 2), 24)), 1);
    EXPECT_EQ(address_class(v4("Ethernet", ip(10, 0, 0, 5), 32)), 1);
}

TEST(Discovery, KnownHostsAndSweepTargets) {
    // Blanks around the text are trimmed, a missing port means 47815, and a plus sign before the
    // port is allowed. Port 0 reads, but 65536 does not fit 16 bits. An octet with a leading zero,
    // a host name and an IPv6 address are all refused.
    struct Case {
        std::string text;
        std::optional<KnownHost> want;
    } cases[] = {{"192.168.1.20", KnownHost{ip(192, 168, 1, 20), 47815}},
                 {" 192.168.1.20:8080 ", KnownHost{ip(192, 168, 1, 20), 8080}},
                 {"192.168.1.20:+80", KnownHost{ip(192, 168, 1, 20), 80}},
                 {"192.168.1.20:0", KnownHost{ip(192, 168, 1, 20), 0}},
                 {"192.168.1.20:", std::nullopt},
                 {"192.168.1.20:65536", std::nullopt},
                 {"192.168.1.20:+", std::nullopt},
                 {"192.168.1.20:-1", std::nullopt},
                 {"192.168.01.20", std::nullopt},
                 {"tv.local", std::nullopt},
                 {"[::1]:80", std::nullopt},
                 {"", std::nullopt}};
    for (const auto& c : cases) EXPECT_EQ(parse_known_host(c.text), c.want) << c.text;
    std::vector<std::string> texts = {"x", "y", "z", "w"};
    for (int i = 1; i <= 8; ++i) texts.push_back("10.0.0." + std::to_string(i));
    const auto hosts = parse_known_hosts(texts, 8);
    ASSERT_EQ(hosts.size(), 8u);
    EXPECT_EQ(hosts.back().address, ip(10, 0, 0, 8));

    auto c24 = sweep_candidates({v4("e", ip(192, 168, 1, 20), 24)});
    // 256 addresses less the network, the broadcast and the machine's own leave 253.
    EXPECT_EQ(c24.size(), 253u);
    EXPECT_EQ(c24.front(), ip(192, 168, 1, 1));
    EXPECT_EQ(c24.back(), ip(192, 168, 1, 254));
    auto c8 = sweep_candidates({v4("e", ip(10, 1, 2, 3), 8)});
    // A wide network is not swept whole: of the /8 only the /24 around the machine's own address
    // is taken.
    EXPECT_EQ(c8.size(), 253u);
    EXPECT_EQ(c8.front(), ip(10, 1, 2, 1));
    // The /26 is swept as it is: 64 - 2 - 1 = 61.
    EXPECT_EQ(sweep_candidates({v4("e", ip(192, 168, 1, 20), 26)}).size(), 61u);
    // Nothing to sweep: a public address, a /32 and a /31 without room for other hosts, and a
    // link-local range.
    EXPECT_TRUE(sweep_candidates({v4("e", ip(8, 8, 4, 4), 24), v4("e", ip(192, 168, 1, 2), 32),
                                  v4("e", ip(169, 254, 3, 3), 16), v4("e", ip(10, 0, 0, 1), 31)})
                    .empty());
    std::vector<InterfaceAddress> five;
    for (unsigned n = 1; n <= 5; ++n) five.push_back(v4("e", ip(10, 0, n, 1), 24));
    // Five networks of 253 would give 1265 candidates; the total is cut at 1024.
    EXPECT_EQ(sweep_candidates(five).size(), 1024u);
}

TEST(Discovery, MergeFoldsSweepEntriesAndRanksHosts) {
    const std::vector<InterfaceAddress> local = {v4("e", ip(192, 168, 1, 5), 24)};
    // The second sighting has only an address to go by, which its "sweep:" id shows. It shares
    // address and port with "Living" and must disappear into it. "Link" has nothing but a
    // link-local address and is dropped, so three of the five remain.
    std::vector<ReceiverSighting> s = {
        {"Living", {ip(192, 168, 1, 20)}, std::string("abc"), 47815},
        {"", {ip(192, 168, 1, 20)}, std::string("sweep:192.168.1.20"), 47815},
        {"Other", {ip(192, 168, 1, 30)}, std::string("sweep:192.168.1.30"), 47816},
        {"Link", {ip(169, 254, 0, 9)}, std::string("zzz"), 47815},
        {"Ranked", {ip(10, 0, 0, 7), ip(8, 8, 4, 4), ip(192, 168, 1, 40)}, std::string("r"), 47815},
    };
    const json m = merge_receiver_sightings(s, local);
    ASSERT_EQ(m.size(), 3u) << m;
    std::map<std::string, json> by_name;
    // Looked up by name, so the checks do not depend on the order of the list.
    for (const auto& e : m) by_name[e["name"]] = e;
    EXPECT_EQ(by_name["Living"]["id"], "abc");
    EXPECT_EQ(by_name["Other"]["id"], "sweep:192.168.1.30");
    // The address on this machine's own subnet comes first, then the private one, then the public
    // one; `host` is the first of them.
    EXPECT_EQ(by_name["Ranked"]["hosts"], (json{"192.168.1.40", "10.0.0.7", "8.8.4.4"}));
    EXPECT_EQ(by_name["Ranked"]["host"], "192.168.1.40");
    // A sweep sighting at another port stays its own receiver.
    const json two = merge_receiver_sightings({s[0], {"", {ip(192, 168, 1, 20)}, std::string("sweep:192.168.1.20"), 47816}}, local);
    EXPECT_EQ(two.size(), 2u);
    // An mDNS sighting without an id and a probe hit with one, at one address and port: one receiver.
    const json one = merge_receiver_sightings({{"Den", {ip(192, 168, 1, 20), ip(10, 0, 0, 20)}, std::nullopt, 47815},
                                               {"Den TV", {ip(192, 168, 1, 20)}, std::string("abc"), 47815}},
                                              local);
    // The receiver heard without an id takes the id of the probe hit, and would otherwise be
    // listed twice.
    ASSERT_EQ(one.size(), 1u) << one;
    EXPECT_EQ(one[0]["id"], "abc");
    // IPv6: ::1 and fe80::/10 are dropped; an address on this machine's /64 ranks as local.
    const auto v6 = [](const char* text) {
        // The sixteen bytes in network order, as inet_pton writes them.
        std::array<unsigned char, 16> b{};
        EXPECT_EQ(::inet_pton(AF_INET6, text, b.data()), 1);
        return SightingAddress::ipv6(b);
    };
    InterfaceAddress local6;
    local6.ipv6 = true;
    ::inet_pton(AF_INET6, "fd00:1::5", &local6.ipv6_address);
    const json mixed = merge_receiver_sightings(
        {{"Mixed", {ip(10, 8, 0, 6), v6("fd00:2::20"), v6("fe80::1"), v6("::1"), ip(192, 168, 1, 20)}, std::string("m"), 47815},
         {"Six", {v6("fd00:2::30"), v6("fd00:1::30"), ip(8, 8, 4, 4)}, std::string("s"), 47815},
         {"LinkOnly", {v6("fe80::2")}, std::string("l"), 47815}},
        {local[0], local6});
    std::map<std::string, json> by;
    for (const auto& e : mixed) by[e["name"]] = e;
    // "LinkOnly" has no address left once fe80::/10 is dropped, so it gives no entry at all.
    ASSERT_EQ(by.size(), 2u) << mixed;
    EXPECT_EQ(by["Mixed"]["hosts"], (json{"192.168.1.20", "10.8.0.6", "fd00:2::20"}));
    // The address on the local /64 leads, while the other IPv6 address comes after even a public
    // IPv4 one.
    EXPECT_EQ(by["Six"]["hosts"], (json{"fd00:1::30", "8.8.4.4", "fd00:2::30"}));
    EXPECT_EQ(by["Six"]["host"], "fd00:1::30");
    // The name comes from the sighting that had the id, not from the one listed first.
    EXPECT_EQ(one[0]["name"], "Den TV");
    // The addresses of both sightings are joined, and the shared one appears once.
    EXPECT_EQ(one[0]["hosts"], (json{"192.168.1.20", "10.0.0.20"}));
}

namespace {

// One connection on 127.0.0.1: the request head is read, then `answer` is sent
// `step` bytes at a time `pause` apart (all at once when step is 0); with
// `answer` empty the connection stays silent until the peer leaves.
struct ScriptedInfoServer {
    int listener = -1;
    std::uint16_t port = 0;
    std::thread thread;

    ScriptedInfoServer(std::string answer, std::size_t step = 0, std::chrono::milliseconds pause = 0ms) {
        listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // Zeroed, so the port is 0 and the system picks a free one; getsockname then tells which.
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof sa;
        // Listening starts before the thread does, so a probe may connect as soon as the
        // constructor returns, even if accept() has not run yet.
        if (::bind(listener, reinterpret_cast<sockaddr*>(&sa), len) != 0 || ::listen(listener, 4) != 0 ||
            ::getsockname(listener, reinterpret_cast<sockaddr*>(&sa), &len) != 0)
            throw std::runtime_error("listen failed");
        port = ntohs(sa.sin_port);
        thread = std::thread([this, answer = std::move(answer), step, pause] {
            const int fd = ::accept(listener, nullptr, nullptr);
            // Reached when the destructor shuts the listener down before anyone has connected.
            if (fd < 0) return;
            std::string head;
            char buf[1024];
            // A request head may come in several pieces; the blank line ends it. A peer that
            // leaves early ends the loop as well.
            while (head.find("\r\n\r\n") == std::string::npos) {
                const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
                if (n <= 0) break;
                head.append(buf, static_cast<std::size_t>(n));
            }
            bool open = true;
            // An empty answer skips this loop, which leaves the connection open and silent.
            for (std::size_t at = 0; open && at < answer.size();) {
                const std::size_t n = step ? std::min(step, answer.size() - at) : answer.size() - at;
                // The prober may have given up by now. Without MSG_NOSIGNAL the write would raise
                // SIGPIPE and end the test process; this way it only ends the loop.
                open = ::send(fd, answer.data() + at, n, MSG_NOSIGNAL) == static_cast<ssize_t>(n);
                at += n;
                if (pause > 0ms) std::this_thread::sleep_for(pause);
            }
            // Until the prober hangs up.
            while (::recv(fd, buf, sizeof buf, 0) > 0) {
            }
            ::close(fd);
        });
    }
    // shutdown() wakes a thread still blocked in accept(). A thread that serves a connection ends
    // only when the other side hangs up, so a probe that kept its connection open would hang the
    // join.
    ~ScriptedInfoServer() {
        ::shutdown(listener, SHUT_RDWR);
        ::close(listener);
        thread.join();
    }
};

// Content-Length always gives the full body, so cutting characters off the result makes an answer
// that promises more than it delivers.
std::string info_answer(int status, const std::string& body) {
    return "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Type: application/json\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

}  // namespace

TEST(ReceiverProbe, InfoAnswersTable) {
    // A proxy named in the environment is never used for LAN probes.
    ::setenv("http_proxy", "http://127.0.0.1:9", 1);
    const std::string valid = R"({"v":1,"app":"tolva-iptv","name":"Den TV","id":"r-1"})";
    // `id` is what the probe must report, with nullopt for no receiver at all. The body decides
    // and not the status, so a 404 with a valid body counts. The dripping answer is 142 bytes: in
    // steps of 8 every 200 ms its last piece leaves after 3.4 s. No single gap is long, so only a
    // limit on the whole answer stops it.
    const struct {
        const char* what;
        std::string answer;
        std::size_t step;
        std::chrono::milliseconds pause;
        std::optional<std::string> id;
    } cases[] = {
        {"200 with a valid body", info_answer(200, valid), 0, 0ms, "r-1"},
        {"404 with a valid body", info_answer(404, valid), 0, 0ms, "r-1"},
        {"no id: named by the address", info_answer(200, R"({"v":1,"app":"tolva-iptv","name":"Den"})"), 0, 0ms,
         "sweep:127.0.0.1"},
        {"another program", info_answer(200, R"({"v":1,"app":"other","name":"Den TV"})"), 0, 0ms, std::nullopt},
        {"version 2", info_answer(200, R"({"v":2,"app":"tolva-iptv"})"), 0, 0ms, std::nullopt},
        {"not JSON", info_answer(200, "<html></html>"), 0, 0ms, std::nullopt},
        {"body over 4096 bytes",
         info_answer(200, R"({"v":1,"app":"tolva-iptv","name":")" + std::string(4100, 'a') + R"("})"), 0, 0ms,
         std::nullopt},
        {"body cut short", info_answer(200, valid).substr(0, info_answer(200, valid).size() - 5), 0, 0ms,
         std::nullopt},
        {"silent", "", 0, 0ms, std::nullopt},
        {"dripping past the deadline", info_answer(200, valid), 8, 200ms, std::nullopt},
    };
    tolva::net::HttpClient client(probe_client_options());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new server for each case, because each one serves a single connection.
        ScriptedInfoServer server(c.answer, c.step, c.pause);
        const auto start = std::chrono::steady_clock::now();
        const auto s = probe_receiver_info(client, (127u << 24) | 1u, server.port);
        // 400 ms to connect and 1.5 s to answer, with room for a loaded machine.
        EXPECT_LT(std::chrono::steady_clock::now() - start, tolva::test::scaled(4s));
        ASSERT_EQ(s.has_value(), c.id.has_value());
        if (!s) continue;
        EXPECT_EQ(s->id, c.id);
        EXPECT_EQ(s->port, server.port);
        ASSERT_EQ(s->addresses.size(), 1u);
        EXPECT_EQ(s->addresses[0].text(), "127.0.0.1");
    }
    // Nothing listening: a port bound once and let go.
    std::uint16_t closed = 0;
    {
        // The system picks a port that was free, and after the close nothing listens there, so the
        // connection is refused.
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof sa;
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&sa), len), 0);
        ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len), 0);
        closed = ntohs(sa.sin_port);
        ::close(fd);
    }
    EXPECT_FALSE(probe_receiver_info(client, (127u << 24) | 1u, closed).has_value());
    ::unsetenv("http_proxy");
}

TEST(ReceiverProbe, TargetsKeepOnlyWhatAnsweredWithinTheWindow) {
    // 142 bytes, an even number, so the cases with half the size as step send it in exactly two
    // pieces with one pause between them.
    const std::string valid = info_answer(200, R"({"v":1,"app":"tolva-iptv","name":"Den TV","id":"r-1"})");
    const struct {
        const char* what;
        std::string answer;
        std::size_t step;
        std::chrono::milliseconds pause;
        // The time for the whole round of probes, apart from the limit each single probe has.
        std::chrono::milliseconds window;
        bool found;
    } cases[] = {
        {"answers at once", valid, 0, 0ms, 4000ms, true},
        {"answers within the window", valid, valid.size() / 2, 300ms, 4000ms, true},
        // The probe alone would get this answer (its own limit is 1.9 s); the window ends first.
        {"answers after the window", valid, valid.size() / 2, 900ms, 300ms, false},
        {"silent past the window", "", 0, 0ms, 300ms, false},
    };
    tolva::net::HttpClient client(probe_client_options());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedInfoServer server(c.answer, c.step, c.pause);
        const auto start = std::chrono::steady_clock::now();
        const auto found = probe_targets(client, {(127u << 24) | 1u}, server.port, c.window);
        if (!c.found) {
            // The call must return when its window ends and not wait for probes still under way;
            // the extra 500 ms allow for a busy machine.
            EXPECT_LT(std::chrono::steady_clock::now() - start, c.window + tolva::test::scaled(500ms));
        }
        ASSERT_EQ(found.size(), c.found ? 1u : 0u);
        if (c.found) {
            EXPECT_EQ(found[0].id, "r-1");
        }
    }
    EXPECT_TRUE(probe_targets(client, {}, 47815, 4000ms).empty());
}
