# The media tool's frame both proxies stand on: tool probes with script tools,
# the loopback server on real sockets, and the readers' fuzz targets; and the
# test support both proxies' tests share (media made by ffmpeg at test time, a
# loopback upstream, raw HTTP clients).
add_library(media_tool_test_support STATIC ${CMAKE_CURRENT_LIST_DIR}/media_tool/support.cpp)
target_include_directories(media_tool_test_support PUBLIC ${CMAKE_CURRENT_LIST_DIR}/media_tool)
target_link_libraries(media_tool_test_support PUBLIC nlohmann_json::nlohmann_json Threads::Threads)

add_executable(media_tool_test
  ${CMAKE_CURRENT_LIST_DIR}/media_tool/tools_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/media_tool/loopback_server_test.cpp)
target_link_libraries(media_tool_test PRIVATE tolva_media_tool media_tool_test_support GTest::gtest_main)
gtest_discover_tests(media_tool_test DISCOVERY_TIMEOUT 30 PROPERTIES TIMEOUT 180)

# The tool listing readers' fuzz target as a plain program over its seed corpus.
add_executable(tool_listing_fuzz_replay ${CMAKE_SOURCE_DIR}/fuzz/tool_listing_fuzz.cpp ${CMAKE_SOURCE_DIR}/fuzz/replay_main.cpp)
target_link_libraries(tool_listing_fuzz_replay PRIVATE tolva_media_tool)
file(GLOB TOLVA_TOOL_LISTING_SEEDS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/fuzz/corpus/tool_listing/*)
add_test(NAME ToolListingFuzzCorpus COMMAND tool_listing_fuzz_replay ${TOLVA_TOOL_LISTING_SEEDS})

# The request-head reader's fuzz target as a plain program over its seed corpus.
add_executable(request_head_fuzz_replay ${CMAKE_SOURCE_DIR}/fuzz/request_head_fuzz.cpp ${CMAKE_SOURCE_DIR}/fuzz/replay_main.cpp)
target_link_libraries(request_head_fuzz_replay PRIVATE tolva_media_tool)
file(GLOB TOLVA_REQUEST_HEAD_SEEDS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/fuzz/corpus/request_head/*)
add_test(NAME RequestHeadFuzzCorpus COMMAND request_head_fuzz_replay ${TOLVA_REQUEST_HEAD_SEEDS})
