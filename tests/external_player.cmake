# The external player launcher: command lines and IPC replies, and the three
# commands through tolva-bridge with real processes and real mpv.
add_executable(external_player_unit_test ${CMAKE_CURRENT_LIST_DIR}/external_player/command_lines_test.cpp)
target_link_libraries(external_player_unit_test PRIVATE tolva_external_player GTest::gtest_main)
gtest_discover_tests(external_player_unit_test)

if(TARGET tolva-bridge)
  add_executable(external_player_bridge_test ${CMAKE_CURRENT_LIST_DIR}/external_player/launcher_bridge_test.cpp)
  target_link_libraries(external_player_bridge_test PRIVATE nlohmann_json::nlohmann_json GTest::gtest_main
    Threads::Threads)
  target_compile_definitions(external_player_bridge_test PRIVATE TOLVA_BRIDGE_PATH="$<TARGET_FILE:tolva-bridge>")
  add_dependencies(external_player_bridge_test tolva-bridge)
  gtest_discover_tests(external_player_bridge_test DISCOVERY_TIMEOUT 30 PROPERTIES TIMEOUT 120)
endif()
