# The page sniffer: the address rule, the session and its reports in process,
# and the commands through tolva-bridge.
add_executable(sniffer_address_test ${CMAKE_CURRENT_LIST_DIR}/sniffer/public_address_test.cpp)
target_link_libraries(sniffer_address_test PRIVATE tolva_sniffer GTest::gtest_main)
gtest_discover_tests(sniffer_address_test PROPERTIES TIMEOUT 60)

if(TARGET tolva_app)
  add_executable(sniffer_unit_test ${CMAKE_CURRENT_LIST_DIR}/sniffer/sniffer_unit_test.cpp)
  target_link_libraries(sniffer_unit_test PRIVATE tolva_app GTest::gtest_main)
  gtest_discover_tests(sniffer_unit_test PROPERTIES TIMEOUT 120)
endif()

# The guarded fetch with the test-only loopback policy and scripted resolver.
add_library(tolva_probe_test_support STATIC ${CMAKE_CURRENT_LIST_DIR}/support/probe_test_policy.cpp)
target_include_directories(tolva_probe_test_support PUBLIC ${CMAKE_CURRENT_LIST_DIR}/support)
target_link_libraries(tolva_probe_test_support PUBLIC tolva_sniffer)
add_executable(sniffer_probe_test ${CMAKE_CURRENT_LIST_DIR}/sniffer/safe_fetch_test.cpp)
target_link_libraries(sniffer_probe_test PRIVATE tolva_probe_test_support GTest::gtest_main Threads::Threads)
gtest_discover_tests(sniffer_probe_test PROPERTIES TIMEOUT 180)

if(TARGET tolva-bridge)
  add_executable(sniffer_bridge_test ${CMAKE_CURRENT_LIST_DIR}/sniffer/sniffer_bridge_test.cpp)
  target_include_directories(sniffer_bridge_test PRIVATE ${CMAKE_CURRENT_LIST_DIR})
  target_link_libraries(sniffer_bridge_test PRIVATE Boost::headers nlohmann_json::nlohmann_json GTest::gtest_main Threads::Threads)
  tolva_build_paths(sniffer_bridge_test TOLVA_BRIDGE_PATH "$<TARGET_FILE:tolva-bridge>")
  add_dependencies(sniffer_bridge_test tolva-bridge)
  gtest_discover_tests(sniffer_bridge_test PROPERTIES TIMEOUT 120)
  # The test-only probe policy never reaches a shipped binary.
  add_test(NAME SnifferProbe.ShippedBinariesHoldNoTestPolicy
    COMMAND ${CMAKE_COMMAND} -DMARKER=tolva-probe-test-policy-loopback -DSYMBOL=loopback_or_public
      "-DFILES=$<TARGET_FILE:tolva-bridge>;$<$<TARGET_EXISTS:tolva-iptv>:$<TARGET_FILE_DIR:tolva-bridge>/tolva-iptv>"
      -P ${CMAKE_CURRENT_LIST_DIR}/sniffer/no_test_policy.cmake)
endif()

# The system resolver in a namespace of its own with a hosts file of test names.
add_executable(sniffer_resolver_test ${CMAKE_CURRENT_LIST_DIR}/sniffer/system_resolver_test.cpp)
target_include_directories(sniffer_resolver_test PRIVATE ${CMAKE_CURRENT_LIST_DIR}/support ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(sniffer_resolver_test PRIVATE tolva_sniffer GTest::gtest_main Threads::Threads)
if(TARGET tolva-bridge)
  tolva_build_paths(sniffer_resolver_test TOLVA_BRIDGE_PATH "$<TARGET_FILE:tolva-bridge>")
  add_dependencies(sniffer_resolver_test tolva-bridge)
endif()
set_target_properties(sniffer_resolver_test PROPERTIES CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/sniffer/in_public_ns.sh)
gtest_discover_tests(sniffer_resolver_test DISCOVERY_TIMEOUT 30 PROPERTIES TIMEOUT 120)

# The candidate reader's and the redirect reading's fuzz targets as plain
# programs over their seed corpora.
foreach(target sniffed_candidates_fuzz redirect_location_fuzz)
  add_executable(${target}_replay ${CMAKE_SOURCE_DIR}/fuzz/${target}.cpp ${CMAKE_SOURCE_DIR}/fuzz/replay_main.cpp)
  target_link_libraries(${target}_replay PRIVATE tolva_sniffer)
  string(REPLACE "_fuzz" "" corpus ${target})
  file(GLOB seeds CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/fuzz/corpus/${corpus}/*)
  add_test(NAME SnifferFuzzCorpus.${corpus} COMMAND ${target}_replay ${seeds})
endforeach()
