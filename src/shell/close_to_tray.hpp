// Whether closing the main window hides it to the tray. Written by the command
// set_close_to_tray, read by the main window's close handler on every close.
#pragma once

#include <atomic>
#include <memory>

namespace tolva::shell {

struct CloseToTrayFlag {
    // Shared so that the close handler can hold the boolean itself.
    std::shared_ptr<std::atomic<bool>> enabled = std::make_shared<std::atomic<bool>>(true);
};

}  // namespace tolva::shell
