# The guarded manifest probe beside curl on a 2 MiB loopback manifest (printed, never asserted).
add_executable(sniffer_probe_bench ${CMAKE_CURRENT_LIST_DIR}/sniffer_probe.cpp
  ${CMAKE_SOURCE_DIR}/tests/support/probe_test_policy.cpp)
target_include_directories(sniffer_probe_bench PRIVATE ${CMAKE_SOURCE_DIR}/tests/support)
target_link_libraries(sniffer_probe_bench PRIVATE tolva_sniffer Threads::Threads)
