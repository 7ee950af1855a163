/*
 * Gives pages control of their GTK windows, the clipboard, the default URI handlers and the file
 * and message dialogs, and remembers window placement between runs. Attaching a window restores
 * its saved placement and then follows its events; the placement goes back to the state file when
 * the window is destroyed or a save is asked for. The shared list of tracked windows must be
 * registered before the first window is attached, or that window is not followed. Window commands
 * resolve their target first and answer at once, while dialogs keep the page's resolver until the
 * user responds.
 */
#include "host/plugins/desktop_plugins.hpp"

#include "host/gtk/gtk_host.hpp"
#include "host/gtk/host_window.hpp"
#include "host/plugins/common/atomic_file.hpp"
#include "host/plugins/common/host_plugins.hpp"
#include "host/plugins/common/plugin_command.hpp"
#include "manifest/scopes.hpp"
#include "shell/chosen_programs.hpp"
#include "shell/logging.hpp"
#include "shell/store_paths.hpp"

#include <gtk/gtk.h>

#include <map>
#include <mutex>

namespace tolva::host::plugins {

namespace fs = std::filesystem;

namespace {

auto log() {
    return shell::logger("app_lib::window");
}

// The placement of one window as the window-state file keeps it.
struct Placement {
    int width = 0, height = 0, x = 0, y = 0;
    bool maximized = false, fullscreen = false, decorated = true;
    bool have_size = false, have_position = false;
};

struct TrackedWindow {
    // The application and window pointers are borrowed; the record itself is freed together with
    // its GtkWindow.
    shell::App* app;
    GtkWindow* window;
    std::string label;
    Placement normal;  // the last geometry while neither maximized nor fullscreen
    // What the last resize event reported. The -1 sizes match no real window, so the first
    // configure is announced.
    int last_width = -1, last_height = -1;
    bool last_maximized = false, last_fullscreen = false;
};

struct DesktopState {
    std::mutex mutex;
    // A pointer stays valid while it is listed, because the destroy handler removes it before
    // GObject frees the window's data.
    std::map<std::string, TrackedWindow*, std::less<>> windows;  // owned by their GtkWindow's data
};

// Null until add_desktop_plugins has run, so callers check it and do nothing in that case.
std::shared_ptr<DesktopState> desktop_state(shell::App& app) {
    return app.states().try_get<DesktopState>();
}

// A widget that is not realized has no GdkWindow yet, and then every flag reads as false.
bool window_flag(GtkWindow* w, GdkWindowState flag) {
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w));
    return gdk && (gdk_window_get_state(gdk) & flag);
}

std::expected<fs::path, std::string> state_file() {
    auto dir = shell::app_data_dir();
    if (!dir) return std::unexpected(dir.error());
    return *dir / kWindowStateFile;
}

// A missing folder, an unreadable file, bad JSON and a non-object all give an empty object.
// Callers rely on getting an object, since value() throws on other JSON types.
json read_state_doc() {
    auto f = state_file();
    if (!f) return json::object();
    auto text = read_whole_file(*f);
    if (!text) return json::object();
    json doc = json::parse(*text, nullptr, false);
    return doc.is_object() ? doc : json::object();
}

// Combines the remembered normal geometry with the flags as they are now, so a maximized window is
// saved with the size it had before.
Placement current_placement(GtkWindow* w, const TrackedWindow& t) {
    Placement p = t.normal;
    p.maximized = gtk_window_is_maximized(w);
    p.fullscreen = window_flag(w, GDK_WINDOW_STATE_FULLSCREEN);
    p.decorated = gtk_window_get_decorated(w);
    // Covers a window that has had no configure event in its normal state. If it is maximized or
    // fullscreen the size stays unknown, and placement_json then leaves the stored one alone.
    if (!p.have_size && !p.maximized && !p.fullscreen) {
        gtk_window_get_size(w, &p.width, &p.height);
        gtk_window_get_position(w, &p.x, &p.y);
        p.have_size = p.have_position = true;
    }
    return p;
}

// Writes only the selected fields over the old entry and keeps the rest. With just the maximized
// flag, a stored width of 1200 survives. Size and position also need to be known, so placeholder
// zeros are not saved.
json placement_json(const Placement& p, std::uint32_t flags, json old) {
    if (!old.is_object()) old = json::object();
    if ((flags & kStateSize) && p.have_size) {
        old["width"] = p.width;
        old["height"] = p.height;
    }
    if ((flags & kStatePosition) && p.have_position) {
        old["x"] = p.x;
        old["y"] = p.y;
    }
    if (flags & kStateMaximized) old["maximized"] = p.maximized;
    if (flags & kStateDecorations) old["decorated"] = p.decorated;
    if (flags & kStateFullscreen) old["fullscreen"] = p.fullscreen;
    return old;
}

// Whether a rectangle lies at least partly on one of the monitors.
bool on_a_monitor(GtkWindow* w, int x, int y, int width, int height) {
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(w));
    for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
        GdkRectangle r;
        gdk_monitor_get_geometry(gdk_display_get_monitor(display, i), &r);
        // Strict comparisons, so touching edges do not count. On a 1920x1080 monitor at 0,0 a
        // window 800 wide passes at x = 1900 (1900 < 1920 and 2700 > 0) but fails at x = 1920,
        // given rows that overlap.
        if (x < r.x + r.width && x + width > r.x && y < r.y + r.height && y + height > r.y) return true;
    }
    return false;
}

// Applies the chosen fields of a saved entry and skips those that are missing or of the wrong
// type, so a damaged or partial entry restores what it can. A null entry, as for a label never
// saved, does nothing.
void apply_placement(GtkWindow* w, const json& e, std::uint32_t flags) {
    if (!e.is_object()) return;
    auto num = [&](const char* k) -> std::optional<int> {
        auto it = e.find(k);
        if (it == e.end() || !it->is_number_integer()) return std::nullopt;
        return it->get<int>();
    };
    auto flag = [&](const char* k) -> std::optional<bool> {
        auto it = e.find(k);
        if (it == e.end() || !it->is_boolean()) return std::nullopt;
        return it->get<bool>();
    };
    auto width = num("width"), height = num("height");
    // Both sides must be present and between 1 and 99999; otherwise the window keeps its current
    // size. GTK requires positive sizes here.
    if ((flags & kStateSize) && width && height && *width > 0 && *height > 0 && *width < 100000 &&
        *height < 100000)
        gtk_window_resize(w, *width, *height);
    auto x = num("x"), y = num("y");
    // Moves the window only when it would be at least partly visible, so a position saved on a
    // monitor that is now gone does not put it out of reach.
    if ((flags & kStatePosition) && x && y) {
        int cw = 0, ch = 0;
        gtk_window_get_size(w, &cw, &ch);
        if (on_a_monitor(w, *x, *y, cw, ch)) gtk_window_move(w, *x, *y);
    }
    if (flags & kStateDecorations)
        if (auto d = flag("decorated")) gtk_window_set_decorated(w, *d);
    // Maximized and fullscreen are only ever switched on here. A saved false leaves a window that
    // is maximized now as it is, unlike decorations, which are set either way. Both come after
    // size and position, which describe the normal window.
    if (flags & kStateMaximized)
        if (auto m = flag("maximized"); m && *m) gtk_window_maximize(w);
    if (flags & kStateFullscreen)
        if (auto f = flag("fullscreen"); f && *f) gtk_window_fullscreen(w);
}

// Records the normal geometry and tells pages about changes. It also serves on_window_state, which
// passes a null event, so the event argument must stay unused.
gboolean on_configure(GtkWidget* widget, GdkEventConfigure*, gpointer data) {
    auto* t = static_cast<TrackedWindow*>(data);
    GtkWindow* w = GTK_WINDOW(widget);
    const bool maximized = gtk_window_is_maximized(w);
    const bool fullscreen = window_flag(w, GDK_WINDOW_STATE_FULLSCREEN);
    int width = 0, height = 0;
    gtk_window_get_size(w, &width, &height);
    // Geometry is remembered only in the normal state. If a 1200x800 window is maximized to
    // 1920x1080, the record keeps 1200x800 while the event below reports 1920x1080.
    if (!maximized && !fullscreen) {
        t->normal.width = width;
        t->normal.height = height;
        t->normal.have_size = true;
        gtk_window_get_position(w, &t->normal.x, &t->normal.y);
        t->normal.have_position = true;
    }
    // Moving a window also triggers configure events; comparing size and flags keeps a plain move
    // from sending a resize event to pages.
    if (width != t->last_width || height != t->last_height || maximized != t->last_maximized ||
        fullscreen != t->last_fullscreen) {
        t->last_width = width;
        t->last_height = height;
        t->last_maximized = maximized;
        t->last_fullscreen = fullscreen;
        t->app->emit("xt:window-resized", json{{"label", t->label},
                                               {"width", width},
                                               {"height", height},
                                               {"maximized", maximized},
                                               {"fullscreen", fullscreen}});
    }
    // FALSE lets the other handlers, including GTK's own, process the event too.
    return FALSE;
}

// Reuses the configure logic so that a change of state is announced even when the size stays the
// same.
gboolean on_window_state(GtkWidget* widget, GdkEventWindowState*, gpointer data) {
    return on_configure(widget, nullptr, data);
}

// Uses the "label" argument, or the calling window when it is absent. On null, `error` holds the
// reason: a bad argument or an unknown window.
gtk::HostWindow* target_window(gtk::GtkHost& host, const PluginArgs& a, const shell::Invoke& i,
                               std::string& error) {
    auto label = a.opt("label", shell::read_text);
    if (!label) {
        error = label.error();
        return nullptr;
    }
    const std::string name = label->value_or(i.window);
    gtk::HostWindow* w = host.window(name);
    if (!w) error = "window not found: " + name;
    return w;
}

// The match is exact and case-sensitive, so "north" finds nothing. The caller's error text repeats
// these eight names and has to change with them.
std::optional<GdkWindowEdge> edge_of(std::string_view d) {
    static const std::pair<std::string_view, GdkWindowEdge> edges[] = {
        {"North", GDK_WINDOW_EDGE_NORTH},
        {"South", GDK_WINDOW_EDGE_SOUTH},
        {"East", GDK_WINDOW_EDGE_EAST},
        {"West", GDK_WINDOW_EDGE_WEST},
        {"NorthEast", GDK_WINDOW_EDGE_NORTH_EAST},
        {"NorthWest", GDK_WINDOW_EDGE_NORTH_WEST},
        {"SouthEast", GDK_WINDOW_EDGE_SOUTH_EAST},
        {"SouthWest", GDK_WINDOW_EDGE_SOUTH_WEST}};
    for (auto& [name, edge] : edges)
        if (name == d) return edge;
    return std::nullopt;
}

// The pointer's position on the screen, for drags the page starts.
void pointer_position(GtkWindow* w, int& x, int& y) {
    GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(GTK_WIDGET(w)));
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    // Set first, so a display without a seat or pointer gives 0,0 rather than leaving the caller's
    // values.
    x = y = 0;
    if (pointer) gdk_device_get_position(pointer, nullptr, &x, &y);
}

// Returns the bare reason; each caller puts its own "failed to ..." text in front.
std::expected<void, std::string> launch_uri(const std::string& uri) {
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) {
        std::string text = error ? error->message : "no handler";
        if (error) g_error_free(error);
        return std::unexpected(text);
    }
    return {};
}

// ---- file dialogs ----------------------------------------------------------------

struct DialogJob {
    // A copy of the call's resolver, because the answer comes from the dialog's response, after
    // the command body has returned.
    std::function<void(CommandResult)> resolve;
    bool multiple = false;
    bool save = false;
    bool directory = false;
};

// Entries that are not objects, and extensions that are not strings, are skipped without an error.
// A filter without a name is shown as "Files".
void add_filters(GtkFileChooser* chooser, const json& filters) {
    if (!filters.is_array()) return;
    for (const auto& f : filters) {
        if (!f.is_object()) continue;
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, f.value("name", std::string("Files")).c_str());
        if (auto ext = f.find("extensions"); ext != f.end() && ext->is_array())
            for (const auto& e : *ext)
                if (e.is_string()) {
                    std::string pattern = "*." + e.get<std::string>();
                    // "m3u" becomes "*.m3u", but "*" stays "*", since "*.*" would hide names
                    // without a dot.
                    if (e.get<std::string>() == "*") pattern = "*";
                    gtk_file_filter_add_pattern(filter, pattern.c_str());
                }
        // The chooser takes ownership of the new filter, so it is not released here.
        gtk_file_chooser_add_filter(chooser, filter);
    }
}

// Answers the page with null when the user cancels or closes the dialog, a string for a single
// pick, and an array when several were allowed, even if just one was chosen.
void on_dialog_response(GtkDialog* dialog, gint response, gpointer data) {
    // Takes back the job released in run_file_dialog, so it is freed on return. The dialog is
    // destroyed below, so this handler gets the job once.
    std::unique_ptr<DialogJob> job(static_cast<DialogJob*>(data));
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    json out = nullptr;
    if (response == GTK_RESPONSE_ACCEPT) {
        if (job->multiple) {
            out = json::array();
            GSList* files = gtk_file_chooser_get_filenames(chooser);
            for (GSList* l = files; l; l = l->next) {
                // The path is copied into the JSON before GLib's string is freed; the list cells
                // are freed separately after the loop.
                out.push_back(static_cast<char*>(l->data));
                g_free(l->data);
            }
            g_slist_free(files);
        } else if (char* f = gtk_file_chooser_get_filename(chooser)) {
            out = f;
            g_free(f);
        }
        // A program the user opens here may be started later as a player or
        // media tool; the pick is remembered natively, not on the page's word.
        if (!job->save && !job->directory) {
            if (out.is_string()) shell::record_chosen_program(out.get<std::string>());
            if (out.is_array())
                for (const auto& p : out) shell::record_chosen_program(p.get<std::string>());
        }
    }
    // The paths are already copied out, so the dialog can go before the page gets its answer.
    gtk_widget_destroy(GTK_WIDGET(dialog));
    job->resolve(out);
}

fs::path default_save_folder() {
    std::error_code ec;
    // The documents folder may be unset or missing on disk; either case falls through to home.
    if (const char* docs = g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS); docs && fs::is_directory(docs, ec))
        return docs;
    return g_get_home_dir();
}

// Builds the dialog, shows it and returns without waiting; on_dialog_response sends the answer.
// Only bad options are answered from here. "directory" and "multiple" have no effect on a save
// dialog.
void run_file_dialog(gtk::GtkHost& host, const shell::Invoke& i, const PluginArgs& a, bool save) {
    auto options = a.options("options");
    if (!options) return i.resolve(std::unexpected(options.error()));
    // Unlike most command arguments, options of the wrong type are treated as absent here rather
    // than refused.
    auto text = [&](const char* key) {
        auto it = options->find(key);
        return it != options->end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    auto flag = [&](const char* key) {
        auto it = options->find(key);
        return it != options->end() && it->is_boolean() && it->get<bool>();
    };
    const bool directory = !save && flag("directory");
    gtk::HostWindow* parent = host.window(i.window);
    std::string title = text("title");
    if (title.empty()) title = save ? "Save" : directory ? "Select Folder" : "Open";
    GtkWidget* dialog = gtk_file_chooser_dialog_new(title.c_str(), parent ? parent->gtk_window() : nullptr,
                                                    save        ? GTK_FILE_CHOOSER_ACTION_SAVE
                                                    : directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                                : GTK_FILE_CHOOSER_ACTION_OPEN,
                                                    "_Cancel", GTK_RESPONSE_CANCEL, save ? "_Save" : "_Open",
                                                    GTK_RESPONSE_ACCEPT, nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
    auto job = std::make_unique<DialogJob>();
    job->resolve = i.resolve;
    job->save = save;
    job->directory = directory;
    job->multiple = !save && flag("multiple");
    gtk_file_chooser_set_select_multiple(chooser, job->multiple);
    // GTK asks before an existing file is picked for saving, so the page receives a path the user
    // has confirmed.
    if (save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    // A save dialog would otherwise open in the program's working folder,
    // where pages may not write: without a folder of its own it opens in the
    // user's documents folder, else in home.
    if (save) gtk_file_chooser_set_current_folder(chooser, default_save_folder().c_str());
    // Runs after the default folder is set, so a usable path from the page replaces it.
    if (std::string def = text("defaultPath"); !def.empty()) {
        fs::path p(def);
        std::error_code ec;
        // An existing absolute folder is simply opened. Otherwise a save dialog splits the path:
        // "/home/u/Docs/a.m3u" opens /home/u/Docs, if that exists, with "a.m3u" as the name, while
        // a bare "a.m3u" sets only the name. An open dialog preselects an absolute file and
        // ignores a relative path.
        if (p.is_absolute() && fs::is_directory(p, ec)) {
            gtk_file_chooser_set_current_folder(chooser, p.c_str());
        } else if (save) {
            if (p.is_absolute() && fs::is_directory(p.parent_path(), ec))
                gtk_file_chooser_set_current_folder(chooser, p.parent_path().c_str());
            gtk_file_chooser_set_current_name(chooser, p.filename().c_str());
        } else if (p.is_absolute()) {
            gtk_file_chooser_set_filename(chooser, p.c_str());
        }
    }
    add_filters(chooser, options->value("filters", json()));
    // release() hands the job to the signal handler, which frees it, so it must not be used past
    // this line.
    g_signal_connect(dialog, "response", G_CALLBACK(on_dialog_response), job.release());
    gtk_widget_show(dialog);
}

}  // namespace

namespace {

// Passes the old entry along so unselected fields survive, and masks the flags so only kinds meant
// for the file are written. The document must be an object.
void save_one(json& doc, const TrackedWindow& t, std::uint32_t flags) {
    doc[t.label] =
        placement_json(current_placement(t.window, t), flags & kSavedStateFlags, doc.value(t.label, json()));
}

// Saving is best effort: without a data folder it does nothing, and a failed write is logged but
// not reported to the caller. The file is readable and writable by its owner only.
void write_state_doc(const json& doc) {
    auto file = state_file();
    if (!file) return;
    if (auto r = write_file_atomic(*file, doc.dump(2), 0600); !r)
        log()->warn("[window] window state not saved: {}", r.error());
}

}  // namespace

// Starts tracking a window and restores its saved placement. Without the shared state it returns
// before allocating anything, and the window is neither restored nor saved.
void attach_window(shell::App& app, gtk::HostWindow& window) {
    auto state = desktop_state(app);
    if (!state) return;
    GtkWindow* w = window.gtk_window();
    auto* t = new TrackedWindow{&app, w, window.label(), {}, -1, -1, false, false};
    // Ties the record's lifetime to the window. GObject frees this data at finalization, after the
    // destroy handlers have run, so they can still use it.
    g_object_set_data_full(G_OBJECT(w), "tolva-window-state", t,
                           [](gpointer p) { delete static_cast<TrackedWindow*>(p); });
    {
        std::lock_guard lock(state->mutex);
        state->windows[t->label] = t;
    }
    // A window that goes (closed, or torn down at exit) leaves its placement behind.
    g_signal_connect(w, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                         auto* t = static_cast<TrackedWindow*>(data);
                         auto s = desktop_state(*t->app);
                         if (!s) return;
                         // The document is read again at this moment, so entries written for other
                         // windows since the start are kept.
                         json doc = read_state_doc();
                         save_one(doc, *t, kSavedStateFlags);
                         write_state_doc(doc);
                         // Taken only for the removal, after the file work, so the list is not
                         // locked during disk access.
                         std::lock_guard lock(s->mutex);
                         s->windows.erase(t->label);
                     }),
                     t);
    // Restored before the two handlers below are connected, so they see the window only once its
    // placement has been asked for.
    apply_placement(w, read_state_doc().value(t->label, json()), kSavedStateFlags);
    g_signal_connect(w, "configure-event", G_CALLBACK(on_configure), t);
    g_signal_connect(w, "window-state-event", G_CALLBACK(on_window_state), t);
}

// Updates the entries of all tracked windows in one write. Entries of windows that are not open
// now stay in the file as they were.
void save_window_states(shell::App& app, std::uint32_t flags) {
    auto state = desktop_state(app);
    if (!state) return;
    json doc = read_state_doc();
    {
        std::lock_guard lock(state->mutex);
        // Nothing is tracked, so the file is left untouched.
        if (state->windows.empty()) return;
        for (auto& [label, t] : state->windows) save_one(doc, *t, flags);
    }
    write_state_doc(doc);
}

// ---- registration ------------------------------------------------------------------

namespace {

// What the desktop plugins register their table with.
struct DesktopContext {
    // Both are references copied into each command's handler, so the application and the host must
    // outlive the registered commands.
    shell::App& app;
    gtk::GtkHost& host;
};
using Call = PluginCall<DesktopContext>;

// A window command: the window of the `label` argument (the calling window by
// default) first, then the body on it.
template <CommandResult (*Body)(const Call&, gtk::HostWindow&)>
CommandResult on_window(const Call& c) {
    std::string error;
    gtk::HostWindow* w = target_window(c.host, c.args, c.invoke, error);
    if (!w) return std::unexpected(error);
    return Body(c, *w);
}

CommandResult window_minimize(const Call&, gtk::HostWindow& hw) {
    gtk_window_iconify(hw.gtk_window());
    return json(nullptr);
}

CommandResult window_toggle_maximize(const Call&, gtk::HostWindow& hw) {
    GtkWindow* w = hw.gtk_window();
    if (gtk_window_is_maximized(w))
        gtk_window_unmaximize(w);
    else
        gtk_window_maximize(w);
    return json(nullptr);
}

CommandResult window_close(const Call&, gtk::HostWindow& hw) {
    hw.request_close();
    return json(nullptr);
}

CommandResult window_start_dragging(const Call&, gtk::HostWindow& hw) {
    GtkWindow* w = hw.gtk_window();
    int x = 0, y = 0;
    pointer_position(w, x, y);
    // GTK wants the button and the pointer position of the press that began the drag. The page saw
    // that press, not this code, so button 1 is assumed and the position is read now.
    gtk_window_begin_move_drag(w, 1, x, y, GDK_CURRENT_TIME);
    return json(nullptr);
}

// The direction is checked before the pointer is read, so an unknown name is refused without
// starting a drag.
CommandResult window_start_resize_dragging(const Call& c, gtk::HostWindow& hw) {
    GtkWindow* w = hw.gtk_window();
    auto d = c.args.req("direction", shell::read_text);
    if (!d) return std::unexpected(d.error());
    auto edge = edge_of(*d);
    if (!edge)
        return std::unexpected(c.args.invalid(
            "direction", shell::unknown_variant(*d, {"North", "South", "East", "West", "NorthEast", "NorthWest",
                                                     "SouthEast", "SouthWest"})));
    int x = 0, y = 0;
    pointer_position(w, x, y);
    gtk_window_begin_resize_drag(w, *edge, 1, x, y, GDK_CURRENT_TIME);
    return json(nullptr);
}

CommandResult window_is_maximized(const Call&, gtk::HostWindow& hw) {
    return json(static_cast<bool>(gtk_window_is_maximized(hw.gtk_window())));
}

CommandResult window_is_fullscreen(const Call&, gtk::HostWindow& hw) {
    return json(window_flag(hw.gtk_window(), GDK_WINDOW_STATE_FULLSCREEN));
}

CommandResult window_set_fullscreen(const Call& c, gtk::HostWindow& hw) {
    auto v = c.args.req("value", shell::read_bool);
    if (!v) return std::unexpected(v.error());
    if (*v)
        gtk_window_fullscreen(hw.gtk_window());
    else
        gtk_window_unfullscreen(hw.gtk_window());
    return json(nullptr);
}

// Turns a window operation's result into a command answer: null on success, the error text
// otherwise.
CommandResult window_result(shell::WindowResult r) {
    if (!r) return std::unexpected(r.error());
    return json(nullptr);
}

CommandResult window_unminimize(const Call&, gtk::HostWindow& hw) { return window_result(hw.unminimize()); }

CommandResult window_show(const Call&, gtk::HostWindow& hw) { return window_result(hw.show()); }

CommandResult window_set_focus(const Call&, gtk::HostWindow& hw) { return window_result(hw.set_focus()); }

// An absent argument selects every saved kind. The mask drops unknown bits, so a page cannot
// select anything beyond the saved kinds, and 0 selects nothing.
std::expected<std::uint32_t, std::string> read_flags(const PluginArgs& a) {
    auto f = a.opt("flags", shell::read_u32);
    if (!f) return std::unexpected(f.error());
    return f->value_or(kSavedStateFlags) & kSavedStateFlags;
}

CommandResult window_state_filename(const Call&) { return json(std::string(kWindowStateFile)); }

CommandResult window_state_save(const Call& c) {
    auto flags = read_flags(c.args);
    if (!flags) return std::unexpected(flags.error());
    // Saves all tracked windows, not just the caller's. It answers null even if the write fails,
    // since that is only logged.
    save_window_states(c.app, *flags);
    return json(nullptr);
}

CommandResult window_state_restore(const Call& c) {
    auto flags = read_flags(c.args);
    if (!flags) return std::unexpected(flags.error());
    std::string error;
    gtk::HostWindow* w = target_window(c.host, c.args, c.invoke, error);
    if (!w) return std::unexpected(error);
    // Reads the file again rather than any value in memory, so the window returns to what was last
    // saved. A label without an entry changes nothing and still succeeds.
    apply_placement(w->gtk_window(), read_state_doc().value(w->label(), json()), *flags);
    return json(nullptr);
}

CommandResult clipboard_write_text(const Call& c) {
    auto text = c.args.req("text", shell::read_text);
    if (!text) return std::unexpected(text.error());
    GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    // The length is passed explicitly, so GTK does not search for a terminator.
    gtk_clipboard_set_text(clipboard, text->data(), static_cast<gint>(text->size()));
    // Asks for the text to be kept by a clipboard manager, where one runs, so it can outlast the
    // program.
    gtk_clipboard_store(clipboard);
    return json(nullptr);
}

// The address must pass the manifest's scope and then the scheme test. What is launched is the
// serialized form of the checked address, not the page's own text, so the handler gets exactly
// what was tested.
CommandResult opener_open_url(const Call& c) {
    auto url = c.args.req("url", shell::read_text);
    if (!url) return std::unexpected(url.error());
    auto checked = manifest::check_open_url(*url);
    if (!checked) return std::unexpected(checked.error());
    // Only web addresses reach the desktop's handler, whatever else a scope lists.
    if (checked->scheme() != "http" && checked->scheme() != "https")
        return std::unexpected("Not allowed to open url " + *url);
    if (auto r = launch_uri(checked->serialize()); !r) return std::unexpected("failed to open url: " + r.error());
    return json(nullptr);
}

CommandResult opener_open_path(const Call& c) {
    auto path = c.args.req("path", shell::read_text);
    if (!path) return std::unexpected(path.error());
    auto checked = manifest::check_open_path(scope_variables(), *path);
    if (!checked) return std::unexpected(checked.error());
    // Checked here so a missing file gives a clear text instead of whatever the launcher reports.
    if (!fs::exists(*checked)) return std::unexpected("failed to open path: " + *path + " does not exist");
    GFile* f = g_file_new_for_path(checked->c_str());
    char* uri = g_file_get_uri(f);
    auto r = launch_uri(uri);
    g_free(uri);
    g_object_unref(f);
    if (!r) return std::unexpected("failed to open path: " + r.error());
    return json(nullptr);
}

// Takes a "paths" list or, when that is null, a single "path". It tries the file manager's D-Bus
// interface first and falls back to opening a folder.
CommandResult opener_reveal_item_in_dir(const Call& c) {
    const auto& a = c.args;
    std::vector<std::string> paths;
    if (!a.value("paths").is_null()) {
        auto list = a.req("paths", shell::read_text_list);
        if (!list) return std::unexpected(list.error());
        paths = *list;
    } else {
        auto one = a.req("path", shell::read_text);
        if (!one) return std::unexpected(one.error());
        paths.push_back(*one);
    }
    if (paths.empty()) return std::unexpected(a.invalid("paths", "at least one path is needed"));
    std::vector<fs::path> checked;
    // All paths are checked before anything is shown, so one refused path fails the whole call.
    for (const auto& p : paths) {
        auto checked_path = manifest::check_reveal_path(scope_variables(), p);
        if (!checked_path) return std::unexpected(checked_path.error());
        checked.push_back(*checked_path);
    }
    // The file manager's own interface shows the items selected; without
    // one, the folder that holds the first item opens.
    GVariantBuilder uris;
    // The interface takes URIs, so each checked path is converted first; the builder copies the
    // string, which can then be freed.
    g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
    for (const auto& item : checked) {
        GFile* f = g_file_new_for_path(item.c_str());
        char* uri = g_file_get_uri(f);
        g_variant_builder_add(&uris, "s", uri);
        g_free(uri);
        g_object_unref(f);
    }
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    bool shown = false;
    if (bus) {
        // g_variant_new consumes the builder here. The error is not collected, because any
        // failure, including no answer within 3000 ms, just leads to the fallback.
        GVariant* r = g_dbus_connection_call_sync(bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                                  "org.freedesktop.FileManager1", "ShowItems",
                                                  g_variant_new("(ass)", &uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE,
                                                  3000, nullptr, nullptr);
        if (r) {
            shown = true;
            g_variant_unref(r);
        }
        g_object_unref(bus);
    } else {
        // Without a bus no variant takes over the builder, so it has to be cleared by hand.
        g_variant_builder_clear(&uris);
        g_error_free(error);
    }
    if (shown) return json(nullptr);
    // Only the first item counts here: a folder is opened itself, a file such as /media/a.mkv
    // opens /media.
    const fs::path folder = fs::is_directory(checked[0]) ? checked[0] : checked[0].parent_path();
    GFile* f = g_file_new_for_path(folder.c_str());
    char* uri = g_file_get_uri(f);
    auto r = launch_uri(uri);
    g_free(uri);
    g_object_unref(f);
    if (!r) return std::unexpected("failed to reveal item: " + r.error());
    return json(nullptr);
}

void dialog_open(const Call& c) { run_file_dialog(c.host, c.invoke, c.args, false); }

void dialog_save(const Call& c) { run_file_dialog(c.host, c.invoke, c.args, true); }

// Shows a message with an OK button and answers null whatever way it is closed. Argument errors
// are resolved before any dialog exists.
void dialog_message(const Call& c) {
    const auto& i = c.invoke;
    auto message = c.args.req("message", shell::read_text);
    if (!message) return i.resolve(std::unexpected(message.error()));
    auto title = c.args.opt("title", shell::read_text);
    if (!title) return i.resolve(std::unexpected(title.error()));
    auto kind = c.args.opt("kind", shell::read_text);
    if (!kind) return i.resolve(std::unexpected(kind.error()));
    const std::string k = kind->value_or("info");
    // Any other kind, including a misspelt one, is shown as information rather than refused.
    GtkMessageType type = k == "error" ? GTK_MESSAGE_ERROR : k == "warning" ? GTK_MESSAGE_WARNING : GTK_MESSAGE_INFO;
    gtk::HostWindow* parent = c.host.window(i.window);
    // The text goes through "%s" so that percent signs in it are shown and not read as format
    // directives.
    GtkWidget* d = gtk_message_dialog_new(parent ? parent->gtk_window() : nullptr, GTK_DIALOG_MODAL, type,
                                          GTK_BUTTONS_OK, "%s", message->c_str());
    if (*title) gtk_window_set_title(GTK_WINDOW(d), (*title)->c_str());
    // A heap copy, since the response arrives after this function has returned; the handler's
    // unique_ptr frees it.
    auto* resolve = new std::function<void(CommandResult)>(i.resolve);
    g_signal_connect(d, "response", G_CALLBACK(+[](GtkDialog* dialog, gint, gpointer data) {
                         std::unique_ptr<std::function<void(CommandResult)>> r(
                             static_cast<std::function<void(CommandResult)>*>(data));
                         gtk_widget_destroy(GTK_WIDGET(dialog));
                         (*r)(json(nullptr));
                     }),
                     resolve);
    gtk_widget_show(d);
}

// GTK calls belong on the main thread, so no row uses the blocking pool. The dialog rows use the
// constructor without an answer, because the user's response comes later.
constexpr CommandRow<DesktopContext> kDesktopCommands[] = {
    {"plugin:window|minimize", Runs::main_thread, on_window<window_minimize>},
    {"plugin:window|toggle_maximize", Runs::main_thread, on_window<window_toggle_maximize>},
    {"plugin:window|close", Runs::main_thread, on_window<window_close>},
    {"plugin:window|start_dragging", Runs::main_thread, on_window<window_start_dragging>},
    {"plugin:window|start_resize_dragging", Runs::main_thread, on_window<window_start_resize_dragging>},
    {"plugin:window|is_maximized", Runs::main_thread, on_window<window_is_maximized>},
    {"plugin:window|is_fullscreen", Runs::main_thread, on_window<window_is_fullscreen>},
    {"plugin:window|set_fullscreen", Runs::main_thread, on_window<window_set_fullscreen>},
    {"plugin:window|unminimize", Runs::main_thread, on_window<window_unminimize>},
    {"plugin:window|show", Runs::main_thread, on_window<window_show>},
    {"plugin:window|set_focus", Runs::main_thread, on_window<window_set_focus>},
    {"plugin:window-state|filename", Runs::main_thread, window_state_filename},
    {"plugin:window-state|save_window_state", Runs::main_thread, window_state_save},
    {"plugin:window-state|restore_state", Runs::main_thread, window_state_restore},
    {"plugin:clipboard-manager|write_text", Runs::main_thread, clipboard_write_text},
    {"plugin:opener|open_url", Runs::main_thread, opener_open_url},
    {"plugin:opener|open_path", Runs::main_thread, opener_open_path},
    {"plugin:opener|reveal_item_in_dir", Runs::main_thread, opener_reveal_item_in_dir},
    {"plugin:dialog|open", dialog_open},
    {"plugin:dialog|save", dialog_save},
    {"plugin:dialog|message", dialog_message},
};

}  // namespace

void add_desktop_plugins(shell::App& app, gtk::GtkHost& host) {
    // The state goes in before any window can be tracked; attach_window does nothing for windows
    // attached earlier.
    app.states().manage<DesktopState>(std::make_shared<DesktopState>());
    add_commands<DesktopContext>(app, {app, host}, kDesktopCommands);
    add_http_body_route(app, host);
    add_asset_route(app, host);
}

}  // namespace tolva::host::plugins
