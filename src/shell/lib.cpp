#include "shell/lib.hpp"

#include "shell/close_to_tray.hpp"
#include "shell/logging.hpp"
#include "shell/tray.hpp"

namespace tolva::shell {
namespace {

// The start-up order: the managed states, and the point between the second
// and third state where the host adds its late plugins. Later subsystems
// register through AppAssembly::make_state; this list stays the one order.
struct StartupStep {
    bool late_plugins;
    StateId state;
};

constexpr StartupStep startup_order[] = {
    {false, StateId::warmup},          {false, StateId::receiver},
    {true, StateId::warmup},  // the host's late plugins: log, sandbox bootstrap, window state, updater,
                              // process
    {false, StateId::audio_proxy},     {false, StateId::rpc},
    {false, StateId::external_player}, {false, StateId::pending_update},
    {false, StateId::sniffer},         {false, StateId::vod_audio_proxy},
    {false, StateId::vod_proxy},
};

// The exit shutdowns, in order. None of them waits for anything.
struct ExitStep {
    StateId state;
    std::string_view name;
};
constexpr ExitStep exit_order[] = {
    {StateId::audio_proxy, "shutdown_audio_proxy"},
    {StateId::vod_audio_proxy, "shutdown_vod_audio_proxy"},
    {StateId::receiver, "shutdown_receiver"},
};

// Close requests of the main window: while the flag is on, hide instead of
// closing and tell the pages.
void install_close_handler(App& app, DesktopWindow& window, std::shared_ptr<std::atomic<bool>> flag) {
    window.on_close_requested([&app, &window, flag = std::move(flag)]() -> bool {
        if (!flag->load(std::memory_order_relaxed)) return false;
        (void)window.hide();
        app.emit("xt:tray:hidden-to-tray", nullptr);
        return true;
    });
}

void warn_window(std::string_view what, const WindowResult& r) {
    if (!r) logger("app_lib")->warn("[window] {} failed: {}", what, r.error());
}

}  // namespace

std::unique_ptr<App> create_app(HostControl* host, AppAssembly assembly) {
    auto app = std::make_unique<App>(std::make_shared<Runtime>(), host);
    for (const StartupStep& step : startup_order) {
        if (step.late_plugins) {
            if (assembly.add_late_plugins) assembly.add_late_plugins(*app);
            continue;
        }
        const auto& make = assembly.make_state[static_cast<std::size_t>(step.state)];
        if (make) make(*app);
    }
    if (assembly.bind_bodies) assembly.bind_bodies(*app);
    app->set_staging_sweep(std::move(assembly.sweep_warmup_staging));
    return app;
}

std::expected<void, std::string> setup_app(App& app, DesktopWindow* main_window) {
    install_panic_hook();

    auto log_dir = app.host().log_dir();
    write_session_line(log_dir ? std::optional<std::filesystem::path>(*log_dir) : std::nullopt);

    CloseToTrayFlag flag;
    try {
        app.manage(StateId::close_to_tray, std::make_shared<CloseToTrayFlag>(flag));
    } catch (const std::exception& e) {
        return std::unexpected(std::string(e.what()));
    }

    auto tray = app.host().build_tray(make_tray_spec(app));
    if (!tray) return std::unexpected(std::move(tray.error()));
    if (!tray->icon_exists) {
        logger("app_lib::tray")
            ->warn("[tray] tray icon unavailable, close-to-tray disabled: {}", tray->icon_error);
    } else if (main_window) {
        install_close_handler(app, *main_window, flag.enabled);
    }

    if (main_window) {
        warn_window("set_decorations(false)", main_window->set_decorations(false));
        warn_window("set_shadow(true)", main_window->set_shadow(true));
        warn_window("show()", main_window->show());
        (void)main_window->set_focus();
    }

    app.sweep_staging();
    return {};
}

void on_exit_event(App& app) {
    for (const ExitStep& step : exit_order) {
        logger("app_lib")->info("[session] exit: {}", step.name);
        app.shut_down_state(step.state);
    }
    // Staged warm-up documents hold the provider's stream addresses with their
    // credentials; a job the pages had not yet taken leaves none behind.
    logger("app_lib")->info("[session] exit: sweep_warmup_staging");
    app.sweep_staging();
}

void on_run_event(App& app, RunEvent event) {
    if (event == RunEvent::exit) on_exit_event(app);
}

}  // namespace tolva::shell
