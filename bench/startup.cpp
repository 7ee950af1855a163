// Start-up time of the desktop program under a private Xvfb: from spawning
// tolva-iptv to (a) the window's background on screen and (b) the first
// painted page (the start page's light text), read from the X screen itself.
//
//   startup_bench [path/to/tolva-iptv] [runs] [NAME=value ...]
//
// Extra NAME=value arguments are added to the program's environment, for
// comparing engine settings.
// Prints one line per run and the median; asserts nothing.
#include "build_paths.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

// Launches a program repeatedly on a throwaway X server and times how long it takes to draw. main
// starts the server, learns its display number through a pipe, and only then opens its own
// connection and puts the same number into each launched program's environment. For each run,
// measure starts the binary, samples the middle of the root window until light pixels appear or 20
// seconds pass, and stops the program before returning. Server and program each run in a process
// group of their own, which is what lets stop_group signal their helpers too.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The pointer arrays borrow the strings of argv and env, which only have to live until the spawn
// call returns. env replaces the whole environment, so nothing is inherited from the caller's.
// Returns -1 when the spawn fails.
pid_t spawn_group(const std::vector<std::string>& argv, const std::vector<std::string>& env, int fd3 = -1) {
    std::vector<char*> args, envp;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (fd3 >= 0) posix_spawn_file_actions_adddup2(&actions, fd3, 3);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // Group 0 makes the child's pid its group id as well, and kill(-pid) in stop_group depends on
    // that.
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    pid_t pid = -1;
    if (posix_spawnp(&pid, args[0], &actions, &attr, args.data(), envp.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    return pid;
}

// Asks with SIGTERM, polls 100 times at 20 ms, about two seconds, then kills and reaps. The guard
// matters because a pid of 0 would signal the caller's own group and -1 would turn into a signal
// to process 1.
void stop_group(pid_t pid) {
    if (pid <= 0) return;
    kill(-pid, SIGTERM);
    for (int i = 0; i < 100; ++i) {
        if (waitpid(pid, nullptr, WNOHANG) == pid) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(-pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

// A value left at -1 means that stage was not seen before the time limit, and main keeps it out of
// the medians.
struct Sample {
    double window_ms = -1, page_ms = -1;
};

// Polls the centre of the screen: the background colour means the window is
// up; a light pixel means the page has painted its text.
Sample measure(Display* dpy, const std::string& binary, const std::vector<std::string>& env) {
    Sample s;
    const int sw = DisplayWidth(dpy, DefaultScreen(dpy)), sh = DisplayHeight(dpy, DefaultScreen(dpy));
    // On the 1600x1000 screen that main asks for, this gives x = 480 and y = 380.
    const int w = 640, h = 240, x = (sw - w) / 2, y = (sh - h) / 2;
    Window root = DefaultRootWindow(dpy);
    auto start = Clock::now();
    pid_t pid = spawn_group({binary}, env);
    if (pid <= 0) return s;
    while (Clock::now() - start < std::chrono::seconds(20)) {
        XImage* img = XGetImage(dpy, root, x, y, w, h, AllPlanes, ZPixmap);
        bool background = false, light = false;
        if (img) {
            // Looking at every second pixel in both directions caps a pass at 320 x 120 = 38400
            // reads.
            for (int j = 0; j < h && !light; j += 2)
                for (int i = 0; i < w; i += 2) {
                    unsigned long p = XGetPixel(img, i, j);
                    unsigned r = (p >> 16) & 0xff, g = (p >> 8) & 0xff, b = p & 0xff;
                    // The server's root is black (-br), so neither this exact match nor the light
                    // test fires before something is drawn.
                    if (r == 0x0b && g == 0x0f && b == 0x14) background = true;
                    if (r > 0xc0 && g > 0xc0 && b > 0xc0) {
                        light = true;
                        break;
                    }
                }
            XDestroyImage(img);
        }
        double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        // Light alone also counts as the window being up, so a first grab that already shows text
        // gives both stages the same time.
        if ((background || light) && s.window_ms < 0) s.window_ms = ms;
        if (light) {
            s.page_ms = ms;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    stop_group(pid);
    return s;
}

}  // namespace

int main(int argc, char** argv) {
    std::string binary = argc > 1 ? argv[1] : TOLVA_IPTV_BINARY;
    int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;

    char tmpl[] = "/tmp/tolva-startup-XXXXXX";
    fs::path home = mkdtemp(tmpl);
    fs::create_directories(home / "run");
    fs::permissions(home / "run", fs::perms::owner_all);

    int fds[2];
    if (pipe(fds) != 0) return 1;
    pid_t xvfb = spawn_group(
        {"Xvfb", "-displayfd", "3", "-screen", "0", "1600x1000x24", "-nolisten", "tcp", "-br"},
        {"PATH=" + std::string(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin")}, fds[1]);
    // The parent must drop its write end, or the read loop below would never see end of file if
    // Xvfb exits without reporting a number.
    close(fds[1]);
    std::string number;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    if (xvfb <= 0 || number.empty()) {
        std::fprintf(stderr, "startup_bench: Xvfb did not start\n");
        return 1;
    }
    std::string display = ":" + number;
    Display* dpy = XOpenDisplay(display.c_str());
    if (!dpy) {
        std::fprintf(stderr, "startup_bench: cannot open %s\n", display.c_str());
        stop_group(xvfb);
        return 1;
    }

    std::vector<double> window, page;
    for (int run = 0; run < runs; ++run) {
        // A fresh user each run: no page storage or caches from the last one.
        fs::path user = home / ("user" + std::to_string(run));
        fs::create_directories(user);
        std::vector<std::string> env = {
            "PATH=" + std::string(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin"),
            "DISPLAY=" + display,
            "HOME=" + user.string(),
            "XDG_DATA_HOME=" + (user / "data").string(),
            "XDG_CACHE_HOME=" + (user / "cache").string(),
            "XDG_CONFIG_HOME=" + (user / "config").string(),
            "XDG_RUNTIME_DIR=" + (home / "run").string(),
            "NO_AT_BRIDGE=1",
            "GTK_A11Y=none",
            "DBUS_SESSION_BUS_ADDRESS=unix:path=" + (home / "no-bus").string(),
        };
        // Extras start at the fourth word of the command line, so the path and run count must be
        // given first. Words without '=' are skipped silently.
        for (int i = 3; i < argc; ++i)
            if (std::string(argv[i]).find('=') != std::string::npos) env.emplace_back(argv[i]);
        Sample s = measure(dpy, binary, env);
        std::printf("run %d: window %.0f ms, first painted page %.0f ms\n", run + 1, s.window_ms, s.page_ms);
        if (s.window_ms >= 0) window.push_back(s.window_ms);
        if (s.page_ms >= 0) page.push_back(s.page_ms);
    }
    // With an even count this picks the upper middle value: four samples give index 2.
    auto median = [](std::vector<double> v) {
        if (v.empty()) return -1.0;
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    std::printf(
        "startup: window median %.0f ms, first painted page median %.0f ms over %d runs (aim < 400 ms)\n",
        median(window), median(page), runs);

    // The connection is closed while the server still runs, because Xlib ends the process when it
    // finds its server gone.
    XCloseDisplay(dpy);
    stop_group(xvfb);
    std::error_code ec;
    fs::remove_all(home, ec);
    return 0;
}
