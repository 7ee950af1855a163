# The log (line format, file sink, rotation, redaction) and panic reporting.
add_executable(logging_test ${CMAKE_CURRENT_LIST_DIR}/logging_test.cpp)
target_link_libraries(logging_test PRIVATE tolva_shell GTest::gtest_main)
tolva_build_paths(logging_test TOLVA_REDACTION_CASES "${CMAKE_SOURCE_DIR}/tests/fixtures/redaction-cases.json")
gtest_discover_tests(logging_test)
