// The rendering setting: how the web view composites its output. This
// platform offers no choice, so the state is a fixed record; the pages'
// choice is still validated and stored in compositing.json in the app data
// folder, which nothing reads back here.
#pragma once

#include "shell/command.hpp"
#include "shell/store_paths.hpp"

#include <functional>
#include <string_view>

namespace tolva::shell {

class App;

// {platformSupported, detection, setting, active, envOverride, trialActive}.
json compositing_state();

// Stores one of "auto", "fast", "safe", "fast-trial" (exact, case-sensitive)
// as {"setting":"…"} in compositing.json under the folder that `app_data`
// resolves, creating the folder first. A refused value touches nothing.
CommandResult compositing_set(std::string_view setting,
                              const std::function<FolderResult()>& app_data = app_data_dir);

// Binds compositing_state and compositing_set.
void bind_compositing_bodies(App& app);

}  // namespace tolva::shell
