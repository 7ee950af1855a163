# The media-tool proxies: tool probes with script tools, and the live and film
# pipelines with real ffmpeg behind loopback sockets.
add_library(audio_proxy_test_support STATIC ${CMAKE_CURRENT_LIST_DIR}/audio_proxy/support.cpp)
target_include_directories(audio_proxy_test_support PUBLIC ${CMAKE_CURRENT_LIST_DIR}/audio_proxy)
target_link_libraries(audio_proxy_test_support PUBLIC nlohmann_json::nlohmann_json Threads::Threads)

add_executable(audio_proxy_test
  ${CMAKE_CURRENT_LIST_DIR}/audio_proxy/tools_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/audio_proxy/loopback_server_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/audio_proxy/audio_proxy_test.cpp)
target_link_libraries(audio_proxy_test PRIVATE tolva_audio_proxy audio_proxy_test_support GTest::gtest_main)
gtest_discover_tests(audio_proxy_test DISCOVERY_TIMEOUT 30 PROPERTIES TIMEOUT 180)

add_executable(vod_audio_proxy_test ${CMAKE_CURRENT_LIST_DIR}/vod_audio_proxy/vod_audio_proxy_test.cpp)
target_link_libraries(vod_audio_proxy_test PRIVATE tolva_vod_audio_proxy audio_proxy_test_support GTest::gtest_main)
gtest_discover_tests(vod_audio_proxy_test DISCOVERY_TIMEOUT 30 PROPERTIES TIMEOUT 180)

if(TARGET tolva-bridge)
  add_executable(audio_proxy_bridge_test ${CMAKE_CURRENT_LIST_DIR}/audio_proxy/bridge_test.cpp)
  target_include_directories(audio_proxy_bridge_test PRIVATE ${CMAKE_CURRENT_LIST_DIR}/external_player)
  target_link_libraries(audio_proxy_bridge_test PRIVATE audio_proxy_test_support GTest::gtest_main)
  target_compile_definitions(audio_proxy_bridge_test PRIVATE TOLVA_BRIDGE_PATH="$<TARGET_FILE:tolva-bridge>")
  add_dependencies(audio_proxy_bridge_test tolva-bridge)
  gtest_discover_tests(audio_proxy_bridge_test DISCOVERY_TIMEOUT 30 PROPERTIES TIMEOUT 180)
endif()

# The tool listing readers' fuzz target as a plain program over its seed corpus.
add_executable(tool_listing_fuzz_replay ${CMAKE_SOURCE_DIR}/fuzz/tool_listing_fuzz.cpp ${CMAKE_SOURCE_DIR}/fuzz/replay_main.cpp)
target_link_libraries(tool_listing_fuzz_replay PRIVATE tolva_audio_proxy)
file(GLOB TOLVA_TOOL_LISTING_SEEDS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/fuzz/corpus/tool_listing/*)
add_test(NAME ToolListingFuzzCorpus COMMAND tool_listing_fuzz_replay ${TOLVA_TOOL_LISTING_SEEDS})

# The request-head reader's fuzz target as a plain program over its seed corpus.
add_executable(request_head_fuzz_replay ${CMAKE_SOURCE_DIR}/fuzz/request_head_fuzz.cpp ${CMAKE_SOURCE_DIR}/fuzz/replay_main.cpp)
target_link_libraries(request_head_fuzz_replay PRIVATE tolva_audio_proxy)
file(GLOB TOLVA_REQUEST_HEAD_SEEDS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/fuzz/corpus/request_head/*)
add_test(NAME RequestHeadFuzzCorpus COMMAND request_head_fuzz_replay ${TOLVA_REQUEST_HEAD_SEEDS})
