# The loopback media proxy: byte ranges, the Matroska reader, the server and commands.
add_executable(vod_proxy_unit_test
  ${CMAKE_CURRENT_LIST_DIR}/vod_proxy/byte_range_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/vod_proxy/matroska_test.cpp)
target_include_directories(vod_proxy_unit_test PRIVATE ${CMAKE_CURRENT_LIST_DIR}/vod_proxy)
target_link_libraries(vod_proxy_unit_test PRIVATE tolva_vod_proxy GTest::gtest_main)
gtest_discover_tests(vod_proxy_unit_test)

add_library(vod_proxy_test_support STATIC ${CMAKE_CURRENT_LIST_DIR}/vod_proxy/support.cpp)
target_include_directories(vod_proxy_test_support PUBLIC ${CMAKE_CURRENT_LIST_DIR}/vod_proxy)
target_link_libraries(vod_proxy_test_support PUBLIC tolva_vod_proxy)

add_executable(vod_proxy_test ${CMAKE_CURRENT_LIST_DIR}/vod_proxy/vod_proxy_test.cpp)
target_link_libraries(vod_proxy_test PRIVATE vod_proxy_test_support GTest::gtest_main)
gtest_discover_tests(vod_proxy_test DISCOVERY_TIMEOUT 30 PROPERTIES TIMEOUT 120)

if(TARGET tolva-bridge)
  add_executable(vod_proxy_bridge_test ${CMAKE_CURRENT_LIST_DIR}/vod_proxy/vod_proxy_bridge_test.cpp)
  target_link_libraries(vod_proxy_bridge_test PRIVATE vod_proxy_test_support GTest::gtest_main)
  tolva_build_paths(vod_proxy_bridge_test TOLVA_BRIDGE_PATH "$<TARGET_FILE:tolva-bridge>")
  add_dependencies(vod_proxy_bridge_test tolva-bridge)
  gtest_discover_tests(vod_proxy_bridge_test DISCOVERY_TIMEOUT 30 PROPERTIES TIMEOUT 180)
endif()

# The Matroska readers' and the range parsers' fuzz targets as plain programs
# over their seed corpora.
foreach(target matroska_head_fuzz cluster_walker_fuzz byte_range_fuzz)
  add_executable(${target}_replay ${CMAKE_SOURCE_DIR}/fuzz/${target}.cpp ${CMAKE_SOURCE_DIR}/fuzz/replay_main.cpp)
  target_link_libraries(${target}_replay PRIVATE tolva_vod_proxy)
  string(REPLACE "_fuzz" "" corpus ${target})
  file(GLOB seeds CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/fuzz/corpus/${corpus}/*)
  add_test(NAME VodProxyFuzzCorpus.${corpus} COMMAND ${target}_replay ${seeds})
endforeach()
