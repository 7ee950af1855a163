# The LAN receiver: readers, store, pairing and text rules in process, then the
# commands and the server through tolva-bridge and real sockets. Every binary
# runs inside a network namespace of its own (in_netns.sh).
set(TOLVA_NETNS ${CMAKE_CURRENT_LIST_DIR}/receiver/in_netns.sh)

add_executable(receiver_unit_test ${CMAKE_CURRENT_LIST_DIR}/receiver/receiver_unit_test.cpp)
target_link_libraries(receiver_unit_test PRIVATE tolva_receiver GTest::gtest_main)
set_target_properties(receiver_unit_test PROPERTIES CROSSCOMPILING_EMULATOR ${TOLVA_NETNS})
gtest_discover_tests(receiver_unit_test DISCOVERY_TIMEOUT 30 PROPERTIES TIMEOUT 120)

if(TARGET tolva-bridge)
  add_executable(receiver_bridge_test ${CMAKE_CURRENT_LIST_DIR}/receiver/receiver_bridge_test.cpp)
  target_include_directories(receiver_bridge_test PRIVATE ${CMAKE_CURRENT_LIST_DIR})
  target_link_libraries(receiver_bridge_test PRIVATE tolva_receiver Boost::headers GTest::gtest_main Threads::Threads)
  tolva_build_paths(receiver_bridge_test TOLVA_BRIDGE_PATH "$<TARGET_FILE:tolva-bridge>")
  set_target_properties(receiver_bridge_test PROPERTIES CROSSCOMPILING_EMULATOR ${TOLVA_NETNS})
  add_dependencies(receiver_bridge_test tolva-bridge)
  gtest_discover_tests(receiver_bridge_test DISCOVERY_TIMEOUT 30 PROPERTIES TIMEOUT 180)
endif()

# mDNS between two devices: the test's namespace and a peer one joined by a veth
# pair, each with its own system bus and avahi-daemon (in_netns_pair.sh). One
# ctest entry per set-up, so the daemons start once per entry.
if(TARGET tolva-bridge)
  set(TOLVA_NETNS_PAIR ${CMAKE_CURRENT_LIST_DIR}/receiver/in_netns_pair.sh)
  add_executable(receiver_mdns_test ${CMAKE_CURRENT_LIST_DIR}/receiver/receiver_mdns_test.cpp)
  target_include_directories(receiver_mdns_test PRIVATE ${CMAKE_CURRENT_LIST_DIR})
  target_link_libraries(receiver_mdns_test PRIVATE tolva_receiver Boost::headers nlohmann_json::nlohmann_json
    GTest::gtest_main Threads::Threads)
  tolva_build_paths(receiver_mdns_test TOLVA_BRIDGE_PATH "$<TARGET_FILE:tolva-bridge>")
  add_dependencies(receiver_mdns_test tolva-bridge)
  add_test(NAME receiver_mdns COMMAND ${TOLVA_NETNS_PAIR} $<TARGET_FILE:receiver_mdns_test>
    --gtest_filter=ReceiverMdns.*)
  add_test(NAME receiver_mdns_no_daemon COMMAND ${TOLVA_NETNS_PAIR} $<TARGET_FILE:receiver_mdns_test>
    --gtest_filter=ReceiverMdnsNoDaemon.*)
  set_tests_properties(receiver_mdns_no_daemon PROPERTIES ENVIRONMENT TOLVA_MDNS_HERE=off)
  set_tests_properties(receiver_mdns receiver_mdns_no_daemon PROPERTIES TIMEOUT 240)
  # The longest native test (about 30 s): started first, it no longer trails the parallel run.
  set_tests_properties(receiver_mdns PROPERTIES COST 1000)
endif()

# The receiver's fuzz targets as plain programs over their seed corpora.
foreach(target receiver_body_fuzz known_host_fuzz)
  add_executable(${target}_replay ${CMAKE_SOURCE_DIR}/fuzz/${target}.cpp ${CMAKE_SOURCE_DIR}/fuzz/replay_main.cpp)
  target_link_libraries(${target}_replay PRIVATE tolva_receiver)
  string(REPLACE "_fuzz" "" corpus ${target})
  file(GLOB seeds CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/fuzz/corpus/${corpus}/*)
  add_test(NAME ReceiverFuzzCorpus.${corpus} COMMAND ${target}_replay ${seeds})
endforeach()
