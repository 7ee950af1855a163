#pragma once
// Paths a test is built with, each defined by tolva_build_paths() in the target's
// CMake list (cmake/build_paths.cmake), so no checkout's path is in a compile line.

extern const char tolva_path_TOLVA_BRIDGE_PATH[];
extern const char tolva_path_TOLVA_BRIDGE_EXE[];
extern const char tolva_path_FAKE_MPV_PATH[];
extern const char tolva_path_TOLVA_URL_TEST_DATA[];
extern const char tolva_path_TOLVA_REDACTION_CASES[];
extern const char tolva_path_TOLVA_TRAY_WATCHER[];
extern const char tolva_path_TOLVA_WEB_OUT_DIR[];
extern const char tolva_path_TOLVA_IPTV_BINARY[];

#define TOLVA_BRIDGE_PATH tolva_path_TOLVA_BRIDGE_PATH
#define TOLVA_BRIDGE_EXE tolva_path_TOLVA_BRIDGE_EXE
#define FAKE_MPV_PATH tolva_path_FAKE_MPV_PATH
#define TOLVA_URL_TEST_DATA tolva_path_TOLVA_URL_TEST_DATA
#define TOLVA_REDACTION_CASES tolva_path_TOLVA_REDACTION_CASES
#define TOLVA_TRAY_WATCHER tolva_path_TOLVA_TRAY_WATCHER
#define TOLVA_WEB_OUT_DIR tolva_path_TOLVA_WEB_OUT_DIR
#define TOLVA_IPTV_BINARY tolva_path_TOLVA_IPTV_BINARY
