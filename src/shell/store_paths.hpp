// The per-user folders of the native side, from the XDG environment:
// app data and local data are both $XDG_DATA_HOME/com.tolvaiptv.app (default
// ~/.local/share/com.tolvaiptv.app), logs in its "logs"; downloads and videos
// from the XDG user dirs (~/.config/user-dirs.dirs), else ~/Downloads, ~/Videos.
// Nothing is created here; each call reads the environment afresh.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace tolva::shell {

using FolderResult = std::expected<std::filesystem::path, std::string>;

FolderResult home_dir();        // $HOME (absolute)
FolderResult app_data_dir();    // compositing.json, warmup/, receiver.json, window state
FolderResult local_data_dir();  // the parent of the log folder; a media root of the loopback proxy
FolderResult log_dir();         // local data + "/logs"
FolderResult download_dir();
FolderResult video_dir();

}  // namespace tolva::shell
