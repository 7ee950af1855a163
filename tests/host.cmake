# The GTK host against the real engine, each test under its own Xvfb.
add_executable(host_test ${CMAKE_CURRENT_LIST_DIR}/host_test.cpp)
target_link_libraries(host_test PRIVATE tolva_host_gtk GTest::gtest)
gtest_discover_tests(host_test PROPERTIES TIMEOUT 120)
