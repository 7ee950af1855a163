/*
 * Takes the program from its command line to its exit code. The environment for the web processes
 * is set first, then the window description and assets are built on a thread with a large stack,
 * and the host and the application are created in that order. Commands, events and the exit step
 * are wired before the window exists, and set-up is handed to the main loop. The end is an _Exit
 * or a re-exec instead of a return, so the host and the application are not destroyed on the way
 * out.
 */
#include "host/gtk/program.hpp"

#include "host/gtk/host_window.hpp"
#include "host/gtk/window_spec.hpp"
#include "host/plugins/desktop_plugins.hpp"
#include "shell/invoke_router.hpp"
#include "shell/logging.hpp"

#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

namespace tolva::host::gtk {
namespace {

// 8,388,608 bytes. The error text in run_on_large_stack spells the size out, so change both
// together.
constexpr std::size_t kDescriptionStack = 8u * 1024u * 1024u;

[[noreturn]] void end_process(int code) {
    // _Exit runs no atexit handlers and leaves stdio buffers unwritten, so the log and both
    // streams are finished by hand first.
    shell::shutdown_logging();
    std::fflush(stdout);
    std::fflush(stderr);
    // Worker threads may still be busy: leave without running destructors.
    std::_Exit(code);
}

}  // namespace

// Skips argv[0] and ignores arguments it does not know; run_program still passes the full list to
// the host.
ProgramFlags parse_flags(int argc, char** argv) {
    ProgramFlags flags;
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--automation") == 0) flags.automation = true;
    return flags;
}

bool choose_web_painting(const std::filesystem::path& dri) {
    constexpr const char* kCpuPainting = "WEBKIT_SKIA_ENABLE_CPU_RENDERING";
    if (std::getenv(kCpuPainting)) return false;
    std::error_code ec;
    // A directory that cannot be opened sets ec and gives the end iterator, so a missing one
    // counts as having no render node. An entry such as renderD128 leaves the variable unset.
    for (std::filesystem::directory_iterator it(dri, ec), end; !ec && it != end; it.increment(ec))
        if (it->path().filename().string().starts_with("renderD")) return false;
    return setenv(kCpuPainting, "1", 0) == 0;
}

bool size_script_heaps() {
    constexpr const char* kRamSize = "JSC_forceRAMSize";
    if (std::getenv(kRamSize)) return false;
    // 512 × 1024 × 1024 bytes, the 512 MiB the engine is to assume.
    return setenv(kRamSize, "536870912", 0) == 0;
}

// The job lives on the caller's stack, which is sound because the join below waits for the thread;
// after it, failure can be read without a lock. An exception must not leave a thread's start
// routine, so it is carried back as text.
void run_on_large_stack(const std::function<void()>& work) {
    struct Job {
        const std::function<void()>* work;
        std::string failure;
    } job{&work, {}};

    pthread_attr_t attr;
    pthread_attr_init(&attr);
    int rc = pthread_attr_setstacksize(&attr, kDescriptionStack);
    pthread_t thread{};
    if (rc == 0)
        rc = pthread_create(
            &thread, &attr,
            [](void* p) -> void* {
                auto* job = static_cast<Job*>(p);
                pthread_setname_np(pthread_self(), "gen-context");
                try {
                    (*job->work)();
                } catch (const std::exception& e) {
                    job->failure = e.what();
                } catch (...) {
                    job->failure = "non-string panic payload";
                }
                return nullptr;
            },
            &job);
    pthread_attr_destroy(&attr);
    // The pthread calls return their error code instead of setting errno, so rc goes straight to
    // strerror.
    if (rc != 0) {
        std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n", std::strerror(rc));
        std::_Exit(101);
    }
    pthread_join(thread, nullptr);
    if (!job.failure.empty()) {
        std::fprintf(stderr, "the generated context panicked during creation: %s\n", job.failure.c_str());
        std::_Exit(101);
    }
}

void run_program(int argc, char** argv, ProgramParts parts) {
    ProgramFlags flags = parse_flags(argc, argv);
    choose_web_painting();
    size_script_heaps();

    // 1. The application description and the asset table, on their own thread.
    AssetResolver assets;
    WindowSpec main_spec;
    run_on_large_stack([&] {
        main_spec = main_window_spec();
        if (parts.build_assets) assets = parts.build_assets();
    });

    // 2. The host.
    HostOptions options;
    options.automation = flags.automation;
    options.argv.assign(argv, argv + argc);
    auto created = GtkHost::create(std::move(options), std::move(assets));
    if (!created) {
        std::fprintf(stderr, "[panic] error while running tolva-iptv application: %s\n",
                     created.error().c_str());
        std::_Exit(101);
    }
    GtkHost& host = **created;
    host.set_icon_image(parts.icon_png);

    // 3. The application: states, late plugins (logging starts there), command bodies.
    shell::AppAssembly assembly = parts.assembly ? parts.assembly() : shell::AppAssembly{};
    // The capture moves the caller's hook out before the wrapper takes its place; calling the
    // member from inside the wrapper would recurse. Logging starts ahead of that hook, and a
    // failure there is only reported, so start-up goes on.
    assembly.add_late_plugins = [late = std::move(assembly.add_late_plugins)](shell::App& app) {
        // The log settings are taken here, as the log plugin is added.
        if (auto dir = app.host().log_dir()) {
            if (auto r = shell::init_logging(shell::make_log_settings(*dir)); !r)
                std::fprintf(stderr, "logging unavailable: %s\n", r.error().c_str());
        }
        if (late) late(app);
    };
    std::unique_ptr<shell::App> app = shell::create_app(&host, std::move(assembly));
    shell::App& a = *app;
    // The window-bound host plugins (window, window-state, dialog, clipboard, opener).
    plugins::add_desktop_plugins(a, host);

    // 4. Page commands in, events out, the exit steps.
    host.set_invoke_handler([&a](shell::Invoke invoke) { shell::route_invoke(a, std::move(invoke)); });
    a.events().set_deliver(
        [&host](const std::string& name, const std::string& payload) { host.deliver_event(name, payload); });
    host.set_exit_handler([&a] { shell::on_run_event(a, shell::RunEvent::exit); });

    // 5. The window "main", hidden; set-up shows it once the loop runs.
    HostWindow& main_window = host.create_window(main_spec);
    // Its saved placement (never its visibility) before set-up shows it.
    plugins::attach_window(a, main_window);
    // A failed set-up ends the process from inside the loop, so run does not return and ready is
    // not signalled.
    int code = host.run([&a, &main_window] {
        if (auto r = shell::setup_app(a, &main_window); !r) {
            shell::report_panic("Failed to setup app: " + r.error());
            std::fprintf(stderr, "[panic] Failed to setup app: %s\n", r.error().c_str());
            end_process(101);
        }
        shell::on_run_event(a, shell::RunEvent::ready);
    });

    // A successful re-exec never reaches end_process, so the log is shut down here; should
    // reexec_self return, the process ends with the loop's code.
    if (host.restart_requested()) {
        shell::shutdown_logging();
        reexec_self(host.argv());
    }
    end_process(code);
}

}  // namespace tolva::host::gtk
