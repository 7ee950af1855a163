# The external player launcher: command lines and IPC replies, and the three
# commands through tolva-bridge with real processes and real mpv.
add_executable(external_player_unit_test ${CMAKE_CURRENT_LIST_DIR}/external_player/command_lines_test.cpp)
target_link_libraries(external_player_unit_test PRIVATE tolva_external_player GTest::gtest_main)
gtest_discover_tests(external_player_unit_test)

if(TARGET tolva-bridge)
  add_executable(fake_mpv ${CMAKE_CURRENT_LIST_DIR}/external_player/fake_mpv.cpp)
  target_link_libraries(fake_mpv PRIVATE nlohmann_json::nlohmann_json)
  add_executable(external_player_bridge_test ${CMAKE_CURRENT_LIST_DIR}/external_player/launcher_bridge_test.cpp)
  target_link_libraries(external_player_bridge_test PRIVATE nlohmann_json::nlohmann_json GTest::gtest_main
    Threads::Threads)
  tolva_build_paths(external_player_bridge_test TOLVA_BRIDGE_PATH "$<TARGET_FILE:tolva-bridge>" FAKE_MPV_PATH "$<TARGET_FILE:fake_mpv>")
  add_dependencies(external_player_bridge_test tolva-bridge fake_mpv)
  gtest_discover_tests(external_player_bridge_test DISCOVERY_TIMEOUT 30 PROPERTIES TIMEOUT 120)
endif()

# The reply reader's fuzz target as a plain program over its seed corpus.
add_executable(mpv_reply_fuzz_replay ${CMAKE_SOURCE_DIR}/fuzz/mpv_reply_fuzz.cpp ${CMAKE_SOURCE_DIR}/fuzz/replay_main.cpp)
target_link_libraries(mpv_reply_fuzz_replay PRIVATE tolva_external_player)
file(GLOB TOLVA_MPV_REPLY_SEEDS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/fuzz/corpus/mpv_reply/*)
add_test(NAME MpvReplyFuzzCorpus COMMAND mpv_reply_fuzz_replay ${TOLVA_MPV_REPLY_SEEDS})

# Reuse and stop against real mpv and a stand-in mpv whose socket answers as told.
if(TARGET tolva-bridge)
  add_executable(external_player_reuse_test ${CMAKE_CURRENT_LIST_DIR}/external_player/reuse_bridge_test.cpp)
  target_link_libraries(external_player_reuse_test PRIVATE nlohmann_json::nlohmann_json GTest::gtest_main
    Threads::Threads)
  tolva_build_paths(external_player_reuse_test TOLVA_BRIDGE_PATH "$<TARGET_FILE:tolva-bridge>" FAKE_MPV_PATH "$<TARGET_FILE:fake_mpv>")
  add_dependencies(external_player_reuse_test tolva-bridge fake_mpv)
  # One at a time: the launcher's IPC waits are 500 ms, which a fully loaded
  # machine can outlast.
  gtest_discover_tests(external_player_reuse_test DISCOVERY_TIMEOUT 30 PROPERTIES TIMEOUT 180 RUN_SERIAL TRUE)
endif()
