// The dispatcher, the command table, the invoke router, the event sinks and the
// start-up/exit order, in process, with test bodies bound to real command names.
#include "recording_window.hpp"
#include "shell/dispatcher.hpp"
#include "shell/close_to_tray.hpp"
#include "shell/command_table.hpp"
#include "shell/event_sinks.hpp"
#include "shell/json_reader.hpp"
#include "shell/lib.hpp"
#include "shell/logging.hpp"
#include "shell/shell_commands.hpp"

#include <gtest/gtest.h>
#include "support/test_time.hpp"

#include <chrono>
#include <fstream>
#include <future>
#include <latch>
#include <set>
#include <thread>

#include <unistd.h>

using namespace tolva::shell;
using json = nlohmann::json;
using namespace std::chrono_literals;

namespace {

// run_on_main calls the function at once on the calling thread, so work the app posts to the main
// thread is finished when the post returns and the tests need no event loop. exit and restart do
// nothing, which keeps the test process alive.
struct NullHost : HostControl {
    void run_on_main(std::function<void()> f) override { f(); }
    void exit(int) override {}
    void restart() override {}
};

// Stand-ins for feature states: one distinct type per state, as the registry wants.
template <int N>
struct DummyState {
    // Bodies that read a state echo this number, so a 7 in an answer shows that the registered
    // state object was reached.
    int value = 7;
};

// One invoke through the router; the future holds its answer.
struct Call {
    // The future yields the first answer only, while the counter also records later calls of the
    // resolver. A test that cares about double answers has to look at the counter.
    std::future<CommandResult> answer;
    std::shared_ptr<std::atomic<int>> answers;
};

// Builds an Invoke with a recording resolver and hands it to the router. The defaults describe an
// ordinary call from the local page in window "main" with an empty argument object. Promise and
// counter are held by shared pointers because a task or async body may resolve after this function
// has returned.
Call call(App& app, std::string name, std::variant<json, RawBody> payload = json::object(),
          std::string window = "main", bool local = true) {
    auto promise = std::make_shared<std::promise<CommandResult>>();
    auto count = std::make_shared<std::atomic<int>>(0);
    Invoke inv;
    inv.name = std::move(name);
    inv.payload = std::move(payload);
    inv.window = std::move(window);
    inv.local = local;
    inv.url = local ? "tolva://localhost/" : "https://example.invalid/";
    inv.resolve = [promise, count](CommandResult r) {
        // fetch_add returns the old count, so 0 marks the first answer. Later ones are counted but
        // must not reach the promise, since a second set_value throws std::future_error.
        if (count->fetch_add(1) == 0) promise->set_value(std::move(r));
    };
    Call c{promise->get_future(), count};
    route_invoke(app, std::move(inv));
    return c;
}

// Waits a bounded time, so a command that never answers shows up as the text "<no answer>" instead
// of hanging the run. The get() uses up the future, so this may be called once per Call.
CommandResult answer_of(Call& c) {
    if (c.answer.wait_for(tolva::test::scaled(10s)) != std::future_status::ready)
        return std::unexpected(std::string("<no answer>"));
    return c.answer.get();
}

// Takes the Call by value because reading it consumes it. An unexpected success becomes text such
// as "<ok 7>", which cannot equal an expected error and shows the real answer in the failure
// message.
std::string error_of(Call c) {
    auto r = answer_of(c);
    return r ? "<ok " + r->dump() + ">" : r.error();
}

// The mirror of error_of: a failure becomes a JSON string "<err ...>", which compares unequal to
// the expected value. Indexing such a string by key, as some tests do with the result, throws a
// JSON type error, so a failure is noticed there too.
json ok_of(Call c) {
    auto r = answer_of(c);
    return r ? *r : json("<err " + r.error() + ">");
}

// Permissions fail closed: tests that route everything say so.
void allow_every_invoke(App& app) {
    // The check returns the refusal text, and nullopt means allowed.
    app.set_permission_check([](const Invoke&) -> std::optional<std::string> { return std::nullopt; });
}

// The host is passed on by address. The tests declare it before the app, so it is destroyed after
// the app; keep that order.
std::unique_ptr<App> make_app(NullHost& host) {
    auto app = create_app(&host);
    allow_every_invoke(*app);
    return app;
}

// A record reader in the reader's own wording: one of three texts.
RecordReader warmup_kind_reader(std::string_view key) {
    // The accepted value travels to the body inside std::any, and the body bound to
    // warmup_read_staged takes it out as std::string. A text outside the three variants becomes
    // the error, and then the body does not run.
    return {key, [](const json& v) -> std::expected<std::any, std::string> {
                auto s = read_variant(v, {"live", "vod", "series"});
                if (!s) return std::unexpected(s.error());
                return std::any(*s);
            }};
}

// A list of {label, url} objects.
struct Button {
    std::string label, url;
};
// Checks from the outside in and stops at the first mismatch: the list, then for an element its
// being an object, its two keys, and last their types. The result is a std::vector<Button> inside
// std::any, the same type the discord_set_activity body asks for.
RecordReader buttons_reader() {
    return {"buttons", [](const json& v) -> std::expected<std::any, std::string> {
                if (!v.is_array()) return std::unexpected(invalid_type(v, "a sequence"));
                std::vector<Button> out;
                for (const auto& e : v) {
                    if (!e.is_object()) return std::unexpected(invalid_type(e, "struct ActivityButton"));
                    // Both keys are checked before either value is read, so {"label":1} reports
                    // the missing url and not the wrong type of label. The check is also needed
                    // because operator[] on a const JSON object has undefined behaviour for an
                    // absent key.
                    for (const char* k : {"label", "url"})
                        if (!e.contains(k)) return std::unexpected(missing_field(k));
                    auto l = read_text(e["label"]);
                    if (!l) return std::unexpected(l.error());
                    auto u = read_text(e["url"]);
                    if (!u) return std::unexpected(u.error());
                    out.push_back({*l, *u});
                }
                return std::any(out);
            }};
}

}  // namespace

// ---- the table --------------------------------------------------------------

TEST(CommandTable, EveryNameIsFoundExactlyAndLengthsSpanTenToTwentySix) {
    std::size_t shortest = 100, longest = 0;
    for (const CommandSpec& c : command_table()) {
        // Comparing addresses, not names, also proves the names unique: with a duplicate, the
        // lookup could return only one of the two entries and the other would fail here.
        EXPECT_EQ(find_command(c.name), &c) << c.name;
        shortest = std::min(shortest, c.name.size());
        longest = std::max(longest, c.name.size());
        // No command name has 11 or 19 characters. Two of the misses below have just these
        // lengths: "warmup_stat" has 11 and "plugin:fs|read_file" has 19.
        EXPECT_NE(c.name.size(), 11u);
        EXPECT_NE(c.name.size(), 19u);
    }
    EXPECT_EQ(command_table().size(), 46u);
    EXPECT_EQ(shortest, 10u);
    EXPECT_EQ(longest, 26u);
    // Near misses for an exact, case-sensitive match: the empty name, a changed first or last
    // letter, a space at either end, a cut-off name, and one of 27 characters, one more than the
    // longest name in the table.
    for (std::string_view miss : {"", "Warmup_status", "warmup_status ", " warmup_status", "warmup_statuS",
                                  "warmup_stat", "unregister_vod_audio_remux_", "plugin:fs|read_file"})
        EXPECT_EQ(find_command(miss), nullptr) << miss;
}

// The order matters because the first parameter that fails decides the error text a page receives.
// App and state count as parameters too, so they appear in the lists beside the payload keys.
TEST(CommandTable, ParametersFollowTheReadOrder) {
    // set_close_to_tray reads its key before its state; the others take app and states first.
    auto names = [](std::string_view cmd) {
        std::vector<std::string> out;
        // The lookup result is dereferenced unchecked, so this helper may be given only names that
        // are in the table.
        for (const auto& p : find_command(cmd)->params) out.emplace_back(p.key);
        return out;
    };
    EXPECT_EQ(names("set_close_to_tray"), (std::vector<std::string>{"enabled", "state"}));
    EXPECT_EQ(names("register_vod_audio_remux"),
              (std::vector<std::string>{"app", "state", "url", "userAgent", "authorization",
                                        "audioStreamIndex", "startSeconds", "transcodeAudio", "ffmpegPath"}));
    EXPECT_EQ(names("receiver_discover"),
              (std::vector<std::string>{"timeoutMs", "knownHosts", "forceSweep"}));
    EXPECT_TRUE(names("sandbox_runtime").empty());
    // The path decides where arguments are read and the body runs. The Dispatch tests below show
    // sniff_report_drm running on the calling thread and receiver_discover on another one.
    EXPECT_EQ(find_command("receiver_discover")->path, CommandPath::task);
    EXPECT_EQ(find_command("probe_manifest")->path, CommandPath::task_pool);
    EXPECT_EQ(find_command("sniff_report_drm")->path, CommandPath::loop);
}

// ---- the JSON reader's texts ------------------------------------------------

TEST(JsonReader, MismatchTexts) {
    // Table: JSON text, type, expected outcome ("" for accepted).
    const std::tuple<const char*, ArgType, const char*> table[] = {
        {R"("true")", ArgType::boolean, "invalid type: string \"true\", expected a boolean"},
        {"1", ArgType::boolean, "invalid type: integer `1`, expected a boolean"},
        {"null", ArgType::text, "invalid type: null, expected a string"},
        {"false", ArgType::text, "invalid type: boolean `false`, expected a string"},
        {"{}", ArgType::text, "invalid type: map, expected a string"},
        {R"("a\"b\\c\n")", ArgType::u64, R"(invalid type: string "a\"b\\c\n", expected u64)"},
        {"-1", ArgType::u64, "invalid value: integer `-1`, expected u64"},
        {"1.5", ArgType::u64, "invalid type: floating point `1.5`, expected u64"},
        {"2.0", ArgType::u64, "invalid type: floating point `2.0`, expected u64"},
        {"1e3", ArgType::u64, "invalid type: floating point `1000.0`, expected u64"},
        {"18446744073709551615", ArgType::u64, ""},
        {"18446744073709551616", ArgType::u64,
         "invalid type: floating point `18446744073709552000.0`, expected u64"},
        {"0", ArgType::u32, ""},
        {"4294967295", ArgType::u32, ""},
        {"4294967296", ArgType::u32, "invalid value: integer `4294967296`, expected u32"},
        {"-1", ArgType::u32, "invalid value: integer `-1`, expected u32"},
        {"9223372036854775807", ArgType::i64, ""},
        {"-9223372036854775808", ArgType::i64, ""},
        {"9223372036854775808", ArgType::i64, "invalid value: integer `9223372036854775808`, expected i64"},
        {"0.5", ArgType::i64, "invalid type: floating point `0.5`, expected i64"},
        {"3", ArgType::f64, ""},
        {"-0.25", ArgType::f64, ""},
        {R"("1")", ArgType::f64, "invalid type: string \"1\", expected f64"},
        {"[]", ArgType::text_list, ""},
        {R"(["a","b"])", ArgType::text_list, ""},
        {R"("a")", ArgType::text_list, "invalid type: string \"a\", expected a sequence"},
        {R"(["a",1])", ArgType::text_list, "invalid type: integer `1`, expected a string"},
        {R"([null])", ArgType::text_list, "invalid type: null, expected a string"},
    };
    // "Invalid value" is for an integer outside the range, "invalid type" for another kind of JSON
    // value. The parser's own classification counts: 2.0 is a float and is refused for u64
    // although it is whole, and 18446744073709551616, one above the u64 maximum, no longer fits an
    // integer and arrives as a rounded float. In the other direction f64 accepts the integer 3.
    for (const auto& [input, type, expected] : table) {
        json v = json::parse(input);
        // Stays empty when the reader accepts the value, which is what the rows with "" expect.
        std::string got;
        switch (type) {
            case ArgType::text:
                got = read_text(v) ? "" : read_text(v).error();
                break;
            case ArgType::boolean:
                got = read_bool(v) ? "" : read_bool(v).error();
                break;
            case ArgType::u32:
                got = read_u32(v) ? "" : read_u32(v).error();
                break;
            case ArgType::u64:
                got = read_u64(v) ? "" : read_u64(v).error();
                break;
            case ArgType::i64:
                got = read_i64(v) ? "" : read_i64(v).error();
                break;
            case ArgType::f64:
                got = read_f64(v) ? "" : read_f64(v).error();
                break;
            case ArgType::text_list:
                got = read_text_list(v) ? "" : read_text_list(v).error();
                break;
            // A record has no general reader; it is read by the one supplied with the body. No row
            // uses this type, and the case is there to complete the switch.
            case ArgType::record:
                break;
        }
        EXPECT_EQ(got, expected) << input;
    }
    // The loop only proves that the limits are accepted. These lines check that the value itself
    // arrives unchanged.
    EXPECT_EQ(*read_i64(json::parse("-9223372036854775808")), INT64_MIN);
    EXPECT_EQ(*read_u32(json::parse("4294967295")), 4294967295u);
    EXPECT_EQ(read_variant(json("movies"), {"live", "vod", "series"}).error(),
              "unknown variant `movies`, expected one of `live`, `vod`, `series`");
}

// ---- argument reading through the router ------------------------------------

class Dispatch : public ::testing::Test {
protected:
    // The warmup, vod_audio_proxy and vod_proxy slots stay empty here, and tests rely on that:
    // they first expect "state not managed" or a null, or fill the slot themselves. A command name
    // can be bound only once per app, so a test that binds its own body must choose a name not
    // bound here.
    void SetUp() override {
        app = make_app(host);
        bind_shell_command_bodies(*app);
        app->manage(StateId::close_to_tray, std::make_shared<CloseToTrayFlag>());
        app->manage(StateId::sniffer, std::make_shared<DummyState<1>>());
        app->manage(StateId::rpc, std::make_shared<DummyState<2>>());
        // Loop path: echoes what it read.
        app->bodies().bind("sniff_report_drm", [this](CommandArgs& a) -> CommandResult {
            // Counts the bodies that were really entered, so a test can show that a refused invoke
            // stopped before its body.
            ++body_runs;
            loop_thread = std::this_thread::get_id();
            return json{{"generation", a.get<std::uint64_t>("generation")},
                        {"state", a.state<DummyState<1>>(StateId::sniffer)->value}};
        });
        // find returns a null pointer and opt an empty optional when a key is absent or null.
        // Details and startTimestamp are then echoed as null, but "buttons" is left out of the
        // answer altogether, which the tests on absent values depend on.
        app->bodies().bind("discord_set_activity",
                           [this](CommandArgs& a) -> CommandResult {
                               ++body_runs;
                               json out{{"clientId", a.get<std::string>("clientId")}};
                               out["details"] = a.opt<std::string>("details")
                                                    ? json(*a.opt<std::string>("details"))
                                                    : json();
                               out["startTimestamp"] = a.find<std::int64_t>("startTimestamp")
                                                           ? json(a.get<std::int64_t>("startTimestamp"))
                                                           : json();
                               if (const auto* b = a.find<std::vector<Button>>("buttons"))
                                   out["buttons"] = b->size();
                               return out;
                           },
                           {buttons_reader()});
        // Joins the three texts, so one comparison shows that each key landed in its place: j, vod
        // and s give "j/vod/s".
        app->bodies().bind("warmup_read_staged",
                           [this](CommandArgs& a) -> CommandResult {
                               ++body_runs;
                               return a.get<std::string>("jobId") + "/" + a.get<std::string>("kind") + "/" +
                                      a.get<std::string>("step");
                           },
                           {warmup_kind_reader("kind")});
        // Task path: echoes its options and the thread it ran on.
        app->bodies().bind("receiver_discover", [this](CommandArgs& a) -> CommandResult {
            ++body_runs;
            // Written on the worker. The test may read it only after it has received the answer,
            // since that hand-over through the future orders the two accesses.
            task_thread = std::this_thread::get_id();
            json out = json::object();
            out["timeoutMs"] =
                a.opt<std::uint64_t>("timeoutMs") ? json(*a.opt<std::uint64_t>("timeoutMs")) : json();
            out["knownHosts"] = a.opt<std::vector<std::string>>("knownHosts")
                                    ? json(*a.opt<std::vector<std::string>>("knownHosts"))
                                    : json();
            out["forceSweep"] = a.opt<bool>("forceSweep") ? json(*a.opt<bool>("forceSweep")) : json();
            return out;
        });
        // Reads a u32 and a double, so a JSON integer 2 for startSeconds comes back as 2.0.
        app->bodies().bind("register_vod_audio_remux", [this](CommandArgs& a) -> CommandResult {
            ++body_runs;
            return json{{"index", a.get<std::uint32_t>("audioStreamIndex")},
                        {"start", a.get<double>("startSeconds")}};
        });
    }

    // Declared before the app because members are destroyed in reverse order, and the app was
    // given this object's address.
    NullHost host;
    std::unique_ptr<App> app;
    std::atomic<int> body_runs{0};
    // Plain fields, unlike the atomic counter above, so they are read only after the call that
    // wrote them has been answered.
    std::thread::id loop_thread, task_thread;
};

TEST_F(Dispatch, LoopPathRejectionsCarryTheHostTexts) {
    // A required key must be present and of the right type. Null counts as a wrong type here, not
    // as a missing key, while an array payload has no keys and so reports the key as missing.
    const std::pair<json, std::string> table[] = {
        {json::object(),
         "invalid args `generation` for command `sniff_report_drm`: command sniff_report_drm "
         "missing required key generation"},
        {{{"generation", -1}},
         "invalid args `generation` for command `sniff_report_drm`: invalid value: integer `-1`, expected "
         "u64"},
        {{{"generation", 1.5}},
         "invalid args `generation` for command `sniff_report_drm`: invalid type: floating point `1.5`, "
         "expected "
         "u64"},
        {{{"generation", nullptr}},
         "invalid args `generation` for command `sniff_report_drm`: invalid type: null, expected u64"},
        {json::array(),
         "invalid args `generation` for command `sniff_report_drm`: command sniff_report_drm "
         "missing required key generation"},
    };
    for (const auto& [args, text] : table)
        EXPECT_EQ(error_of(call(*app, "sniff_report_drm", args)), text) << args;
    // A byte payload cannot hold keys. It gets its own text, still naming the first key the
    // command wanted.
    EXPECT_EQ(
        error_of(call(*app, "sniff_report_drm", RawBody{"\x01\x02"})),
        "invalid args `generation` for command `sniff_report_drm`: command sniff_report_drm expected a value "
        "for key generation but the IPC call used a bytes payload");
    EXPECT_EQ(body_runs, 0);
    // The largest u64 must survive the way in and out without passing through a double, which
    // would round it.
    EXPECT_EQ(ok_of(call(*app, "sniff_report_drm", json{{"generation", 18446744073709551615ull}})),
              (json{{"generation", 18446744073709551615ull}, {"state", 7}}));
    // On the loop path the body runs inside the router call, on the caller's own thread.
    EXPECT_EQ(loop_thread, std::this_thread::get_id());
}

TEST_F(Dispatch, OptionalNullEqualsAbsentAndI64RefusesBeyondItsRange) {
    json minimal = ok_of(call(*app, "discord_set_activity", json{{"clientId", "c"}}));
    EXPECT_EQ(minimal, (json{{"clientId", "c"}, {"details", nullptr}, {"startTimestamp", nullptr}}));
    // The null buttons matter most: buttons_reader itself would refuse null because it is not an
    // array. An answer equal to the minimal one shows that a null optional record is treated as
    // absent and never reaches the reader.
    json nulls = ok_of(call(
        *app, "discord_set_activity",
        json{{"clientId", "c"}, {"details", nullptr}, {"startTimestamp", nullptr}, {"buttons", nullptr}}));
    EXPECT_EQ(nulls, minimal);
    EXPECT_EQ(ok_of(call(*app, "discord_set_activity",
                         json::parse(
                             R"({"clientId":"c","startTimestamp":-9223372036854775808})")))["startTimestamp"],
              json(INT64_MIN));
    // This is 2^63, one above the i64 maximum. It still parses as an unsigned integer, so the
    // complaint is about the value and not the type.
    EXPECT_EQ(error_of(call(*app, "discord_set_activity",
                            json::parse(R"({"clientId":"c","startTimestamp":9223372036854775808})"))),
              "invalid args `startTimestamp` for command `discord_set_activity`: invalid value: integer "
              "`9223372036854775808`, expected i64");
    // The required key is read first, whatever comes after it.
    EXPECT_EQ(
        error_of(call(*app, "discord_set_activity", json{{"details", 5}})),
        "invalid args `clientId` for command `discord_set_activity`: command discord_set_activity missing "
        "required key clientId");
    // With clientId present, reading goes on to details, and an optional key that is given must
    // still have the right type.
    EXPECT_EQ(
        error_of(call(*app, "discord_set_activity", json{{"clientId", "c"}, {"details", 5}})),
        "invalid args `details` for command `discord_set_activity`: invalid type: integer `5`, expected a "
        "string");
}

TEST_F(Dispatch, RecordsAreReadByTheirReaderBeforeTheBodyRuns) {
    EXPECT_EQ(ok_of(call(*app, "discord_set_activity",
                         json::parse(R"({"clientId":"c","buttons":[{"label":"a","url":"u"}]})")))["buttons"],
              1);
    // The rows fail at successive depths of buttons_reader: the list itself, a key of an element,
    // and the type of a key's value.
    const std::pair<const char*, const char*> bad[] = {
        {R"({"clientId":"c","buttons":{}})", "invalid type: map, expected a sequence"},
        {R"({"clientId":"c","buttons":[{"label":"a"}]})", "missing field `url`"},
        {R"({"clientId":"c","buttons":[{"label":1,"url":"u"}]})",
         "invalid type: integer `1`, expected a string"},
    };
    // The good call above has already run one body, so the later check compares with this count
    // and not with zero.
    int before = body_runs;
    for (const auto& [args, reason] : bad)
        EXPECT_EQ(error_of(call(*app, "discord_set_activity", json::parse(args))),
                  std::string("invalid args `buttons` for command `discord_set_activity`: ") + reason);
    // The kind is wrong here too, but state comes before it in the read order, so the empty slot
    // is reported. Once the slot is filled below, the identical call gets as far as kind.
    EXPECT_EQ(
        error_of(call(*app, "warmup_read_staged", json{{"jobId", "j"}, {"kind", "movies"}, {"step", "s"}})),
        "state not managed for field `state` on command `warmup_read_staged`. You must call `.manage()` "
        "before using this command");
    app->manage(StateId::warmup, std::make_shared<DummyState<3>>());
    EXPECT_EQ(
        error_of(call(*app, "warmup_read_staged", json{{"jobId", "j"}, {"kind", "movies"}, {"step", "s"}})),
        "invalid args `kind` for command `warmup_read_staged`: unknown variant `movies`, expected one of "
        "`live`, `vod`, `series`");
    // The first failing parameter decides: jobId before kind.
    EXPECT_EQ(
        error_of(call(*app, "warmup_read_staged", json{{"kind", "movies"}})),
        "invalid args `jobId` for command `warmup_read_staged`: command warmup_read_staged missing required "
        "key jobId");
    // None of the refused calls since the count was taken entered a body.
    EXPECT_EQ(body_runs, before);
    EXPECT_EQ(ok_of(call(*app, "warmup_read_staged", json{{"jobId", "j"}, {"kind", "vod"}, {"step", "s"}})),
              "j/vod/s");
}

TEST_F(Dispatch, TaskPathReadsOnAWorkerWithTheSameTexts) {
    json none = ok_of(call(*app, "receiver_discover"));
    EXPECT_EQ(none, (json{{"timeoutMs", nullptr}, {"knownHosts", nullptr}, {"forceSweep", nullptr}}));
    // Reading and running on the task path happen away from the thread that routed the invoke.
    EXPECT_NE(task_thread, std::this_thread::get_id());
    EXPECT_EQ(ok_of(call(*app, "receiver_discover",
                         json{{"timeoutMs", 5}, {"knownHosts", json::array()}, {"forceSweep", true}})),
              (json{{"timeoutMs", 5}, {"knownHosts", json::array()}, {"forceSweep", true}}));
    const std::pair<json, std::string> table[] = {
        {{{"knownHosts", "a"}},
         "invalid args `knownHosts` for command `receiver_discover`: invalid type: string \"a\", expected a "
         "sequence"},
        {{{"knownHosts", {"a", 1}}},
         "invalid args `knownHosts` for command `receiver_discover`: invalid type: integer `1`, expected a "
         "string"},
        {{{"timeoutMs", -5}},
         "invalid args `timeoutMs` for command `receiver_discover`: invalid value: integer `-5`, expected "
         "u64"},
    };
    for (const auto& [args, text] : table) EXPECT_EQ(error_of(call(*app, "receiver_discover", args)), text);
    // All three keys are optional, yet a byte payload is refused at the first of them. Optional
    // covers an absent or null key, not a payload that cannot have keys.
    EXPECT_EQ(
        error_of(call(*app, "receiver_discover", RawBody{"x"})),
        "invalid args `timeoutMs` for command `receiver_discover`: command receiver_discover expected a "
        "value for key timeoutMs but the IPC call used a bytes payload");
    // A state that is not registered is reported before any payload key.
    EXPECT_EQ(error_of(call(*app, "register_vod_audio_remux", json{{"audioStreamIndex", -1}})),
              "state not managed for field `state` on command `register_vod_audio_remux`. You must call "
              "`.manage()` before using this command");
    app->manage(StateId::vod_audio_proxy, std::make_shared<DummyState<4>>());
    // Two arguments are wrong. userAgent and authorization are absent and passed over, then
    // audioStreamIndex is 2^32, one above the u32 maximum, and ends the reading before the text in
    // startSeconds is looked at.
    EXPECT_EQ(
        error_of(call(*app, "register_vod_audio_remux",
                      json{{"url", "u"}, {"audioStreamIndex", 4294967296ll}, {"startSeconds", "0"}})),
        "invalid args `audioStreamIndex` for command `register_vod_audio_remux`: invalid value: integer "
        "`4294967296`, expected u32");
    // The integer 2 is accepted for startSeconds, so reading moves on to transcodeAudio, which is
    // required. In the call after this one ffmpegPath is still absent and the body runs, so that
    // key is optional.
    EXPECT_EQ(error_of(call(*app, "register_vod_audio_remux",
                            json{{"url", "u"}, {"audioStreamIndex", 1}, {"startSeconds", 2}})),
              "invalid args `transcodeAudio` for command `register_vod_audio_remux`: command "
              "register_vod_audio_remux missing required key transcodeAudio");
    EXPECT_EQ(
        ok_of(call(
            *app, "register_vod_audio_remux",
            json{{"url", "u"}, {"audioStreamIndex", 1}, {"startSeconds", 2}, {"transcodeAudio", false}})),
        (json{{"index", 1}, {"start", 2.0}}));
}

TEST_F(Dispatch, TaskPathIsHandledAtOnceAndAnsweredLater) {
    // Holds the body back until the test has looked at the unanswered call. The body captures the
    // latch by reference, so it must have been released and the answer received before this test
    // returns.
    std::latch release(1);
    app->bodies().bind("probe_manifest", [&](CommandArgs&) -> CommandResult {
        release.wait();
        return "late";
    });
    Call c =
        call(*app, "probe_manifest",
             json{{"url", "u"}, {"timeoutMs", 1}, {"maxBytes", 1}});  // returns with the body still blocked
    // That call returned at all shows routing does not wait for the body, and the timeout shows
    // that no early answer was sent.
    EXPECT_EQ(c.answer.wait_for(50ms), std::future_status::timeout);
    // Must come before the answer is awaited, or the wait would run to its limit and yield "<no
    // answer>".
    release.count_down();
    EXPECT_EQ(ok_of(std::move(c)), "late");
    // Bad arguments on the task path also arrive from the task.
    EXPECT_EQ(
        error_of(call(*app, "probe_manifest", json{{"url", "u"}, {"timeoutMs", 1.5}})),
        "invalid args `timeoutMs` for command `probe_manifest`: invalid type: floating point `1.5`, expected "
        "u64");
}

// Covers a standard exception, a thrown value that is no exception and so has no message, and an
// async body that throws before answering. The page gets an "OTHER:" text in all three cases.
TEST_F(Dispatch, ThrowingBodiesAnswerOtherAndLaterCommandsStillWork) {
    app->bodies().bind("device_hostname",
                       [](CommandArgs&) -> CommandResult { throw std::runtime_error("boom"); });
    app->bodies().bind("is_store_build", [](CommandArgs&) -> CommandResult { throw 42; });
    // The responder is destroyed unanswered while the exception passes through, yet the answer
    // must carry the exception's text and not the general one for a body that ended without
    // answering.
    app->bodies().bind_async("discover_external_players",
                             [](CommandArgs&&, Responder) { throw std::logic_error("async boom"); });
    EXPECT_EQ(error_of(call(*app, "device_hostname")), "OTHER:boom");
    EXPECT_EQ(error_of(call(*app, "is_store_build")), "OTHER:non-string panic payload");
    EXPECT_EQ(error_of(call(*app, "discover_external_players")), "OTHER:async boom");
    EXPECT_EQ(ok_of(call(*app, "sandbox_runtime")), nullptr);
    EXPECT_EQ(ok_of(call(*app, "receiver_discover"))["forceSweep"], nullptr);
}

TEST_F(Dispatch, ThrowingBodiesAreLoggedAsPanics) {
    // The process id keeps test processes running side by side out of each other's folder, and the
    // removal below clears what an earlier process with the same id may have left, so old log
    // lines cannot satisfy the search.
    auto dir =
        std::filesystem::temp_directory_path() / ("tolva-dispatch-panic-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    auto settings = make_log_settings(dir);
    ASSERT_TRUE(init_logging(settings));
    app->bodies().bind("device_hostname",
                       [](CommandArgs&) -> CommandResult { throw std::runtime_error("hostname broke"); });
    EXPECT_EQ(error_of(call(*app, "device_hostname")), "OTHER:hostname broke");
    // Logging is closed before the file is opened, so that the search works on a finished log.
    shutdown_logging();
    std::ifstream in(dir / (settings.file_stem + ".log"));
    std::string log((std::istreambuf_iterator<char>(in)), {});
    // The match stops after " at " because the rest of the line is not part of what is tested.
    EXPECT_NE(log.find("[app_lib][ERROR] [panic] hostname broke at "), std::string::npos) << log;
    std::filesystem::remove_all(dir);
}

TEST_F(Dispatch, AStateReadAsAnotherTypeAnswersOtherAndIsLogged) {
    auto dir =
        std::filesystem::temp_directory_path() / ("tolva-dispatch-state-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    auto settings = make_log_settings(dir);
    ASSERT_TRUE(init_logging(settings));
    // Two distinct types that share a name in different namespaces, as a
    // placeholder and the real state once did.
    struct VodProxyState {
        std::string sessions = "real";
    };
    app->manage(StateId::vod_proxy, std::make_shared<VodProxyState>());
    app->bodies().bind("unregister_vod_proxy", [this](CommandArgs& a) -> CommandResult {
        ++body_runs;
        // The slot holds a VodProxyState, so asking for DummyState<9> has to throw before ->value
        // is evaluated. Otherwise the memory of one type would be read as another.
        return a.state<DummyState<9>>(StateId::vod_proxy)->value;
    });
    app->bodies().bind_async("register_vod_proxy", [](CommandArgs&& a, Responder respond) {
        respond(a.state<VodProxyState>(StateId::vod_proxy)->sessions);
    });
    const std::string answer = error_of(call(*app, "unregister_vod_proxy", json{{"sessionId", "s"}}));
    // The held type is local to this test, so its full printed name is left open and the start,
    // middle and end of the message are matched separately.
    EXPECT_TRUE(answer.starts_with("OTHER:state VodProxyState holds ")) << answer;
    EXPECT_NE(answer.find("VodProxyState, but command unregister_vod_proxy reads it as "), std::string::npos)
        << answer;
    EXPECT_TRUE(answer.ends_with("DummyState<9>")) << answer;
    // The right type still reads, and the slot is unchanged.
    EXPECT_EQ(ok_of(call(*app, "register_vod_proxy", json{{"url", "http://h/"}})), "real");
    EXPECT_EQ(app->managed_as<VodProxyState>(StateId::vod_proxy)->sessions, "real");
    // A filled slot asked for the wrong type throws, while an empty slot yields null whatever type
    // is asked for. Callers therefore have to test for null as well.
    EXPECT_THROW(app->managed_as<DummyState<9>>(StateId::vod_proxy), StateTypeError);
    EXPECT_EQ(app->managed_as<DummyState<9>>(StateId::warmup), nullptr);  // empty slot
    shutdown_logging();
    std::ifstream in(dir / (settings.file_stem + ".log"));
    std::string log((std::istreambuf_iterator<char>(in)), {});
    EXPECT_NE(log.find("[app_lib][ERROR] [panic] state VodProxyState holds "), std::string::npos) << log;
    std::filesystem::remove_all(dir);
}

TEST_F(Dispatch, AsyncBodiesAnswerOnceFromAnyThread) {
    app->bodies().bind_async("install_appx_package", [](CommandArgs&& a, Responder respond) {
        // The path is copied into the thread's closure while the arguments are still there,
        // because the detached thread goes on after the body has returned. The responder is copied
        // along and stays usable.
        std::thread([path = a.get<std::string>("path"), respond] {
            std::this_thread::sleep_for(10ms);
            respond("installed " + path);
            respond(std::unexpected(std::string("OTHER:second answer")));
        }).detach();
    });
    Call c = call(*app, "install_appx_package", json{{"path", "/p"}});
    EXPECT_EQ(ok_of(std::move(c)), "installed /p");
    // Gives the detached thread time to send its second answer, which must be dropped without
    // harm, before the test goes on.
    std::this_thread::sleep_for(30ms);
    // A body that lets its responder go unanswered still answers the page.
    app->bodies().bind_async("receiver_firewall_status", [](CommandArgs&&, Responder) {});
    EXPECT_EQ(error_of(call(*app, "receiver_firewall_status")), "OTHER:command ended without an answer");
    // Loop path with an async body: the answer may come after dispatch returns.
    app->bodies().bind_async("discord_clear", [](CommandArgs&&, Responder respond) {
        std::thread([respond] { respond(nullptr); }).detach();
    });
    Call d = call(*app, "discord_clear");
    EXPECT_EQ(ok_of(std::move(d)), nullptr);
}

TEST_F(Dispatch, CloseToTrayReadsItsKeyThenStoresIntoTheFlag) {
    auto flag = app->managed_as<CloseToTrayFlag>(StateId::close_to_tray);
    // The flag starts as true, so closing to the tray is on until the page turns it off.
    EXPECT_TRUE(flag->enabled->load());
    EXPECT_EQ(
        error_of(call(*app, "set_close_to_tray", json{{"enabled", "true"}})),
        "invalid args `enabled` for command `set_close_to_tray`: invalid type: string \"true\", expected a "
        "boolean");
    // A refused argument must leave the flag as it was.
    EXPECT_TRUE(flag->enabled->load());
    EXPECT_EQ(ok_of(call(*app, "set_close_to_tray", json{{"enabled", false}})), nullptr);
    EXPECT_FALSE(flag->enabled->load());
    // Keys the command does not know are ignored, so a page may send more than is read.
    EXPECT_EQ(ok_of(call(*app, "set_close_to_tray", json{{"enabled", true}, {"extra", 1}})), nullptr);
    EXPECT_TRUE(flag->enabled->load());
}

TEST(DispatchStates, CloseToTrayWithoutItsStateNamesTheStateAfterTheKey) {
    NullHost host;
    auto app = make_app(host);
    bind_shell_command_bodies(*app);
    // enabled is read first: a bad key wins over the missing state.
    EXPECT_EQ(
        error_of(call(*app, "set_close_to_tray", json::object())),
        "invalid args `enabled` for command `set_close_to_tray`: command set_close_to_tray missing required "
        "key enabled");
    // With a good key, reading goes on to the state and now reports the empty slot. Commands that
    // list their state first report it ahead of their payload keys.
    EXPECT_EQ(error_of(call(*app, "set_close_to_tray", json{{"enabled", true}})),
              "state not managed for field `state` on command `set_close_to_tray`. You must call `.manage()` "
              "before using this command");
}

// ---- routing -----------------------------------------------------------------

TEST(Router, WithoutAPermissionCheckEveryInvokeIsRefused) {
    NullHost host;
    // Uses create_app directly, since make_app would install a check that allows everything.
    auto app = create_app(&host);
    bind_shell_command_bodies(*app);
    app->manage(StateId::close_to_tray, std::make_shared<CloseToTrayFlag>());
    app->plugins().add("plugin:store|get", [](App&, Invoke&& inv) { inv.resolve(json(1)); });
    // The names cover a command without arguments, one with a state, a registered plugin command
    // and an unknown name. All get the same wording, so a refusal does not tell whether the name
    // exists.
    for (const char* name : {"sandbox_runtime", "set_close_to_tray", "plugin:store|get", "no_such_command"})
        EXPECT_EQ(error_of(call(*app, name, json{{"enabled", true}})),
                  std::string("Command ") + name + " not allowed by ACL");
    // A check that throws refuses as well.
    app->set_permission_check([](const Invoke&) -> std::optional<std::string> { throw std::runtime_error("x"); });
    EXPECT_EQ(error_of(call(*app, "sandbox_runtime")), "Command sandbox_runtime not allowed by ACL");
    // Setting a check replaces the previous one at once, so the same app now answers.
    allow_every_invoke(*app);
    EXPECT_EQ(ok_of(call(*app, "sandbox_runtime")), nullptr);
}

TEST(Router, RefusalsComeBeforeLookupAndDecoding) {
    NullHost host;
    auto app = make_app(host);
    // The program's rule for these names: window "main" on a local page only.
    app->set_permission_check([](const Invoke& inv) -> std::optional<std::string> {
        if (inv.window == "main" && inv.local) return std::nullopt;
        return "Command " + inv.name + " not allowed by ACL";
    });
    bind_shell_command_bodies(*app);
    app->manage(StateId::close_to_tray, std::make_shared<CloseToTrayFlag>());
    struct Case {
        std::string name;
        json args;
        std::string window;
        bool local;
        std::string expected;
    };
    // The refused rows carry what would fail later, a bad argument or an unknown name, to show
    // that the permission check comes first. The same plugin name is "not allowed" from a remote
    // page but "not found" from the local one. Names are quoted as received, hence the double
    // space after the name with a trailing blank.
    const Case table[] = {
        {"set_close_to_tray",
         {{"enabled", "x"}},
         "main",
         false,
         "Command set_close_to_tray not allowed by ACL"},
        {"set_close_to_tray",
         {{"enabled", "x"}},
         "sniffer",
         true,
         "Command set_close_to_tray not allowed by ACL"},
        {"no_such_command", {}, "sniffer", true, "Command no_such_command not allowed by ACL"},
        {"plugin:fs|read_file", {}, "main", false, "Command plugin:fs|read_file not allowed by ACL"},
        {"plugin:fs|read_file", {}, "main", true, "Command plugin:fs|read_file not found"},
        {"Warmup_status", {}, "main", true, "Command Warmup_status not found"},
        {"warmup_status ", {}, "main", true, "Command warmup_status  not found"},
        {"warmup_status", {}, "main", true, "Command warmup_status not found"},  // no body bound
        {"", {}, "main", true, "Command  not found"},
    };
    for (const auto& c : table)
        EXPECT_EQ(error_of(call(*app, c.name, c.args, c.window, c.local)), c.expected)
            << c.name << " " << c.window;
}

TEST(Router, ReplaceablePermissionCheckAndPluginTable) {
    NullHost host;
    auto app = make_app(host);
    bind_shell_command_bodies(*app);
    app->plugins().add("plugin:store|get", [](App&, Invoke&& inv) {
        inv.resolve(json{{"value", inv.window}});
    });
    // Resolves twice on purpose, to show that the router passes on the first answer only.
    app->plugins().add("plugin:store|twice", [](App&, Invoke&& inv) {
        inv.resolve(json(1));
        inv.resolve(json(2));
    });
    app->plugins().add("plugin:store|throws",
                       [](App&, Invoke&&) { throw std::runtime_error("plugin broke"); });
    EXPECT_EQ(ok_of(call(*app, "plugin:store|get")), (json{{"value", "main"}}));
    Call twice = call(*app, "plugin:store|twice");
    EXPECT_EQ(ok_of(std::move(twice)), 1);
    // A second call is needed because the first Call was moved into ok_of together with its
    // counter. answer_of takes a reference, so here the counter can still be read.
    Call again = call(*app, "plugin:store|twice");
    (void)answer_of(again);
    // The test's own resolver would count a second answer, so 1 means the router dropped it before
    // it got that far.
    EXPECT_EQ(again.answers->load(), 1);
    EXPECT_EQ(error_of(call(*app, "plugin:store|throws")), "OTHER:plugin broke");

    app->set_permission_check([](const Invoke& inv) -> std::optional<std::string> {
        if (inv.window == "sniffer" && inv.name == "sandbox_runtime") return std::nullopt;
        return "Command " + inv.name + " not allowed by ACL";
    });
    // The new rule takes the place of the old one and is not added to it: window "sniffer" is let
    // through, and "main", allowed until now, is refused.
    EXPECT_EQ(ok_of(call(*app, "sandbox_runtime", json::object(), "sniffer")), nullptr);
    EXPECT_EQ(error_of(call(*app, "sandbox_runtime")), "Command sandbox_runtime not allowed by ACL");
}

TEST(CommandBodies, BindingMistakesAreProgrammingErrors) {
    CommandBodies b;
    auto body = [](CommandArgs&) -> CommandResult { return nullptr; };
    EXPECT_THROW(b.bind("no_such_command", body), std::logic_error);
    EXPECT_THROW(b.bind("warmup_start", body), std::logic_error);  // its record needs a reader
    // sandbox_runtime has no parameters, so a reader for "kind" has nothing to read and the
    // binding is rejected.
    EXPECT_THROW(b.bind("sandbox_runtime", body, {warmup_kind_reader("kind")}), std::logic_error);
    // Succeeds although the binding before it threw, so a rejected binding does not occupy the
    // name.
    b.bind("sandbox_runtime", body);
    EXPECT_THROW(b.bind("sandbox_runtime", body), std::logic_error);
    EXPECT_TRUE(b.bound("sandbox_runtime"));
    EXPECT_FALSE(b.bound("warmup_start"));
}

// ---- event sinks ---------------------------------------------------------------

TEST(EventSinks, EachOperationEmitsItsNameWithThePayload) {
    NullHost host;
    auto app = make_app(host);
    // The deliver function can be called on the thread that emits, and the last event below comes
    // from another thread, so the list needs a lock.
    std::mutex m;
    std::vector<std::pair<std::string, std::string>> got;
    // Payloads arrive as JSON text, which is why the string e is expected with its quotes and
    // nullptr as the word null.
    app->events().set_deliver([&](const std::string& n, const std::string& p) {
        std::lock_guard lock(m);
        got.emplace_back(n, p);
    });
    WarmupEvents w(*app);
    ReceiverEvents r(*app);
    VodProxyEvents v(*app);
    w.progress(json{{"jobId", "j"}});
    w.kind_done(1);
    w.kind_error("e");
    w.done(nullptr);
    r.play(1);
    r.control(2);
    r.status(3);
    r.paired(4);
    r.ambient(5);
    v.tracks(json::array());
    VodProxyEvents copy = v;
    // A sink can be copied and used from another thread. The join makes sure the event has been
    // recorded before the list is compared without the lock.
    std::thread([copy] { copy.cues(json{{"n", 1}}); }).join();
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"xt:warmup-progress", R"({"jobId":"j"})"},
        {"xt:warmup-kind-done", "1"},
        {"xt:warmup-kind-error", R"("e")"},
        {"xt:warmup-done", "null"},
        {"xt:receiver-play", "1"},
        {"xt:receiver-control", "2"},
        {"xt:receiver-status", "3"},
        {"xt:receiver-paired", "4"},
        {"xt:receiver-ambient", "5"},
        {"xt:vodproxy-tracks", "[]"},
        {"xt:vodproxy-cues", R"({"n":1})"},
    };
    EXPECT_EQ(got, expected);
}

// ---- start-up and exit order ------------------------------------------------------

TEST(Startup, StatesRegisterInTheFixedOrderAroundTheLatePlugins) {
    NullHost host;
    std::vector<std::string> order;
    AppAssembly a;
    // Fills the factory of each StateId with one that notes the state's name and registers a
    // dummy. An index sequence is used instead of a loop because the index is a template argument
    // of DummyState and must be known at compile time; index 0 gives DummyState<10>.
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        ((a.make_state[I] =
              [&order](App& app) {
                  order.emplace_back(state_type_names[I]);
                  app.manage(static_cast<StateId>(I),
                             std::make_shared<DummyState<static_cast<int>(I) + 10>>());
              }),
         ...);
    }
    (std::make_index_sequence<state_id_count>{});
    // An empty factory is skipped, so this state does not appear in the expected order. Its flag
    // is registered later by setup_app, as the set-up test below shows.
    a.make_state[static_cast<std::size_t>(StateId::close_to_tray)] = {};
    a.add_late_plugins = [&](App&) { order.emplace_back("plugins"); };
    a.bind_bodies = [&](App& app) {
        order.emplace_back("bodies");
        bind_shell_command_bodies(app);
    };
    auto app = create_app(&host, a);
    // The late plugins come after the first two states and before the rest, and bodies are bound
    // last, when the states made here are registered.
    const std::vector<std::string> expected = {"WarmupState",        "ReceiverState", "plugins",
                                               "AudioProxyState",    "RpcState",      "ExternalPlayerState",
                                               "PendingUpdateState", "SnifferState",  "VodAudioProxyState",
                                               "VodProxyState",      "bodies"};
    EXPECT_EQ(order, expected);
    EXPECT_TRUE(app->bodies().bound("set_close_to_tray"));
}

TEST(Startup, ExitRunsTheThreeShutdownsInOrder) {
    NullHost host;
    auto app = create_app(&host);
    std::vector<std::string> order;
    // Makes a shutdown callback that records its name. The name is captured by copy because the
    // parameter is gone when the callback runs; the list is captured by reference and must outlive
    // the app's use of it.
    auto note = [&](std::string what) { return [&order, what](App&) { order.push_back(what); }; };
    // Registered in another order than the exit order; vod_proxy is not among the exit shutdowns.
    app->manage(StateId::receiver, std::make_shared<int>(1), note("receiver"));
    app->manage(StateId::vod_proxy, std::make_shared<long>(1), note("vod_proxy"));
    app->manage(StateId::audio_proxy, std::make_shared<double>(1), note("audio_proxy"));
    // The vod_audio_proxy slot is still empty and is passed over without stopping the rest. The
    // order comes from the exit routine, not from registration, which put receiver first.
    on_exit_event(*app);
    EXPECT_EQ(order, (std::vector<std::string>{"audio_proxy", "receiver"}));
    app->manage(StateId::vod_audio_proxy, std::make_shared<char>('x'), note("vod_audio_proxy"));
    // Running the exit again calls the same callbacks again, so the list is emptied to compare the
    // second run alone. vod_audio_proxy was registered last but runs in the middle.
    order.clear();
    on_exit_event(*app);
    EXPECT_EQ(order, (std::vector<std::string>{"audio_proxy", "vod_audio_proxy", "receiver"}));
}

namespace {

using tolva::test::RecordingWindow;

// A file that cannot be opened reads as empty text. Checks that a line is present then fail, but
// checks that a line is absent would pass, so the two kinds belong together.
std::string read_all(const std::filesystem::path& p) {
    std::ifstream in(p);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

TEST(Startup, SetupShowsTheWindowWarnsOnFailuresAndSweeps) {
    auto dir =
        std::filesystem::temp_directory_path() / ("tolva-dispatch-setup-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    auto settings = make_log_settings(dir);
    ASSERT_TRUE(init_logging(settings));

    NullHost host;
    int sweeps = 0;
    AppAssembly a;
    // The permission check is set here as well, because the app comes from create_app and would
    // otherwise refuse the set_close_to_tray invoke below.
    a.bind_bodies = [](App& app) {
        allow_every_invoke(app);
        bind_shell_command_bodies(app);
    };
    a.sweep_warmup_staging = [&](App&) { ++sweeps; };
    auto app = create_app(&host, a);
    RecordingWindow window;
    // These steps are made to fail. shadow(true) is left out, so it succeeds and serves as the
    // contrast in the log checks.
    window.failing = {"decorations(false)", "show", "focus"};
    // A window step that fails is not fatal: setup still reports success, and the recorded calls
    // show that the steps after a failed one are carried out.
    ASSERT_TRUE(setup_app(*app, &window));
    EXPECT_EQ(window.calls,
              (std::vector<std::string>{"decorations(false)", "shadow(true)", "show", "focus"}));
    EXPECT_FALSE(window.close_handler);  // no tray, no close handler
    EXPECT_EQ(sweeps, 1);
    auto flag = app->managed_as<CloseToTrayFlag>(StateId::close_to_tray);
    ASSERT_TRUE(flag);
    EXPECT_TRUE(flag->enabled->load());
    EXPECT_EQ(ok_of(call(*app, "set_close_to_tray", json{{"enabled", false}})), nullptr);
    EXPECT_FALSE(flag->enabled->load());

    // Without a window: no window steps, the sweep still runs; the flag cannot be registered twice.
    NullHost host2;
    // Built from the same assembly, whose sweep callback captures the counter by reference, so the
    // count goes on from 1 to 2.
    auto app2 = create_app(&host2, a);
    ASSERT_TRUE(setup_app(*app2, nullptr));
    EXPECT_EQ(sweeps, 2);
    EXPECT_FALSE(setup_app(*app2, nullptr));

    shutdown_logging();
    std::string log = read_all(dir / (settings.file_stem + ".log"));
    EXPECT_NE(log.find("[app_lib][WARN] [window] set_decorations(false) failed: decorations(false) refused"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("[app_lib][WARN] [window] show() failed: show refused"), std::string::npos);
    // The shadow step worked and must leave no warning. The focus step did fail, but its failure
    // is kept out of the log, unlike those of the decorations and show steps.
    EXPECT_EQ(log.find("set_shadow(true) failed"), std::string::npos);
    EXPECT_EQ(log.find("focus refused"), std::string::npos);
    EXPECT_NE(log.find("[app_lib::tray][WARN] [tray] tray icon unavailable, close-to-tray disabled: "),
              std::string::npos);
    EXPECT_NE(log.find("[app_lib][INFO] [session] Tolva IPTV 1.0.2 start on "), std::string::npos);
    std::filesystem::remove_all(dir);
}
