// The GTK host against the real engine: a private Xvfb, real WebKit web views
// on pages served through the tolva:// scheme, events and invoke answers
// crossing threads, and the exit path.
#include "host/gtk/gtk_host.hpp"
#include "host/gtk/host_web_view.hpp"
#include "host/gtk/host_window.hpp"
#include "host/gtk/program.hpp"
#include "host/gtk/reply_bodies.hpp"
#include "net/utf8.hpp"
#include "host/gtk/reply_heap.hpp"
#include "host/gtk/window_spec.hpp"
#include "shell/app.hpp"
#include "support/test_time.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <thread>

extern char** environ;

namespace {

using namespace tolva::host::gtk;
using json = nlohmann::json;
namespace fs = std::filesystem;

// One Xvfb and one temporary HOME for the whole test program.
class Display : public ::testing::Environment {
public:
    void SetUp() override {
        char tmpl[] = "/tmp/tolva-host-test-XXXXXX";
        home_ = mkdtemp(tmpl);
        for (auto [var, sub] : {std::pair{"HOME", ""},
                                {"XDG_DATA_HOME", "/data"},
                                {"XDG_CACHE_HOME", "/cache"},
                                {"XDG_CONFIG_HOME", "/config"},
                                {"XDG_RUNTIME_DIR", "/run"}}) {
            fs::create_directories(home_ + sub);
            fs::permissions(home_ + sub, fs::perms::owner_all);
            setenv(var, (home_ + sub).c_str(), 1);
        }
        setenv("NO_AT_BRIDGE", "1", 1);
        setenv("GTK_A11Y", "none", 1);
        setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + home_ + "/no-bus").c_str(), 1);

        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        // Xvfb reports each display it finds taken while it searches for a free one.
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        posix_spawnattr_setpgroup(&attr, 0);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
        const char* argv[] = {"Xvfb",         "-displayfd", "3",   "-screen", "0",
                              "1600x1000x24", "-nolisten",  "tcp", nullptr};
        ASSERT_EQ(posix_spawnp(&xvfb_, "Xvfb", &actions, &attr, const_cast<char**>(argv), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
        close(fds[1]);
        std::string number;
        char c;
        while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
        close(fds[0]);
        ASSERT_FALSE(number.empty()) << "Xvfb reported no display";
        setenv("DISPLAY", (":" + number).c_str(), 1);
    }
    void TearDown() override {
        if (xvfb_ > 0) {
            kill(-xvfb_, SIGTERM);
            waitpid(xvfb_, nullptr, 0);
        }
        std::error_code ec;
        fs::remove_all(home_, ec);
    }

private:
    pid_t xvfb_ = -1;
    std::string home_;
};

const std::map<std::string, std::string> kPages = {
    {"/index.html", "<!doctype html><html><head><title>one</title></head><body>one</body></html>"},
    {"/two.html", "<!doctype html><html><head><title>two</title></head><body>two</body></html>"},
};

AssetResolver test_pages() {
    return [](std::string_view path) -> std::optional<AssetReply> {
        std::string key(path);
        if (key.empty() || key == "/") key = "/index.html";
        auto it = kPages.find(key);
        if (it == kPages.end()) it = kPages.find("/index.html");
        return AssetReply{it->second, "text/html", {}};
    };
}

// Iterates the main loop until `done` holds or the time is up (what an idle
// machine needs, stretched by the test time scale: a web process starts slowly
// on a busy one).
template <class F>
bool spin_until(F done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    auto deadline = std::chrono::steady_clock::now() + tolva::test::scaled(limit);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        g_main_context_iteration(nullptr, FALSE);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

// Runs an async function body in the page's main frame and returns its JSON value.
json eval(WebKitWebView* view, const std::string& body) {
    struct Out {
        bool done = false;
        json value;
    } out;
    std::string script = "return JSON.stringify(await (async () => {" + body + "})());";
    webkit_web_view_call_async_javascript_function(
        view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            auto* out = static_cast<Out*>(data);
            GError* error = nullptr;
            JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source),
                                                                                result, &error);
            if (v) {
                char* text = jsc_value_to_string(v);
                out->value = json::parse(text ? text : "null", nullptr, false);
                g_free(text);
                g_object_unref(v);
            } else {
                out->value = json{{"script_error", error ? error->message : "?"}};
                if (error) g_error_free(error);
            }
            out->done = true;
        },
        &out);
    EXPECT_TRUE(spin_until([&] { return out.done; })) << "script did not finish: " << body;
    return out.value;
}

struct GtkHostTest : ::testing::Test {
    std::unique_ptr<GtkHost> host;
    std::unique_ptr<tolva::shell::App> app;
    HostWindow* window = nullptr;

    void SetUp() override {
        auto created = GtkHost::create(HostOptions{}, test_pages());
        ASSERT_TRUE(created) << created.error();
        host = std::move(*created);
        app = std::make_unique<tolva::shell::App>(std::make_shared<tolva::shell::Runtime>(1, 1), host.get());
        app->events().set_deliver(
            [h = host.get()](const std::string& n, const std::string& p) { h->deliver_event(n, p); });
        WindowSpec spec;
        spec.visible = true;
        window = &host->create_window(spec);
        ASSERT_TRUE(wait_loaded("one"));
    }
    void TearDown() override {
        if (app) app->events().set_deliver({});
        app.reset();
        host.reset();
        spin_until([] { return !g_main_context_pending(nullptr); }, std::chrono::milliseconds(500));
    }

    WebKitWebView* view() { return window->webview().view(); }
    bool wait_loaded(const std::string& title) {
        return spin_until([&] {
            const char* t = webkit_web_view_get_title(view());
            return !webkit_web_view_is_loading(view()) && t && title == t;
        });
    }
    // Lets posted main-thread work and page scripts run.
    void settle() { eval(view(), "await new Promise((r) => setTimeout(r, 50)); return null;"); }
};

TEST_F(GtkHostTest, EventsReachOnlyPagesThatListenForThem) {
    app->emit("xt:early", json{{"n", 0}});  // no page listens yet: dropped
    EXPECT_EQ(eval(view(), R"(
        window.got = [];
        window.un = await __XT_HOST__.listen("xt:warmup-progress", (e) => got.push([e.event, e.payload]));
        await __XT_HOST__.listen("xt:receiver-play", (e) => got.push([e.event, e.payload]));
        return true;)"),
              json(true));
    EXPECT_TRUE(window->webview().listens_for("xt:warmup-progress"));
    EXPECT_FALSE(window->webview().listens_for("xt:early"));

    app->emit("xt:warmup-progress", json{{"done", 1}, {"text", "\u2028 </script> \"q\""}});
    app->emit("xt:other", json{{"x", 1}});
    std::thread([&] { app->emit("xt:receiver-play", json{{"url", "u"}}); }).join();
    app->emit("bad name", json(1));  // refused by name, nothing sent
    settle();
    EXPECT_EQ(eval(view(), "return got;"),
              json::parse(R"([["xt:warmup-progress",{"done":1,"text":"\u2028 </script> \"q\""}],
                              ["xt:receiver-play",{"url":"u"}]])"));

    // After unlisten the page hears no more of that event.
    eval(view(), "un(); got = []; return null;");
    settle();
    EXPECT_FALSE(window->webview().listens_for("xt:warmup-progress"));
    app->emit("xt:warmup-progress", json{{"done", 2}});
    settle();
    EXPECT_EQ(eval(view(), "return got;"), json::array());
}

TEST_F(GtkHostTest, ANewPageStartsWithoutListeners) {
    eval(view(), R"(await __XT_HOST__.listen("xt:sniff-done", () => {}); return null;)");
    EXPECT_TRUE(window->webview().listens_for("xt:sniff-done"));
    window->webview().load_app_page("two.html");
    ASSERT_TRUE(wait_loaded("two"));
    EXPECT_FALSE(window->webview().listens_for("xt:sniff-done"));
    EXPECT_EQ(window->webview().page_url(), "tolva://localhost/two.html");
    EXPECT_TRUE(window->webview().page_is_local());
}

TEST_F(GtkHostTest, InvokeAnswersCrossThreadsAndDroppedInvokesStillAnswer) {
    std::vector<std::thread> workers;
    host->set_invoke_handler([&](tolva::shell::Invoke inv) {
        EXPECT_TRUE(host->on_main_thread());
        EXPECT_EQ(inv.window, "main");
        EXPECT_EQ(inv.webview, "main");
        EXPECT_TRUE(inv.local);
        EXPECT_EQ(inv.url, "tolva://localhost/index.html");
        if (inv.name == "later") {
            workers.emplace_back([inv = std::move(inv)]() mutable {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                inv.resolve(json{{"echo", std::get<json>(inv.payload)}});
                inv.resolve(json("second answer is ignored"));
            });
        } else if (inv.name == "fails") {
            inv.resolve(std::unexpected(std::string("NOT_FOUND:no such thing")));
        } else if (inv.name == "bytes") {
            const auto& raw = std::get<tolva::shell::RawBody>(inv.payload).bytes;
            std::vector<int> values;
            for (unsigned char b : raw) values.push_back(b);
            inv.resolve(json(values));
        }
        // anything else is dropped unanswered
    });
    json r = eval(view(), R"(
        const settle = (p) => p.then((v) => ({ ok: v }), (e) => ({ err: e }));
        return await Promise.all([
          settle(__XT_HOST__.invoke("later", { a: [1, "two", null] })),
          settle(__XT_HOST__.invoke("fails")),
          settle(__XT_HOST__.invoke("bytes", new Uint8Array([0, 127, 255]))),
          settle(__XT_HOST__.invoke("dropped")),
        ]);)");
    for (auto& t : workers) t.join();
    EXPECT_EQ(r, json::parse(R"([{"ok":{"echo":{"a":[1,"two",null]}}},{"err":"NOT_FOUND:no such thing"},
                                 {"ok":[0,127,255]},{"err":"OTHER:command was dropped without an answer"}])"));
}

// A large text result reaches the page by one-use address and arrives whole; a
// large result that is not valid UTF-8 stays inside the reply, repaired.
TEST_F(GtkHostTest, LargeTextResultsArriveWholeByAddress) {
    std::string text;
    while (text.size() < 3 * ReplyBodies::kFrom) text += "Kanal \xC3\x9C ber\xE2\x80\x93 \xF0\x9F\x93\xBA \"q\"\\n;";
    std::string bad = text.substr(0, ReplyBodies::kFrom) + "\xFF";
    std::size_t waiting_at_answer = 0;
    host->set_invoke_handler([&](tolva::shell::Invoke inv) {
        if (inv.name == "large") inv.resolve(json(text));
        if (inv.name == "bad") inv.resolve(json(bad));
        if (inv.name == "waiting") {
            waiting_at_answer = host->reply_bodies().waiting();
            inv.resolve(json(nullptr));
        }
    });
    std::vector<std::string> loads;
    const gulong watch = g_signal_connect(
        view(), "resource-load-started",
        G_CALLBACK(+[](WebKitWebView*, WebKitWebResource*, WebKitURIRequest* request, gpointer out) {
            static_cast<std::vector<std::string>*>(out)->push_back(webkit_uri_request_get_uri(request));
        }),
        &loads);
    json r = eval(view(), R"(
        const sum = (s) => { let h = 0; for (let i = 0; i < s.length; i++) h = (h * 31 + s.charCodeAt(i)) | 0; return h; };
        const large = await __XT_HOST__.invoke("large");
        await __XT_HOST__.invoke("waiting");
        const bad = await __XT_HOST__.invoke("bad");
        return { length: large.length, sum: sum(large), badTail: bad.slice(-1), badLength: bad.length };)");
    // The same text as the page's UTF-16 code units, hashed alike.
    std::int32_t hash = 0;
    std::size_t units = 0;
    auto unit = [&](std::uint32_t u) {
        hash = static_cast<std::int32_t>(static_cast<std::uint32_t>(hash) * 31u + u);
        ++units;
    };
    for (std::string_view rest = text; !rest.empty();) {
        const auto step = tolva::net::next_utf8(rest);
        rest.remove_prefix(step.length);
        const std::uint32_t cp = step.code_point;
        if (cp > 0xFFFF) {
            unit(0xD800 + ((cp - 0x10000) >> 10));
            unit(0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
            unit(cp);
        }
    }
    EXPECT_EQ(r["length"], units);
    EXPECT_EQ(r["sum"], hash);
    EXPECT_EQ(r["badTail"], "\xEF\xBF\xBD");
    g_signal_handler_disconnect(view(), watch);
    std::erase_if(loads, [](const std::string& u) { return !u.starts_with("tolva://localhost/__reply-body/"); });
    ASSERT_EQ(loads.size(), 1u) << "the large result, and only it, came by address";
    EXPECT_EQ(eval(view(), "return await fetch(" + json(loads[0]).dump() + ").then(() => 'read again', () => 'refused');"),
              "refused");
    EXPECT_EQ(waiting_at_answer, 0u) << "the fetched result was still kept";
    EXPECT_EQ(host->reply_bodies().waiting(), 0u) << "the repaired result went by address";
}

TEST(ReplyBodies, ATokenIsClaimedOnceAndUnclaimedResultsDoNotPileUp) {
    using namespace std::chrono;
    ReplyBodies bodies;
    const auto t0 = steady_clock::now();
    const std::string first = bodies.add("first", t0);
    EXPECT_EQ(first.size(), 32u);
    EXPECT_EQ(bodies.claim(first), "first");
    EXPECT_EQ(bodies.claim(first), std::nullopt);
    EXPECT_EQ(bodies.claim("not-a-token"), std::nullopt);

    std::vector<std::string> tokens;
    for (std::size_t i = 0; i < ReplyBodies::kMaxWaiting + 2; ++i) tokens.push_back(bodies.add(std::to_string(i), t0));
    EXPECT_EQ(bodies.waiting(), ReplyBodies::kMaxWaiting);
    EXPECT_EQ(bodies.claim(tokens[0]), std::nullopt) << "the oldest goes past the limit";
    EXPECT_EQ(bodies.claim(tokens[2]), "2");

    // One added after the keeping time lets every stale one go.
    const std::string late = bodies.add("late", t0 + ReplyBodies::kKeep + seconds(1));
    EXPECT_EQ(bodies.waiting(), 1u);
    EXPECT_EQ(bodies.claim(late), "late");

    // Past the size limit the oldest go too.
    const std::string half(ReplyBodies::kMaxWaitingBytes / 2, 'x');
    const std::string a = bodies.add(half, t0), b = bodies.add(half, t0), c = bodies.add("c", t0);
    EXPECT_EQ(bodies.claim(a), std::nullopt);
    EXPECT_EQ(bodies.claim(b)->size(), half.size());
    EXPECT_EQ(bodies.claim(c), "c");
}

TEST_F(GtkHostTest, ExitRunsTheExitStepsThenEndsTheLoopWithItsCode) {
    int exit_steps = 0;
    bool window_alive_during_exit_steps = false;
    host->set_exit_handler([&] {
        ++exit_steps;
        window_alive_during_exit_steps = host->window("main") != nullptr;
    });
    int code = host->run([&] {
        std::thread([&] { host->exit(3); }).join();
        host->exit(4);  // a second request changes nothing
    });
    EXPECT_EQ(code, 3);
    EXPECT_EQ(exit_steps, 1);
    EXPECT_TRUE(window_alive_during_exit_steps);
    EXPECT_EQ(host->window("main"), nullptr);
    EXPECT_EQ(host->webview("main"), nullptr);
    EXPECT_FALSE(host->restart_requested());
}

TEST_F(GtkHostTest, ClosingTheLastWindowExitsWithZeroUnlessTheHandlerPreventsIt) {
    int asked = 0;
    bool prevent = true;
    window->on_close_requested([&] {
        ++asked;
        return prevent;
    });
    int exit_steps = 0;
    host->set_exit_handler([&] { ++exit_steps; });
    int code = host->run([&] {
        window->request_close();  // prevented: the window stays
        EXPECT_NE(host->window("main"), nullptr);
        EXPECT_EQ(exit_steps, 0);
        prevent = false;
        window->request_close();
    });
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(exit_steps, 1);
    EXPECT_EQ(host->window("main"), nullptr);
}

TEST_F(GtkHostTest, RestartRunsTheExitStepsAndAsksForAFreshStart) {
    int exit_steps = 0;
    host->set_exit_handler([&] { ++exit_steps; });
    int code = host->run([&] { std::thread([&] { host->restart(); }).join(); });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(exit_steps, 1);
    EXPECT_TRUE(host->restart_requested());
    EXPECT_EQ(host->argv(), std::vector<std::string>{});
}

TEST_F(GtkHostTest, TheMainWindowIsHiddenFramelessAndShownOnlyWhenAsked) {
    WindowSpec spec = main_window_spec();
    spec.label = "second";
    HostWindow& w = host->create_window(spec);
    GtkWindow* gw = w.gtk_window();
    EXPECT_STREQ(gtk_window_get_title(gw), "Tolva IPTV");
    EXPECT_FALSE(gtk_window_get_decorated(gw));
    EXPECT_TRUE(gtk_window_get_resizable(gw));
    int width = 0, height = 0;
    gtk_window_get_default_size(gw, &width, &height);
    EXPECT_EQ(std::pair(width, height), std::pair(1300, 850));
    EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(gw)));
    EXPECT_EQ(w.is_visible(), false);

    GdkRGBA bg{};
    webkit_web_view_get_background_color(w.webview().view(), &bg);
    auto byte = [](double v) { return static_cast<int>(std::lround(v * 255)); };
    EXPECT_EQ((std::array{byte(bg.red), byte(bg.green), byte(bg.blue), byte(bg.alpha)}),
              (std::array{0x0B, 0x0F, 0x14, 0xFF}));

    ASSERT_TRUE(w.show());
    EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(gw)));
    EXPECT_EQ(w.is_visible(), true);
    // Called off the main thread, the change is queued there.
    std::thread([&] { EXPECT_TRUE(w.hide()); }).join();
    EXPECT_TRUE(spin_until([&] { return !gtk_widget_get_visible(GTK_WIDGET(gw)); }));
    EXPECT_EQ(w.is_visible(), false);
    EXPECT_TRUE(w.set_shadow(true));
    EXPECT_TRUE(w.set_decorations(true));
    EXPECT_TRUE(gtk_window_get_decorated(gw));
    EXPECT_EQ(host->window("second"), &w);
    EXPECT_EQ(host->webview("second"), &w.webview());
}

TEST(WindowSpec, MainWindowTakesTheDescriptionValues) {
    WindowSpec spec = main_window_spec();
    EXPECT_EQ(spec.label, "main");
    EXPECT_EQ(spec.title, "Tolva IPTV");
    EXPECT_EQ(spec.url, "index.html");
    EXPECT_EQ(std::pair(spec.width, spec.height), std::pair(1300, 850));
    EXPECT_EQ(std::pair(spec.min_width, spec.min_height), std::pair(900, 600));
    EXPECT_TRUE(spec.center);
    EXPECT_FALSE(spec.decorations);
    EXPECT_FALSE(spec.visible);
    EXPECT_TRUE(spec.resizable);
    EXPECT_EQ((std::array{spec.bg_r, spec.bg_g, spec.bg_b, spec.bg_a}),
              (std::array<std::uint8_t, 4>{0x0B, 0x0F, 0x14, 0xFF}));
}

// CPU painting is chosen only where no render node offers a GPU, and never over the user's own value.
TEST(WebPainting, CpuPaintingOnlyWithoutARenderNodeAndNeverOverAGivenValue) {
    constexpr const char* kVar = "WEBKIT_SKIA_ENABLE_CPU_RENDERING";
    const char* before = std::getenv(kVar);
    const std::optional<std::string> saved = before ? std::optional<std::string>(before) : std::nullopt;
    char tmpl[] = "/tmp/tolva-dri-XXXXXX";
    const fs::path dir = mkdtemp(tmpl);
    fs::create_directories(dir / "card-only");
    std::ofstream(dir / "card-only" / "card0").put('\n');
    fs::create_directories(dir / "gpu");
    std::ofstream(dir / "gpu" / "card0").put('\n');
    std::ofstream(dir / "gpu" / "renderD128").put('\n');
    struct Case {
        const char* name;
        fs::path dri;
        const char* given;
        const char* after;
    };
    for (const Case& c : {Case{"no folder", dir / "none", nullptr, "1"},
                          Case{"a display node only", dir / "card-only", nullptr, "1"},
                          Case{"a render node", dir / "gpu", nullptr, nullptr},
                          Case{"the user's 0", dir / "none", "0", "0"}}) {
        SCOPED_TRACE(c.name);
        if (c.given) setenv(kVar, c.given, 1);
        else unsetenv(kVar);
        EXPECT_EQ(choose_web_painting(c.dri), !c.given && c.after);
        const char* now = std::getenv(kVar);
        EXPECT_EQ(now ? std::optional<std::string>(now) : std::nullopt,
                  c.after ? std::optional<std::string>(c.after) : std::nullopt);
    }
    if (saved) setenv(kVar, saved->c_str(), 1);
    else unsetenv(kVar);
    fs::remove_all(dir);
}

// A reply string handed over in a context's heap, and watched without being held.
[[gnu::noinline]] JSCWeakValue* hand_over_reply(JSCContext* context, std::size_t bytes, bool* cleared) {
    const std::string text(bytes, 'r');
    JSCValue* value = jsc_value_new_string(context, text.c_str());
    JSCWeakValue* weak = jsc_weak_value_new(value);
    g_signal_connect(weak, "cleared", G_CALLBACK(+[](JSCWeakValue*, gpointer flag) { *static_cast<bool*>(flag) = true; }),
                     cleared);
    g_object_unref(value);
    ReplyHeapCollector::instance().handed_over(context, bytes);
    return weak;
}

// The context's heap would keep a dropped reply until it allocated again; a
// large one is collected soon after it was handed over, a small one is left
// to the engine.
TEST(ReplyHeap, ALargeReplyIsCollectedSoonAfterItWasHandedOver) {
    if (!ReplyHeapCollector::instance().available()) GTEST_SKIP() << "the engine exports no collect entry";
    JSCContext* context = jsc_context_new();
    bool small_cleared = false;
    JSCWeakValue* small = hand_over_reply(context, 64 << 10, &small_cleared);
    spin_until([&] { return small_cleared; }, std::chrono::milliseconds(2 * ReplyHeapCollector::kDelayMs));
    EXPECT_FALSE(small_cleared) << "a small reply set off a collection";

    bool cleared = false;
    JSCWeakValue* large = hand_over_reply(context, ReplyHeapCollector::kCollectAfterBytes, &cleared);
    EXPECT_TRUE(spin_until([&] { return cleared; })) << "the large reply was still held";
    g_object_unref(large);
    g_object_unref(small);
    g_object_unref(context);
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new Display);
    return RUN_ALL_TESTS();
}
