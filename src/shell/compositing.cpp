/*
 * Answers a fixed rendering state and stores a page's choice, which leaves that state as it is:
 * "auto" is reported whatever was stored. Storing checks the value, resolves the folder, creates
 * it and replaces the file, and the first step to fail ends the call with an "OTHER:" text.
 */
#include "shell/compositing.hpp"

#include "shell/app.hpp"
#include "shell/user_file.hpp"

#include <algorithm>
#include <array>

namespace tolva::shell {
namespace {

constexpr std::array<std::string_view, 4> settings = {"auto", "fast", "safe", "fast-trial"};

}  // namespace

json compositing_state() {
    return json{{"platformSupported", false}, {"detection", nullptr}, {"setting", "auto"},
                {"active", "fast"},           {"envOverride", false}, {"trialActive", false}};
}

CommandResult compositing_set(std::string_view setting, const std::function<FolderResult()>& app_data) {
    if (std::find(settings.begin(), settings.end(), setting) == settings.end())
        return std::unexpected("OTHER:invalid compositing setting '" + std::string(setting) + "'");
    FolderResult dir = app_data();
    if (!dir) return std::unexpected("OTHER:" + dir.error());
    std::error_code ec;
    // A folder that already exists leaves `ec` clear, so repeated calls pass.
    std::filesystem::create_directories(*dir, ec);
    if (ec) return std::unexpected("OTHER:" + ec.message());
    // Written compactly: no spaces, no line end.
    const std::string content = json{{"setting", setting}}.dump();
    if (auto failed = replace_file(*dir / "compositing.json", content))
        return std::unexpected("OTHER:" + failed.message());
    // Success is answered with JSON null.
    return nullptr;
}

void bind_compositing_bodies(App& app) {
    app.bodies().bind("compositing_state", [](CommandArgs&) -> CommandResult { return compositing_state(); });
    app.bodies().bind("compositing_set", [](CommandArgs& args) -> CommandResult {
        // The folder resolver stays at its default, app_data_dir.
        return compositing_set(args.get<std::string>("setting"));
    });
}

}  // namespace tolva::shell
