# The LAN receiver under load: /state beside a bare Beast server (wrk), the
# event fan-out, slowloris, a /pair flood and a connection storm. Printed,
# never asserted; run inside a network namespace of its own:
#   tests/receiver/in_netns.sh build/bench/receiver_bench
if(TARGET tolva-bridge)
  # The bridge session helper reports through gtest.
  find_package(GTest REQUIRED)
  add_executable(receiver_bench ${CMAKE_CURRENT_LIST_DIR}/receiver/receiver_bench.cpp)
  target_include_directories(receiver_bench PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  target_link_libraries(receiver_bench PRIVATE Boost::headers nlohmann_json::nlohmann_json GTest::gtest Threads::Threads)
  tolva_build_paths(receiver_bench TOLVA_BRIDGE_PATH "$<TARGET_FILE:tolva-bridge>")
  add_dependencies(receiver_bench tolva-bridge)
  set_target_properties(receiver_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
endif()
