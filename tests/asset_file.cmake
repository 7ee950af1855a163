# Local files of the asset route: scope on the canonical path, regular files
# only, byte ranges.
if(TARGET tolva_plugins)
  add_executable(asset_file_test ${CMAKE_CURRENT_LIST_DIR}/asset_file_test.cpp)
  target_link_libraries(asset_file_test PRIVATE tolva_plugins GTest::gtest_main)
  gtest_discover_tests(asset_file_test)
endif()
