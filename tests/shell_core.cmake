add_executable(shell_core_test ${CMAKE_CURRENT_LIST_DIR}/shell_core_test.cpp)
target_link_libraries(shell_core_test PRIVATE tolva_shell GTest::gtest_main)
gtest_discover_tests(shell_core_test)
