// The file-system plugin. Every path argument is an absolute path that must lie
// inside the global "fs" scope; a path outside it is refused with
// "forbidden path: {path}" before anything touches the disk. Commands operate
// on the canonical path (".." resolved, symlinks followed) that passed.
// Byte payloads travel as base64 text.
//
//   read_file {path} → base64            read_text_file {path} → text
//   read_text_file_lines {path} → rid    read_text_file_lines_next {rid} → {lines, done}
//   write_file {path, data: base64, options?}    write_text_file {path, contents, options?}
//       options: {append?, create? (default true), createNew?, mode?}; a whole-file
//       write goes through a temporary file and a rename
//   exists {path} → bool     mkdir {path, options?: {recursive?, mode?}}
//   read_dir {path} → [{name, isDirectory, isFile, isSymlink}]
//   stat {path} → {isFile, isDirectory, isSymlink, size, mtime, atime, ctime, mode, readonly}
//   remove {path, options?: {recursive?}}
//   create {path} → rid (truncated, write only)
//   open {path, options?: {read?, write?, append?, truncate?, create?, createNew?, mode?}} → rid
//   write {rid, data: base64} → bytes written
//   plugin:resources|close {rid} releases the ids.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tolva::shell {
class App;
}

namespace tolva::host::plugins {

struct PluginState;

std::string base64_encode(std::string_view bytes);
// Standard alphabet, padding optional; nothing on bad input.
std::optional<std::string> base64_decode(std::string_view text);

void add_fs_plugin(shell::App& app, const std::shared_ptr<PluginState>& state);

}  // namespace tolva::host::plugins
