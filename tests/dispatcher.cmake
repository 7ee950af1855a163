# The command path: dispatcher, command table, router, event sinks, start-up
# order (in process), and the real tolva-bridge driven as a child process.
add_executable(dispatcher_test ${CMAKE_CURRENT_LIST_DIR}/dispatcher_test.cpp ${CMAKE_CURRENT_LIST_DIR}/bridge_test.cpp)
target_link_libraries(dispatcher_test PRIVATE tolva_shell GTest::gtest_main)
tolva_build_paths(dispatcher_test TOLVA_BRIDGE_PATH "$<TARGET_FILE:tolva-bridge>")
add_dependencies(dispatcher_test tolva-bridge)
gtest_discover_tests(dispatcher_test)
