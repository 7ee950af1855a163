// The tray item on a private session bus (a dbus-daemon of the test's own)
// with the tests' StatusNotifierWatcher: registration, the item's properties,
// the dbusmenu layout and events, the icon's clicks, and the failures that
// make the tray count as missing.
#include "host/gtk/tray_item.hpp"
#include "logo_mark.hpp"
#include "build_paths.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

using namespace tolva::host::gtk;
using tolva::shell::TrayIconEvent;
using tolva::shell::TraySpec;

namespace {

// A child with its stdout on a pipe, read line by line; killed by its pid.
struct Child {
    pid_t pid = -1;
    int out = -1;
    std::string buffer;

    Child(std::vector<std::string> args, std::vector<std::string> extra_env = {}) {
        int p[2];
        // Close-on-exec keeps these descriptors out of every child. The dup2 actions below make
        // copies without the flag, so the child holds just its own stdin and stdout.
        if (::pipe2(p, O_CLOEXEC) != 0) return;
        int in[2];
        if (::pipe2(in, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, p[1], 1);
        posix_spawn_file_actions_adddup2(&fa, in[0], 0);
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) env.emplace_back(*e);
        for (auto& e : extra_env) env.push_back(e);
        // The pointers refer into env and args, so they are taken only after both lists are
        // complete; a later push_back could move the strings.
        std::vector<char*> envp, argv;
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        // Searches PATH, so a bare "dbus-daemon" works as well as a full path. After a failure pid
        // must be -1, or stop() would signal a process that is not ours.
        if (posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), envp.data()) != 0) pid = -1;
        posix_spawn_file_actions_destroy(&fa);
        ::close(p[1]);
        ::close(in[0]);
        // The write end stays open until stop(), so the child does not see its input end while the
        // test runs.
        stdin_fd = in[1];
        out = p[0];
    }
    ~Child() { stop(); }
    // Can be called twice, as by hand and then by the destructor, because pid and both descriptors
    // are reset. Waiting for the process means it is really gone on return.
    void stop() {
        // Must stay above 0: kill() with -1 would signal every process the user may signal.
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            int status = 0;
            ::waitpid(pid, &status, 0);
            pid = -1;
        }
        if (out >= 0) ::close(out);
        if (stdin_fd >= 0) ::close(stdin_fd);
        out = stdin_fd = -1;
    }
    // The next line, or empty after `ms` milliseconds (the main context is
    // served meanwhile, so a waiting call into this process is answered).
    std::string line(int ms = 5000) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            // One read may bring several lines. The first is returned and the rest stays in the
            // buffer for the next call, which then needs no read.
            auto nl = buffer.find('\n');
            if (nl != std::string::npos) {
                std::string l = buffer.substr(0, nl);
                buffer.erase(0, nl + 1);
                return l;
            }
            if (std::chrono::steady_clock::now() > deadline) return {};
            // Serves what is pending without blocking. The tray item lives in this process, so a
            // watcher that waits for an answer from it would otherwise never print its line.
            while (g_main_context_iteration(nullptr, FALSE)) {
            }
            pollfd pfd{out, POLLIN, 0};
            // A short wait, so that the main context gets its turn about every 10 ms even when the
            // child is silent.
            if (::poll(&pfd, 1, 10) > 0) {
                char buf[1024];
                ssize_t n = ::read(out, buf, sizeof buf);
                // The child closed its output or the read failed: empty at once, without waiting
                // for the deadline.
                if (n <= 0) return {};
                buffer.append(buf, static_cast<std::size_t>(n));
            }
        }
    }
    int stdin_fd = -1;
};

// Runs `f` on a client connection in another thread while this thread serves
// the item; returns what `f` returned.
template <class F>
auto as_client(const std::string& address, F f) {
    // Needs a thread of its own because the client's calls block, while the item they call is
    // served by this thread's main context. Capturing by reference is fine, as as_client() does
    // not return before the task is done.
    auto task = std::async(std::launch::async, [&] {
        GError* error = nullptr;
        // A separate connection to the test's bus, so that calls reach the item from outside as a
        // panel's would. The message bus flag makes it say hello and get a unique name.
        GDBusConnection* c = g_dbus_connection_new_for_address_sync(
            address.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        // The exception is held by the future and thrown again in the test's thread by task.get().
        if (!c) throw std::runtime_error(error->message);
        auto result = f(c);
        g_dbus_connection_close_sync(c, nullptr, nullptr);
        g_object_unref(c);
        return result;
    });
    // The main context is drained between waits of 2 ms until the client is through.
    while (task.wait_for(std::chrono::milliseconds(2)) != std::future_status::ready)
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
    return task.get();
}

// One call; the reply, or null with the error text in `error_text`.
GVariant* call(GDBusConnection* c, const std::string& dest, const char* path, const char* iface,
               const char* method, GVariant* args, std::string* error_text = nullptr) {
    GError* error = nullptr;
    // Any floating reference in `args` is taken over by the call, so callers build it inline and
    // do not free it. The reply belongs to the caller. The 3000 ms limit makes an unserved call an
    // error instead of a hang.
    GVariant* r = g_dbus_connection_call_sync(c, dest.c_str(), path, iface, method, args, nullptr,
                                              G_DBUS_CALL_FLAGS_NONE, 3000, nullptr, &error);
    if (!r) {
        if (error_text) *error_text = error->message;
        g_error_free(error);
    }
    return r;
}

// Reads one property through the standard Get call and takes it out of its "(v)" wrapping. The
// value has a reference of its own, so the reply can be freed before it is returned; null means
// that the call failed.
GVariant* property(GDBusConnection* c, const std::string& dest, const char* path, const char* iface,
                   const char* name) {
    GVariant* r =
        call(c, dest, path, "org.freedesktop.DBus.Properties", "Get", g_variant_new("(ss)", iface, name));
    if (!r) return nullptr;
    GVariant* v = nullptr;
    g_variant_get(r, "(v)", &v);
    g_variant_unref(r);
    return v;
}

// The value in GVariant text form (with type annotations when asked); takes the reference.
std::string text_of(GVariant* v, bool annotate = false) {
    // A failed call becomes a text that no expected value equals, so it shows in the comparison.
    if (!v) return "(null)";
    // Annotations keep types visible: an object path prints as objectpath '/MenuBar' and not as a
    // plain string.
    gchar* printed = g_variant_print(v, annotate);
    std::string s = printed;
    g_free(printed);
    g_variant_unref(v);
    return s;
}

// Gives each test a bus of its own, and leaves it to the test to start a watcher and publish an
// item. The item's callbacks append to the two event vectors, which tests read once as_client()
// has returned and the calls are answered.
class TrayItemTest : public ::testing::Test {
protected:
    void SetUp() override {
        // With --nofork the spawned pid is the daemon itself, so stop() ends the right process.
        // The address goes to descriptor 1, the pipe that line() reads.
        bus_ = std::make_unique<Child>(std::vector<std::string>{"dbus-daemon", "--session", "--nofork",
                                                                "--nopidfile", "--print-address=1"});
        address_ = bus_->line();
        ASSERT_FALSE(address_.empty()) << "dbus-daemon gave no address";
    }
    void TearDown() override {
        // The item goes first, while the bus and the watcher it talks to still run; the bus goes
        // last.
        item_.reset();
        watcher_.reset();
        bus_.reset();
    }
    void start_watcher(bool refuse = false) {
        std::vector<std::string> args = {TOLVA_TRAY_WATCHER};
        if (refuse) args.push_back("--refuse");
        watcher_ =
            std::make_unique<Child>(args, std::vector<std::string>{"DBUS_SESSION_BUS_ADDRESS=" + address_});
        // Waits until the watcher is ready, so that publish() cannot come too early. This also
        // uses up the line, and the next one is about the item.
        ASSERT_EQ(watcher_->line(), R"({"ready":true})");
    }
    TraySpec spec() {
        TraySpec s;
        s.menu = tolva::shell::tray_menu();
        // Both callbacks hold `this`, so an item made from this spec must not outlive the fixture.
        // The id is only a view and is copied into the vector.
        s.on_menu_event = [this](std::string_view id) { menu_events_.emplace_back(id); };
        s.on_icon_event = [this](const TrayIconEvent& e) { icon_events_.push_back(e); };
        return s;
    }
    void publish() {
        auto item = TrayItem::create(spec(), tolva::icons::logo_mark_png());
        ASSERT_TRUE(item) << item.error();
        auto published = (*item)->publish(address_);
        ASSERT_TRUE(published) << published.error();
        // Kept only after publishing worked, so item_ is never an item that the watcher did not
        // take.
        item_ = std::move(*item);
    }

    std::unique_ptr<Child> bus_, watcher_;
    std::string address_;
    std::unique_ptr<TrayItem> item_;
    std::vector<std::string> menu_events_;
    std::vector<TrayIconEvent> icon_events_;
};

}  // namespace

TEST(TrayShortcut, AcceleratorTexts) {
    // Modifiers get their menu names (CmdOrCtrl and Ctrl both become Control), a single letter is
    // lowered and F5 stays as it is. A text without a key, such as "Ctrl+", gives an empty list
    // and not just the modifier.
    const std::vector<std::pair<std::string, std::vector<std::string>>> table = {
        {"CmdOrCtrl+Q", {"Control", "q"}},
        {"Ctrl+Shift+F5", {"Control", "Shift", "F5"}},
        {"Alt+x", {"Alt", "x"}},
        {"", {}},
        {"Ctrl+", {}},
        {"Q", {"q"}},
    };
    for (const auto& [accel, keys] : table) EXPECT_EQ(shortcut_keys(accel), keys) << accel;
}

TEST(TrayImage, DecodesTheLogoAsRgba128AndRefusesOtherBytes) {
    auto image = decode_png(tolva::icons::logo_mark_png());
    ASSERT_TRUE(image) << image.error();
    EXPECT_EQ(gdk_pixbuf_get_width(image->get()), 128);
    EXPECT_EQ(gdk_pixbuf_get_height(image->get()), 128);
    EXPECT_EQ(gdk_pixbuf_get_n_channels(image->get()), 4);
    EXPECT_TRUE(gdk_pixbuf_get_has_alpha(image->get()));
    EXPECT_FALSE(decode_png({}));
    // Starts like a PNG and then breaks off, so it is the decoder that has to refuse it, unlike
    // the empty input above.
    const unsigned char junk[] = {0x89, 'P', 'N', 'G', 1, 2, 3};
    auto bad = decode_png(junk);
    ASSERT_FALSE(bad);
    EXPECT_TRUE(bad.error().starts_with("the tray image cannot be decoded: ")) << bad.error();
}

TEST(TrayImage, MenuWithoutIdsOrWithTwiceTheSameIdCannotBeMade) {
    using enum tolva::shell::TrayEntryKind;
    const tolva::shell::TrayMenuEntry no_id[] = {{item, "", "Nameless", {}}};
    // The separator between the two has no id either, yet the error is about "quit": only items
    // need an id.
    const tolva::shell::TrayMenuEntry twice[] = {
        {item, "quit", "Quit", {}}, {separator, {}, {}, {}}, {item, "quit", "Quit again", {}}};
    TraySpec s;
    s.menu = no_id;
    EXPECT_EQ(TrayItem::create(s, tolva::icons::logo_mark_png()).error(), "a tray menu item has no id");
    s.menu = twice;
    EXPECT_EQ(TrayItem::create(s, tolva::icons::logo_mark_png()).error(), "tray menu id used twice: quit");
}

TEST_F(TrayItemTest, TheWatcherTakesTheItemUnderItsName) {
    start_watcher();
    publish();
    // The first line after the ready line that start_watcher() took.
    const std::string line = watcher_->line();
    EXPECT_NE(line.find("\"registered\":\"" + item_->bus_name() + "\""), std::string::npos) << line;
    EXPECT_TRUE(
        item_->bus_name().starts_with("org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-"));
}

TEST_F(TrayItemTest, ItemPropertiesAndIconPixmap) {
    start_watcher();
    publish();
    const std::string name = item_->bus_name();
    // Printed with annotations, so a property with the right text but the wrong D-Bus type fails
    // too.
    auto props = as_client(address_, [&](GDBusConnection* c) {
        std::vector<std::pair<std::string, std::string>> out;
        for (const char* p :
             {"Category", "Id", "Title", "Status", "ItemIsMenu", "Menu", "ToolTip", "IconName"})
            out.emplace_back(
                p, text_of(property(c, name, "/StatusNotifierItem", "org.kde.StatusNotifierItem", p), true));
        return out;
    });
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"Category", "'ApplicationStatus'"},
        {"Id", "'tolva-iptv'"},
        {"Title", "'Tolva IPTV'"},
        {"Status", "'Active'"},
        {"ItemIsMenu", "false"},
        {"Menu", "objectpath '/MenuBar'"},
        {"ToolTip", "('', @a(iiay) [], 'Tolva IPTV', '')"},
        {"IconName", "''"},
    };
    EXPECT_EQ(props, expected);

    // The 128 px pixmap is the decoded image, pixel for pixel, as ARGB.
    auto pixmap = as_client(address_, [&](GDBusConnection* c) {
        std::vector<std::tuple<int, int, std::vector<unsigned char>>> out;
        GVariant* v = property(c, name, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "IconPixmap");
        GVariantIter it;
        g_variant_iter_init(&it, v);
        gint32 w = 0, h = 0;
        GVariant* bytes = nullptr;
        // Each step hands out a new reference to the byte array. The bytes are copied into `out`
        // before it is dropped, because `data` points into it.
        while (g_variant_iter_next(&it, "(ii@ay)", &w, &h, &bytes)) {
            gsize n = 0;
            auto* data = static_cast<const unsigned char*>(g_variant_get_fixed_array(bytes, &n, 1));
            out.emplace_back(w, h, std::vector<unsigned char>(data, data + n));
            g_variant_unref(bytes);
        }
        g_variant_unref(v);
        return out;
    });
    auto image = decode_png(tolva::icons::logo_mark_png());
    ASSERT_TRUE(image);
    bool found = false;
    for (const auto& [w, h, argb] : pixmap) {
        // Four bytes a pixel with no padding between rows: 128 by 128 must be 65536 bytes.
        EXPECT_EQ(argb.size(), static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4);
        if (w != 128) continue;
        found = true;
        // The decoded image may pad its rows, so its offsets use the stride, while the sent
        // pixmap's use 128 pixels a row.
        const int stride = gdk_pixbuf_get_rowstride(image->get());
        const guchar* px = gdk_pixbuf_read_pixels(image->get());
        // The point 100,30 is off the diagonal, so swapped axes would read another pixel. Its
        // offset in the sent bytes is (30 * 128 + 100) * 4 = 15760.
        for (auto [x, y] : {std::pair{64, 64}, std::pair{0, 0}, std::pair{100, 30}}) {
            const guchar* p = px + y * stride + x * 4;
            const std::size_t o = (static_cast<std::size_t>(y) * 128 + static_cast<std::size_t>(x)) * 4;
            // The pixmap puts alpha first and the decoded image puts it last, hence p[3] before
            // the three colours.
            EXPECT_EQ((std::vector<unsigned char>{argb[o], argb[o + 1], argb[o + 2], argb[o + 3]}),
                      (std::vector<unsigned char>{p[3], p[0], p[1], p[2]}))
                << x << "," << y;
        }
    }
    EXPECT_TRUE(found);
    EXPECT_GE(pixmap.size(), 3u);
}

TEST_F(TrayItemTest, MenuLayoutFollowsTheTable) {
    start_watcher();
    publish();
    const std::string name = item_->bus_name();
    auto texts = as_client(address_, [&](GDBusConnection* c) {
        std::vector<std::string> out;
        std::string err;
        // Gives the reply or the error as text, so that answers and refusals can be compared in
        // one list by position.
        auto get = [&](const char* method, GVariant* args) {
            GVariant* r = call(c, name, "/MenuBar", "com.canonical.dbusmenu", method, args, &err);
            return r ? text_of(r) : "error: " + err;
        };
        // The arguments are the parent id, the depth and the wanted properties. Depth -1 asks for
        // the whole tree and 0 for the entry without its children; an empty list of names asks for
        // all properties.
        out.push_back(get("GetLayout", g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0))));
        out.push_back(get("GetLayout", g_variant_new("(ii@as)", 0, 0, g_variant_new_strv(nullptr, 0))));
        const char* label_only[] = {"label", nullptr};
        out.push_back(get("GetLayout", g_variant_new("(ii^as)", 7, -1, label_only)));
        // The menu has entries 1 to 12, so 13 is the first id past its end.
        out.push_back(get("GetLayout", g_variant_new("(ii@as)", 13, -1, g_variant_new_strv(nullptr, 0))));
        out.push_back(get("GetProperty", g_variant_new("(is)", 12, "label")));
        // Entry 2 is a separator and has no label, which must be an error and not an empty text.
        out.push_back(get("GetProperty", g_variant_new("(is)", 2, "label")));
        // The unknown 99 is left out of the group's reply, where GetLayout refuses an unknown id.
        const gint32 ids[] = {7, 12, 99};
        out.push_back(get(
            "GetGroupProperties",
            g_variant_new("(@ai^as)", g_variant_new_fixed_array(G_VARIANT_TYPE_INT32, ids, 3, sizeof(gint32)),
                          label_only)));
        out.push_back(get("AboutToShow", g_variant_new("(i)", 0)));
        out.push_back(text_of(property(c, name, "/MenuBar", "com.canonical.dbusmenu", "Version")));
        return out;
    });
    ASSERT_EQ(texts.size(), 9u);
    std::string full = "(1, (0, {'children-display': <'submenu'>}, [";
    // A null stands for a separator. Ids are the index plus one: "Guide" at index 6 is entry 7 and
    // "Quit" at index 11 is entry 12, the ids asked for above.
    const char* labels[] = {
        "Show / Hide window", nullptr,    "Live TV", "Movies", "Series", "Search", "Guide", nullptr,
        "Downloads",          "Settings", nullptr,   "Quit"};
    for (int i = 0; i < 12; ++i) {
        if (i) full += ", ";
        const std::string id = std::to_string(i + 1);
        if (!labels[i]) {
            full += "<(" + id + ", {'type': <'separator'>, 'visible': <true>}, @av [])>";
        } else {
            full += "<(" + id + ", {'type': <'standard'>, 'label': <'" + labels[i] +
                    "'>, 'enabled': <true>, 'visible': <true>";
            // Quit alone has a shortcut, in the key names that shortcut_keys() gives.
            if (i == 11) full += ", 'shortcut': <[['Control', 'q']]>";
            full += "}, @av [])>";
        }
    }
    full += "]))";
    EXPECT_EQ(texts[0], full);
    EXPECT_EQ(texts[1], "(1, (0, {'children-display': <'submenu'>}, []))");
    EXPECT_EQ(texts[2], "(1, (7, {'label': <'Guide'>}, []))");
    EXPECT_EQ(texts[3], "error: GDBus.Error:org.freedesktop.DBus.Error.InvalidArgs: no menu item 13");
    EXPECT_EQ(texts[4], "(<'Quit'>,)");
    EXPECT_EQ(texts[5],
              "error: GDBus.Error:org.freedesktop.DBus.Error.InvalidArgs: menu item 2 has no property label");
    EXPECT_EQ(texts[6], "([(7, {'label': <'Guide'>}), (12, {'label': <'Quit'>})],)");
    EXPECT_EQ(texts[7], "(false,)");
    EXPECT_EQ(texts[8], "3");
}

TEST_F(TrayItemTest, ClickedEntriesBecomeMenuEventsWithTheirIds) {
    start_watcher();
    publish();
    const std::string name = item_->bus_name();
    auto errors = as_client(address_, [&](GDBusConnection* c) {
        std::vector<std::string> out;
        // Adds one text per call, empty when the call was accepted, so a position in `errors` is
        // the number of the call.
        auto event = [&](gint32 id, const char* what) {
            std::string err;
            GVariant* r = call(c, name, "/MenuBar", "com.canonical.dbusmenu", "Event",
                               g_variant_new("(isvu)", id, what, g_variant_new_string(""), 0u), &err);
            if (r) g_variant_unref(r);
            out.push_back(r ? "" : err);
        };
        // Entries 2, 8 and 11 are separators: their clicks are accepted without an event, so
        // twelve clicks give nine.
        for (gint32 id = 1; id <= 12; ++id) event(id, "clicked");
        event(7, "hovered");
        event(7, "opened");
        event(0, "clicked");
        event(13, "clicked");
        event(-1, "clicked");
        // One known click, one unknown id and one event that is no click, to show that the unknown
        // one does not stop the others.
        GVariantBuilder group;
        g_variant_builder_init(&group, G_VARIANT_TYPE("a(isvu)"));
        g_variant_builder_add(&group, "(isvu)", 7, "clicked", g_variant_new_int32(0), 0u);
        g_variant_builder_add(&group, "(isvu)", 99, "clicked", g_variant_new_int32(0), 0u);
        g_variant_builder_add(&group, "(isvu)", 12, "hovered", g_variant_new_int32(0), 0u);
        out.push_back(text_of(call(c, name, "/MenuBar", "com.canonical.dbusmenu", "EventGroup",
                                   g_variant_new("(a(isvu))", &group))));
        return out;
    });
    // A separator and the root are not chosen; unknown ids are refused.
    const std::vector<std::string> expected_menu = {
        "show_hide", "nav:/livetv",    "nav:/movies",   "nav:/series", "nav:/search",
        "nav:/epg",  "nav:/downloads", "nav:/settings", "quit",        "nav:/epg"};
    EXPECT_EQ(menu_events_, expected_menu);
    // 12 clicks, 2 other events, 3 refused ids and 1 group. Positions 0 to 13 are thus the
    // accepted calls, 14 to 16 the refused ones and 17 the group's reply.
    ASSERT_EQ(errors.size(), 18u);
    for (int i = 0; i < 14; ++i) EXPECT_EQ(errors[static_cast<std::size_t>(i)], "") << i;
    EXPECT_EQ(errors[14], "GDBus.Error:org.freedesktop.DBus.Error.InvalidArgs: no menu item 0");
    EXPECT_EQ(errors[15], "GDBus.Error:org.freedesktop.DBus.Error.InvalidArgs: no menu item 13");
    EXPECT_EQ(errors[16], "GDBus.Error:org.freedesktop.DBus.Error.InvalidArgs: no menu item -1");
    // The group's reply lists just the ids it did not know. Its click on entry 7 still counted and
    // is the tenth menu event, the second "nav:/epg".
    EXPECT_EQ(errors[17], "([99],)");
}

TEST_F(TrayItemTest, ActivateIsALeftClickAndTheOtherButtonsAreTheirs) {
    start_watcher();
    publish();
    const std::string name = item_->bus_name();
    as_client(address_, [&](GDBusConnection* c) {
        for (const char* m : {"Activate", "SecondaryActivate", "ContextMenu"})
            g_variant_unref(call(c, name, "/StatusNotifierItem", "org.kde.StatusNotifierItem", m,
                                 g_variant_new("(ii)", 10, 20)));
        g_variant_unref(call(c, name, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "Scroll",
                             g_variant_new("(is)", 1, "vertical")));
        // as_client() stores what the function returns, so it has to return something.
        return 0;
    });
    using E = TrayIconEvent;
    // Four calls but three events: Scroll is answered and reported to nobody.
    ASSERT_EQ(icon_events_.size(), 3u);
    // In the order of the calls above: Activate is left, SecondaryActivate middle and ContextMenu
    // right.
    const E::Button buttons[] = {E::Button::left, E::Button::middle, E::Button::right};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(icon_events_[i].kind, E::Kind::click);
        EXPECT_EQ(icon_events_[i].button, buttons[i]);
        EXPECT_EQ(icon_events_[i].state, E::ButtonState::up);
    }
    EXPECT_TRUE(menu_events_.empty());
}

TEST_F(TrayItemTest, WithoutAWatcherOrWithARefusingOneThereIsNoTray) {
    // Made by hand, as the publish() helper would fail the test on the error wanted here. No
    // watcher has been started on this bus yet.
    auto item = TrayItem::create(spec(), tolva::icons::logo_mark_png());
    ASSERT_TRUE(item);
    auto r = (*item)->publish(address_);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("no StatusNotifierWatcher took the item: ")) << r.error();
    EXPECT_NE(r.error().find("org.kde.StatusNotifierWatcher"), std::string::npos) << r.error();

    start_watcher(true);
    item = TrayItem::create(spec(), tolva::icons::logo_mark_png());
    r = (*item)->publish(address_);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("this watcher takes no items"), std::string::npos) << r.error();
    // The watcher's own line proves that the request reached it, so the error is its refusal and
    // not a missing watcher.
    EXPECT_NE(watcher_->line().find("\"refused\""), std::string::npos);

    item = TrayItem::create(spec(), tolva::icons::logo_mark_png());
    // No socket exists at this path, so publishing already fails at the connection, before a
    // watcher matters.
    r = (*item)->publish("unix:path=/nonexistent/tolva-no-bus");
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("no session bus: ")) << r.error();
}

TEST_F(TrayItemTest, ANewWatcherGetsTheItemAgainAndClosingReleasesTheName) {
    start_watcher();
    publish();
    // Makes sure the first watcher had the item before it is taken away.
    EXPECT_NE(watcher_->line().find("registered"), std::string::npos);
    watcher_.reset();  // the panel went away
    start_watcher();
    // There was no second publish(): the item itself has to notice the new watcher, which it can
    // do while line() serves the main context.
    const std::string again = watcher_->line();
    EXPECT_NE(again.find("\"registered\":\"" + item_->bus_name() + "\""), std::string::npos) << again;

    const std::string name = item_->bus_name();
    item_->close();
    // Asks the bus itself who owns the name, since the closed item can no longer answer.
    auto owned = as_client(address_, [&](GDBusConnection* c) {
        return text_of(call(c, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                            "NameHasOwner", g_variant_new("(s)", name.c_str())));
    });
    EXPECT_EQ(owned, "(false,)");
}
