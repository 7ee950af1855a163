// The event sinks that long-running native work reports through without
// knowing the host. Each holds only the application handle, may be copied and
// used from any thread, and emits one fixed event name per operation.
#pragma once

#include <nlohmann/json.hpp>

#include <array>
#include <string_view>

namespace tolva::shell {

class App;

// Catalogue warm-up jobs.
class WarmupEvents {
public:
    // Event names in slot order: progress, kind_done, kind_error, done.
    static constexpr std::array<std::string_view, 4> event_names = {
        "xt:warmup-progress", "xt:warmup-kind-done", "xt:warmup-kind-error", "xt:warmup-done"};

    explicit WarmupEvents(App& app) : app_(&app) {}
    void progress(const nlohmann::json& payload) const noexcept { emit(0, payload); }
    void kind_done(const nlohmann::json& payload) const noexcept { emit(1, payload); }
    void kind_error(const nlohmann::json& payload) const noexcept { emit(2, payload); }
    void done(const nlohmann::json& payload) const noexcept { emit(3, payload); }

private:
    void emit(std::size_t slot, const nlohmann::json& payload) const noexcept;
    App* app_;
};

// The LAN receiver service.
class ReceiverEvents {
public:
    // Event names in slot order: play, control, status, paired, ambient.
    static constexpr std::array<std::string_view, 5> event_names = {
        "xt:receiver-play", "xt:receiver-control", "xt:receiver-status", "xt:receiver-paired",
        "xt:receiver-ambient"};

    explicit ReceiverEvents(App& app) : app_(&app) {}
    void play(const nlohmann::json& payload) const noexcept { emit(0, payload); }
    void control(const nlohmann::json& payload) const noexcept { emit(1, payload); }
    void status(const nlohmann::json& payload) const noexcept { emit(2, payload); }
    void paired(const nlohmann::json& payload) const noexcept { emit(3, payload); }
    void ambient(const nlohmann::json& payload) const noexcept { emit(4, payload); }

private:
    void emit(std::size_t slot, const nlohmann::json& payload) const noexcept;
    App* app_;
};

// The loopback media proxy's track probe.
class VodProxyEvents {
public:
    // Event names in slot order: tracks, cues.
    static constexpr std::array<std::string_view, 2> event_names = {"xt:vodproxy-tracks", "xt:vodproxy-cues"};

    explicit VodProxyEvents(App& app) : app_(&app) {}
    void tracks(const nlohmann::json& payload) const noexcept { emit(0, payload); }
    void cues(const nlohmann::json& payload) const noexcept { emit(1, payload); }

private:
    void emit(std::size_t slot, const nlohmann::json& payload) const noexcept;
    App* app_;
};

}  // namespace tolva::shell
