# Shared native helpers: tokens, hex, spawning and reaping; the url layer and
# its same-origin test (Node's URL is the oracle); the data folders.
foreach(name helpers_test url_test store_paths_test)
  add_executable(${name} ${CMAKE_CURRENT_LIST_DIR}/${name}.cpp)
  target_link_libraries(${name} PRIVATE tolva_shell GTest::gtest_main)
  gtest_discover_tests(${name})
endforeach()
target_link_libraries(url_test PRIVATE tolva_net)
# The web-platform URL cases, read by the url test as a table.
tolva_build_paths(url_test TOLVA_URL_TEST_DATA "${CMAKE_CURRENT_LIST_DIR}/fixtures/urltestdata.json")
# Unicode white space in the net layer's text helpers.
add_executable(unicode_space_test ${CMAKE_CURRENT_LIST_DIR}/unicode_space_test.cpp)
target_link_libraries(unicode_space_test PRIVATE tolva_net GTest::gtest_main)
gtest_discover_tests(unicode_space_test)
