// The desktop program's start-up sequence on the GTK host, from process entry
// to the end of the main loop. main.cpp only supplies the application level.
#pragma once

#include "host/gtk/gtk_host.hpp"
#include "shell/lib.hpp"

#include <filesystem>
#include <functional>
#include <span>

namespace tolva::host::gtk {

struct ProgramFlags {
    bool automation = false;  // --automation: WebKitWebDriver may drive the main web view
};

ProgramFlags parse_flags(int argc, char** argv);

// Without a GPU render node under `dri` the web view's GL is Mesa's software
// rasterizer: painting there costs the first frame about half a second more
// and its painting threads crash now and then, so the web processes are told
// to paint on the CPU (WEBKIT_SKIA_ENABLE_CPU_RENDERING=1). A value already
// in the environment is kept. Call before any thread starts: it sets the
// environment the web processes inherit. True when it set the variable.
bool choose_web_painting(const std::filesystem::path& dri = "/dev/dri");

// The script engine paces its full collections by the machine's RAM: until
// the memory in use nears 80 % of it, a heap may double between two of them
// (then 1.5 times, then 1.24 times past 90 %). With gigabytes of RAM a page
// that keeps 100 MiB of catalogue carries several hundred MiB of garbage
// between collections. The program's processes (the web processes inherit
// the environment) are told to pace them as on a 512 MiB machine
// (JSC_forceRAMSize). A value already in the environment is kept. Call
// before any thread starts. True when it set the variable.
bool size_script_heaps();

// Runs `work` on a new thread with an 8 MiB stack and waits for it. When the
// thread cannot be created, or `work` throws, reports on stderr and exits 101.
void run_on_large_stack(const std::function<void()>& work);

struct ProgramParts {
    // Builds the asset resolver over the compiled-in bundle (on the 8 MiB thread).
    std::function<AssetResolver()> build_assets;
    // The application level: states, command bodies, staging sweep.
    std::function<shell::AppAssembly()> assembly;
    // The logo mark (PNG): the tray image and the window icon.
    std::span<const unsigned char> icon_png;
};

// Builds the host and the application, opens the window "main", runs the loop
// and ends the process with the exit code (re-executing on restart).
[[noreturn]] void run_program(int argc, char** argv, ProgramParts parts);

}  // namespace tolva::host::gtk
