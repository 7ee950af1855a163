// The window operations the shell needs from the host, for the main window.
// Each returns an error text on failure; callers decide whether to log it.
#pragma once

#include <expected>
#include <functional>
#include <string>

namespace tolva::shell {

using WindowResult = std::expected<void, std::string>;

class DesktopWindow {
public:
    virtual ~DesktopWindow() = default;
    virtual std::string label() const = 0;
    virtual WindowResult set_decorations(bool on) = 0;
    virtual WindowResult set_shadow(bool on) = 0;
    virtual WindowResult show() = 0;
    virtual WindowResult hide() = 0;
    virtual WindowResult unminimize() = 0;
    virtual WindowResult set_focus() = 0;
    virtual std::expected<bool, std::string> is_visible() const = 0;
    virtual std::expected<bool, std::string> is_minimized() const = 0;
    // Installs the close-request handler: it returns true to prevent the close.
    virtual void on_close_requested(std::function<bool()> handler) = 0;
};

}  // namespace tolva::shell
