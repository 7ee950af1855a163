// A main window for shell tests: records every operation, fails the ones
// named in `failing`, answers the state queries as told.
#pragma once

#include "shell/desktop_window.hpp"

#include <expected>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace tolva::test {

struct RecordingWindow : shell::DesktopWindow {
    std::vector<std::string> calls;
    std::set<std::string> failing;
    bool visible = true, minimized = false;
    bool visible_fails = false, minimized_fails = false;
    std::function<bool()> close_handler;

    shell::WindowResult op(const std::string& name) {
        calls.push_back(name);
        if (failing.count(name)) return std::unexpected(name + " refused");
        return {};
    }
    std::string label() const override { return "main"; }
    shell::WindowResult set_decorations(bool on) override {
        return op(on ? "decorations(true)" : "decorations(false)");
    }
    shell::WindowResult set_shadow(bool on) override { return op(on ? "shadow(true)" : "shadow(false)"); }
    shell::WindowResult show() override { return op("show"); }
    shell::WindowResult hide() override { return op("hide"); }
    shell::WindowResult unminimize() override { return op("unminimize"); }
    shell::WindowResult set_focus() override { return op("focus"); }
    std::expected<bool, std::string> is_visible() const override {
        if (visible_fails) return std::unexpected(std::string("no answer"));
        return visible;
    }
    std::expected<bool, std::string> is_minimized() const override {
        if (minimized_fails) return std::unexpected(std::string("no answer"));
        return minimized;
    }
    void on_close_requested(std::function<bool()> handler) override { close_handler = std::move(handler); }
};

}  // namespace tolva::test
