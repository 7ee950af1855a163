# Start to first painted page of tolva-iptv under a private Xvfb (printed, never asserted).
pkg_check_modules(X11 REQUIRED IMPORTED_TARGET x11)
add_executable(startup_bench ${CMAKE_CURRENT_LIST_DIR}/startup.cpp)
target_link_libraries(startup_bench PRIVATE PkgConfig::X11)
tolva_build_paths(startup_bench TOLVA_IPTV_BINARY "$<TARGET_FILE:tolva-iptv>")
add_dependencies(startup_bench tolva-iptv)
