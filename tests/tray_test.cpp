// The tray's rules over the main window, the menu table and set-up with a
// host whose tray is built, refused or broken.
#include "recording_window.hpp"
#include "audio_proxy/audio_proxy_commands.hpp"
#include "vod_audio_proxy/vod_audio_proxy_commands.hpp"
#include "shell/tray.hpp"
#include "shell/close_to_tray.hpp"
#include "receiver/receiver_commands.hpp"
#include "shell/feature_states.hpp"
#include "shell/lib.hpp"
#include "shell/logging.hpp"
#include "shell/shell_commands.hpp"

#include <gtest/gtest.h>

#include <unistd.h>
#include <algorithm>
#include <fstream>
#include <set>

using namespace tolva::shell;
using json = nlohmann::json;

namespace {

using TestWindow = tolva::test::RecordingWindow;

// Stands in for the platform host. It runs main-thread work inline, so a test can check effects as
// soon as a call returns, and it records exits instead of ending the process.
struct TrayTestHost : HostControl {
    // Not owned. Left null, it makes find_window report that there is no main window.
    TestWindow* window = nullptr;
    std::vector<int> exits;
    // Three outcomes can be set here: TrayBuild{true, {}} for a tray that exists, TrayBuild{false,
    // reason} for one that was refused, and std::unexpected for a build that failed.
    std::expected<TrayBuild, std::string> answer = TrayBuild{true, {}};
    // Empty until build_tray is called. The kept description still holds its handlers, so a test
    // can fire menu events through it.
    std::optional<TraySpec> spec;

    void run_on_main(std::function<void()> f) override { f(); }
    void exit(int code) override { exits.push_back(code); }
    void restart() override {}
    DesktopWindow* find_window(std::string_view label) override { return label == "main" ? window : nullptr; }
    // The description is stored before the answer is returned, so it is recorded even when the
    // answer is a refusal or an error.
    std::expected<TrayBuild, std::string> build_tray(TraySpec s) override {
        spec = std::move(s);
        return answer;
    }
};

struct Emitted {
    std::vector<std::pair<std::string, json>> events;
};

// The order of the members matters: app is declared last and so destroyed first, while the host
// and window it was given and the list its delivery callback fills still exist. That callback
// captures this, so a Fixture must not be moved.
struct Fixture {
    TrayTestHost host;
    TestWindow window;
    Emitted emitted;
    std::unique_ptr<App> app;
    Fixture() {
        host.window = &window;
        AppAssembly a;
        a.bind_bodies = bind_shell_command_bodies;
        app = create_app(&host, a);
        // Payloads arrive as JSON text and are parsed here, so tests compare values rather than
        // spelling. A payload that is not valid JSON throws and fails the test.
        app->events().set_deliver([this](const std::string& name, const std::string& payload) {
            emitted.events.emplace_back(name, json::parse(payload));
        });
    }
};

using Calls = std::vector<std::string>;
// The sequence expected wherever the window is brought to the front. Unminimize comes first and
// focus last, and comparing whole vectors checks the order as well as the content.
const Calls kBringUp = {"unminimize", "show", "focus"};

}  // namespace

TEST(TrayMenu, TwelveEntriesInOrder) {
    struct Row {
        TrayEntryKind kind;
        std::string id, text, accelerator;
    };
    using enum TrayEntryKind;
    const std::vector<Row> expected = {
        {item, "show_hide", "Show / Hide window", ""},
        {separator, "", "", ""},
        {item, "nav:/livetv", "Live TV", ""},
        {item, "nav:/movies", "Movies", ""},
        {item, "nav:/series", "Series", ""},
        {item, "nav:/search", "Search", ""},
        {item, "nav:/epg", "Guide", ""},
        {separator, "", "", ""},
        {item, "nav:/downloads", "Downloads", ""},
        {item, "nav:/settings", "Settings", ""},
        {separator, "", "", ""},
        {item, "quit", "Quit", "CmdOrCtrl+Q"},
    };
    auto menu = tray_menu();
    // A fatal check, because the loop below indexes expected with positions taken from menu.
    ASSERT_EQ(menu.size(), expected.size());
    for (std::size_t i = 0; i < menu.size(); ++i) {
        EXPECT_EQ(menu[i].kind, expected[i].kind) << i;
        EXPECT_EQ(menu[i].id, expected[i].id) << i;
        EXPECT_EQ(menu[i].text, expected[i].text) << i;
        EXPECT_EQ(menu[i].accelerator, expected[i].accelerator) << i;
    }
}

// Ids match exactly, so a change of case or a stray space makes them do nothing. The nav: prefix
// is tested on its own and whatever follows it is sent unchanged: "nav:quit" navigates to "quit"
// and does not exit.
TEST(TrayMenu, IdRulesInTheirOrder) {
    struct Case {
        std::string id;
        bool has_window;
        Calls calls;
        std::vector<std::pair<std::string, json>> events;
        std::vector<int> exits;
    };
    const std::string nav = "xt:tray:navigate";
    const std::vector<Case> table = {
        {"nav:/epg", true, kBringUp, {{nav, "/epg"}}, {}},
        {"nav:/livetv", true, kBringUp, {{nav, "/livetv"}}, {}},
        {"nav:/settings?tab=2", true, kBringUp, {{nav, "/settings?tab=2"}}, {}},
        {"nav:/epg", false, {}, {{nav, "/epg"}}, {}},  // no window: the pages are still told
        {"nav:", true, kBringUp, {{nav, ""}}, {}},     // longer than three characters
        {"nav:quit", true, kBringUp, {{nav, "quit"}}, {}},
        {"nav", true, {}, {}, {}},
        {"na:/epg", true, {}, {}, {}},
        {"NAV:/epg", true, {}, {}, {}},
        {" nav:/epg", true, {}, {}, {}},
        {"quit", true, {}, {}, {0}},
        {"quit", false, {}, {}, {0}},
        {"Quit", true, {}, {}, {}},
        {"quit ", true, {}, {}, {}},
        {"show_hide", true, {"hide"}, {}, {}},  // visible and not minimized
        {"show_hide", false, {}, {}, {}},
        {"show-hide", true, {}, {}, {}},
        {"", true, {}, {}, {}},
    };
    for (const auto& c : table) {
        Fixture f;
        // Only the host's pointer is cleared. The recording window itself lives on, so the check
        // on its calls still proves that nothing reached it.
        if (!c.has_window) f.host.window = nullptr;
        on_tray_menu_event(*f.app, c.id);
        // The quotes in the message make the empty id and ids with outer spaces readable.
        EXPECT_EQ(f.window.calls, c.calls) << "'" << c.id << "'";
        EXPECT_EQ(f.emitted.events, c.events) << "'" << c.id << "'";
        EXPECT_EQ(f.host.exits, c.exits) << "'" << c.id << "'";
    }
}

// The window steps are best effort: even if all three fail, each is still tried and the page still
// gets its route.
TEST(TrayMenu, NavigationGoesOnPastFailingWindowOperations) {
    Fixture f;
    f.window.failing = {"unminimize", "show", "focus"};
    on_tray_menu_event(*f.app, "nav:/epg");
    EXPECT_EQ(f.window.calls, kBringUp);
    // Fatal, since the next line reads the first event.
    ASSERT_EQ(f.emitted.events.size(), 1u);
    EXPECT_EQ(f.emitted.events[0].second, "/epg");
}

// Hiding needs both answers: visible and not minimized. A failed query counts as false, which
// pulls in opposite directions: a failed visible query leads to showing, while a failed minimized
// query lets a visible window be hidden.
TEST(TrayToggle, ShowsUnlessVisibleAndNotMinimized) {
    struct Case {
        bool visible, minimized, visible_fails, minimized_fails;
        Calls calls;
    };
    // In the last row the window is minimized, but that query fails and reads as false. With
    // visible true, the toggle therefore hides.
    const std::vector<Case> table = {
        {true, false, false, false, {"hide"}},
        {false, false, false, false, kBringUp},
        {true, true, false, false, kBringUp},  // minimized: restored
        {false, true, false, false, kBringUp},
        {true, false, true, false, kBringUp},  // a failed query counts as not visible
        {true, true, false, true, {"hide"}},   // ... and as not minimized
    };
    for (const auto& c : table) {
        Fixture f;
        f.window.visible = c.visible;
        f.window.minimized = c.minimized;
        f.window.visible_fails = c.visible_fails;
        f.window.minimized_fails = c.minimized_fails;
        toggle_main_window(*f.app);
        // The four flags print as digits in column order, so a failure in the third row shows
        // 1100.
        EXPECT_EQ(f.window.calls, c.calls)
            << c.visible << c.minimized << c.visible_fails << c.minimized_fails;
        // Toggling is a window matter only; unlike navigation, it tells the pages nothing.
        EXPECT_TRUE(f.emitted.events.empty());
    }
    Fixture f;
    f.window.visible = false;
    f.window.failing = {"unminimize", "show"};
    toggle_main_window(*f.app);
    EXPECT_EQ(f.window.calls, kBringUp);  // each failure is ignored and the next one still runs
}

TEST(TrayIcon, OnlyAReleasedLeftClickToggles) {
    using E = TrayIconEvent;
    struct Case {
        E event;
        bool toggles;
    };
    // Each row after the first differs from the accepted click in one field, so each field is
    // shown to matter. The enter, move and leave rows carry left and up, which leaves the kind
    // alone to reject them.
    const std::vector<Case> table = {
        {{E::Kind::click, E::Button::left, E::ButtonState::up}, true},
        {{E::Kind::click, E::Button::left, E::ButtonState::down}, false},
        {{E::Kind::click, E::Button::right, E::ButtonState::up}, false},
        {{E::Kind::click, E::Button::middle, E::ButtonState::up}, false},
        {{E::Kind::double_click, E::Button::left, E::ButtonState::up}, false},
        {{E::Kind::enter, E::Button::left, E::ButtonState::up}, false},
        {{E::Kind::move, E::Button::left, E::ButtonState::up}, false},
        {{E::Kind::leave, E::Button::left, E::ButtonState::up}, false},
    };
    for (std::size_t i = 0; i < table.size(); ++i) {
        Fixture f;
        on_tray_icon_event(*f.app, table[i].event);
        EXPECT_EQ(f.window.calls, table[i].toggles ? Calls{"hide"} : Calls{}) << i;
    }
    // Two releases: hidden, then shown and focused again.
    Fixture f;
    const E left{E::Kind::click, E::Button::left, E::ButtonState::up};
    on_tray_icon_event(*f.app, left);
    // The test sets the new visibility by hand, so the second click sees a hidden window and takes
    // the showing branch.
    f.window.visible = false;
    on_tray_icon_event(*f.app, left);
    // Calls from both clicks pile up in one list: "hide" from the first, the other three from the
    // second.
    EXPECT_EQ(f.window.calls, (Calls{"hide", "unminimize", "show", "focus"}));
}

namespace {

// A file that cannot be opened yields an empty string, so a missing log shows up as failed
// expectations in the caller.
std::string read_all(const std::filesystem::path& p) {
    std::ifstream in(p);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The search resumes one character after each hit, so overlapping matches count too: "aa" occurs
// twice in "aaa".
std::size_t count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

}  // namespace

TEST(TraySetup, ATrayThatExistsGetsTheCloseHandlerWhichHidesWhileTheFlagIsOn) {
    Fixture f;
    ASSERT_TRUE(setup_app(*f.app, &f.window));
    // Fatal, because the optional is dereferenced from here on.
    ASSERT_TRUE(f.host.spec);
    EXPECT_EQ(f.host.spec->id, "main");
    EXPECT_EQ(f.host.spec->tooltip, "Tolva IPTV");
    EXPECT_FALSE(f.host.spec->menu_on_left_click);
    // Equal data pointers show that the description refers to the shell's own menu table and not
    // to a copy.
    EXPECT_EQ(f.host.spec->menu.data(), tray_menu().data());
    ASSERT_TRUE(f.window.close_handler);
    // Set-up makes window calls of its own; they are dropped so that later checks see only what
    // the handlers do.
    f.window.calls.clear();

    // The tray description's handlers are the shell's.
    f.host.spec->on_menu_event("nav:/search");
    // Only the newest event is examined, so anything sent earlier does not matter here.
    EXPECT_EQ(f.emitted.events.back(), (std::pair<std::string, json>{"xt:tray:navigate", "/search"}));
    f.host.spec->on_menu_event("quit");
    EXPECT_EQ(f.host.exits, std::vector<int>{0});
    // The navigation above brought the window up and sent an event. Both lists are emptied so the
    // exact comparisons below cover the close requests alone.
    f.window.calls.clear();
    f.emitted.events.clear();

    // Every close request hides and tells the pages, while the flag is on.
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(f.window.close_handler());
    EXPECT_EQ(f.window.calls, (Calls{"hide", "hide", "hide"}));
    // The event carries a JSON null, which nullptr compares equal to. Three requests give three
    // identical events.
    EXPECT_EQ(f.emitted.events,
              (std::vector<std::pair<std::string, json>>(3, {"xt:tray:hidden-to-tray", nullptr})));

    // set_close_to_tray false: the close goes ahead, nothing hidden or sent.
    auto flag = f.app->managed_as<CloseToTrayFlag>(StateId::close_to_tray);
    // The flag is changed after the handler was installed and still takes effect, so the handler
    // must read it on each request instead of keeping the value from set-up.
    flag->enabled->store(false);
    f.window.calls.clear();
    f.emitted.events.clear();
    EXPECT_FALSE(f.window.close_handler());
    EXPECT_TRUE(f.window.calls.empty());
    EXPECT_TRUE(f.emitted.events.empty());
    // Switching the flag back on is enough; the same handler hides again without another set-up.
    flag->enabled->store(true);
    EXPECT_TRUE(f.window.close_handler());
}

// A refused tray is not a failed set-up. The window steps still run, but no close handler is
// installed, since a window hidden on close would have no tray icon to bring it back.
TEST(TraySetup, AnIconNoWatcherTookIsOneWarningAndNoCloseHandler) {
    const auto dir =
        std::filesystem::temp_directory_path() / ("tolva-tray-setup-" + std::to_string(::getpid()));
    // A directory left by an earlier process with the same id could hold old log lines and upset
    // the exact count below.
    std::filesystem::remove_all(dir);
    auto settings = make_log_settings(dir);
    ASSERT_TRUE(init_logging(settings));
    Fixture f;
    f.host.answer = TrayBuild{false, "no StatusNotifierWatcher took the item: nobody home"};
    ASSERT_TRUE(setup_app(*f.app, &f.window));
    EXPECT_FALSE(f.window.close_handler);
    EXPECT_EQ(f.window.calls, (Calls{"decorations(false)", "shadow(true)", "show", "focus"}));
    // The flag is still there and still settable.
    EXPECT_TRUE(f.app->managed(StateId::close_to_tray));
    // Logging is shut down before the file is read, so the text checked is complete.
    shutdown_logging();
    const std::string log = read_all(dir / (settings.file_stem + ".log"));
    // The category prefix "[app_lib::tray]" does not contain "[tray]", so one warning line counts
    // once, not twice.
    EXPECT_EQ(count(log, "[tray]"), 1u) << log;
    // The reason given by the host is appended to the shell's own wording unchanged.
    EXPECT_NE(log.find("[app_lib::tray][WARN] [tray] tray icon unavailable, close-to-tray disabled: no "
                       "StatusNotifierWatcher took the item: nobody home"),
              std::string::npos)
        << log;
    std::filesystem::remove_all(dir);
}

// Here the host returns an error instead of a refusal. Set-up stops at once and passes the host's
// message on as it is.
TEST(TraySetup, AMenuOrImageThatCannotBeMadeFailsSetUpBeforeTheWindowSteps) {
    Fixture f;
    int sweeps = 0;
    // A counter takes the place of the staging sweep, so a set-up that ran on too far would be
    // noticed.
    f.app->set_staging_sweep([&](App&) { ++sweeps; });
    f.host.answer = std::unexpected(std::string("the tray image cannot be decoded: bad"));
    auto r = setup_app(*f.app, &f.window);
    // Fatal, because error() may only be read when the result holds no value.
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "the tray image cannot be decoded: bad");
    EXPECT_TRUE(f.window.calls.empty());
    EXPECT_FALSE(f.window.close_handler);
    EXPECT_EQ(sweeps, 0);
}

// Order is proved from the log text: the offset of each line is looked up and neighbouring offsets
// are compared.
TEST(ExitSteps, EachShutdownIsLoggedInOrder) {
    const auto dir =
        std::filesystem::temp_directory_path() / ("tolva-tray-exit-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    auto settings = make_log_settings(dir);
    ASSERT_TRUE(init_logging(settings));
    TrayTestHost host;
    AppAssembly assembly;
    // The media-tool proxies' and the receiver's own states and exit steps.
    tolva::audio_proxy::add_audio_proxy_state(assembly);
    tolva::vod_audio_proxy::add_vod_audio_proxy_state(assembly);
    tolva::receiver::add_receiver_state(assembly);
    // Called after the three subsystems have added their states, so it fills only the slots still
    // empty.
    fill_missing_states(assembly);
    int sweeps = 0;
    // The lambda refers to the local counter, which is declared before app and therefore outlives
    // it.
    assembly.sweep_warmup_staging = [&sweeps](App&) { ++sweeps; };
    auto app = create_app(&host, assembly);
    // The ready event runs no step; the exit event runs each once, the warm-up sweep last.
    on_run_event(*app, RunEvent::ready);
    EXPECT_EQ(sweeps, 0);
    on_run_event(*app, RunEvent::exit);
    EXPECT_EQ(sweeps, 1);
    shutdown_logging();
    const std::string log = read_all(dir / (settings.file_stem + ".log"));
    std::size_t steps = 0;
    for (auto at = log.find("[session] exit: "); at != std::string::npos; at = log.find("[session] exit: ", at + 1))
        ++steps;
    // Three shutdowns and the warm-up sweep make four announcements. The exact count also catches
    // an added step or one that ran twice.
    EXPECT_EQ(steps, 4u) << log;
    // Each step's own line follows its announcement and precedes the next one.
    const auto a = log.find("[session] exit: shutdown_audio_proxy");
    const auto a_ran = log.find("[app_lib::audio_proxy][INFO] [audio-proxy] shutdown: 0 sessions ended");
    const auto b = log.find("[session] exit: shutdown_vod_audio_proxy");
    const auto b_ran = log.find("[app_lib::vod_audio_proxy][INFO] [vod-audio-proxy] shutdown: 0 sessions ended");
    const auto c = log.find("[session] exit: shutdown_receiver");
    const auto c_ran = log.find("[app_lib::receiver][INFO] [receiver] shutdown: no server running");
    const auto d = log.find("[session] exit: sweep_warmup_staging");
    // A line that was not found has the offset npos, the largest value, and would pass as "later"
    // in a less-than check. All seven must be found before any comparison means something.
    for (auto at : {a, a_ran, b, b_ran, c, c_ran, d}) ASSERT_NE(at, std::string::npos) << log;
    // The sweep comes only after the receiver, the last of the three shutdowns, has reported.
    EXPECT_LT(c_ran, d);
    EXPECT_LT(a, a_ran);
    EXPECT_LT(a_ran, b);
    EXPECT_LT(b, b_ran);
    EXPECT_LT(b_ran, c);
    EXPECT_LT(c, c_ran);
    std::filesystem::remove_all(dir);
}

TEST(FeatureStates, EmptySlotsGetTheShellsStatesAndFilledOnesStay) {
    // A type private to this test; its marker shows later that the app holds this object and not a
    // replacement.
    struct OwnVodProxyState {
        int marker = 42;
    };
    TrayTestHost host;
    AppAssembly a;
    // Without a subsystem of its own, a landed subsystem's slot stays empty:
    // the shell holds no placeholder of that name.
    const StateId landed[] = {StateId::vod_proxy,      StateId::warmup, StateId::external_player,
                              StateId::pending_update, StateId::rpc,    StateId::receiver,
                              StateId::audio_proxy,    StateId::vod_audio_proxy, StateId::sniffer};
    // A separate assembly with nothing added, so any landed slot found filled could only come from
    // fill_missing_states.
    AppAssembly bare;
    fill_missing_states(bare);
    for (StateId id : landed) EXPECT_FALSE(bare.has_state(id)) << state_type_names[static_cast<std::size_t>(id)];

    // Added before fill_missing_states runs, which must then leave this slot alone.
    a.add_state<OwnVodProxyState>(StateId::vod_proxy, [](App&) { return std::make_shared<OwnVodProxyState>(); });
    fill_missing_states(a);
    EXPECT_FALSE(a.has_state(StateId::close_to_tray));
    auto app = create_app(&host, a);
    // The same state is reached in two ways, by its type here and by its id on the next line.
    ASSERT_TRUE(app->states().try_get<OwnVodProxyState>());
    EXPECT_EQ(app->managed_as<OwnVodProxyState>(StateId::vod_proxy)->marker, 42);
    // The bound leaves out the last StateId.
    for (std::size_t i = 0; i + 1 < state_id_count; ++i) {
        const auto id = static_cast<StateId>(i);
        // Landed ids have no state in this app and are skipped, except vod_proxy, which the test
        // filled itself and which must therefore be present.
        if (std::find(std::begin(landed), std::end(landed), id) != std::end(landed) && id != StateId::vod_proxy)
            continue;
        EXPECT_TRUE(app->managed(id)) << state_type_names[i];
    }

    // Without exit steps of their own, exit runs through and can run again.
    on_exit_event(*app);
    on_exit_event(*app);
}
