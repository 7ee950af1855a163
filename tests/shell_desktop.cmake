# The desktop side of the shell: the tray menu rules and set-up (in process),
# the rendering setting and explorer paths (through the real tolva-bridge), and
# the tray item on a private session bus with a watcher of the tests' own.
pkg_check_modules(GIO_UNIX REQUIRED IMPORTED_TARGET gio-unix-2.0)

add_executable(tray_watcher ${CMAKE_CURRENT_LIST_DIR}/tray_watcher.cpp)
target_link_libraries(tray_watcher PRIVATE PkgConfig::GIO_UNIX)
set_target_properties(tray_watcher PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})

add_executable(shell_desktop_test
  ${CMAKE_CURRENT_LIST_DIR}/tray_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/compositing_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/explorer_path_test.cpp)
target_link_libraries(shell_desktop_test PRIVATE tolva_shell tolva_receiver tolva_audio_proxy tolva_vod_audio_proxy GTest::gtest_main)
tolva_build_paths(shell_desktop_test TOLVA_BRIDGE_PATH "$<TARGET_FILE:tolva-bridge>")
add_dependencies(shell_desktop_test tolva-bridge)
gtest_discover_tests(shell_desktop_test)

add_executable(tray_item_test ${CMAKE_CURRENT_LIST_DIR}/tray_item_test.cpp)
target_link_libraries(tray_item_test PRIVATE tolva_host_gtk tolva_logo_mark GTest::gtest_main)
tolva_build_paths(tray_item_test TOLVA_TRAY_WATCHER "$<TARGET_FILE:tray_watcher>")
add_dependencies(tray_item_test tray_watcher)
gtest_discover_tests(tray_item_test PROPERTIES TIMEOUT 60)

# For the program's own tests under Xvfb (e2e/tray.test.mjs): a close request
# as the window manager sends it.
pkg_check_modules(X11 REQUIRED IMPORTED_TARGET x11)
add_executable(x_close ${CMAKE_CURRENT_LIST_DIR}/x_close.cpp)
target_link_libraries(x_close PRIVATE PkgConfig::X11)
set_target_properties(x_close PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
