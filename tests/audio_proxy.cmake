# The media-tool proxies with real ffmpeg behind loopback sockets: the live
# pipeline and its tool commands, the film pipeline, and the live commands
# through tolva-bridge (their shared test support is in media_tool.cmake).
add_executable(audio_proxy_test
  ${CMAKE_CURRENT_LIST_DIR}/audio_proxy/transcode_tool_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/audio_proxy/audio_proxy_test.cpp)
target_link_libraries(audio_proxy_test PRIVATE tolva_audio_proxy media_tool_test_support GTest::gtest_main)
gtest_discover_tests(audio_proxy_test DISCOVERY_TIMEOUT 30 PROPERTIES TIMEOUT 180)

add_executable(vod_audio_proxy_test ${CMAKE_CURRENT_LIST_DIR}/vod_audio_proxy/vod_audio_proxy_test.cpp)
target_link_libraries(vod_audio_proxy_test PRIVATE tolva_vod_audio_proxy media_tool_test_support GTest::gtest_main)
gtest_discover_tests(vod_audio_proxy_test DISCOVERY_TIMEOUT 30 PROPERTIES TIMEOUT 180)

if(TARGET tolva-bridge)
  add_executable(audio_proxy_bridge_test ${CMAKE_CURRENT_LIST_DIR}/audio_proxy/bridge_test.cpp)
  target_include_directories(audio_proxy_bridge_test PRIVATE ${CMAKE_CURRENT_LIST_DIR}/external_player)
  target_link_libraries(audio_proxy_bridge_test PRIVATE media_tool_test_support GTest::gtest_main)
  tolva_build_paths(audio_proxy_bridge_test TOLVA_BRIDGE_PATH "$<TARGET_FILE:tolva-bridge>")
  add_dependencies(audio_proxy_bridge_test tolva-bridge)
  gtest_discover_tests(audio_proxy_bridge_test DISCOVERY_TIMEOUT 30 PROPERTIES TIMEOUT 180)
endif()
