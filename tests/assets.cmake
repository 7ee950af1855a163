add_executable(assets_test ${CMAKE_CURRENT_LIST_DIR}/assets_test.cpp)
target_link_libraries(assets_test PRIVATE tolva_asset_packer tolva_embedded_assets GTest::gtest_main)
# The embedded-bundle tests compare the table with the web build it was packed from.
tolva_build_paths(assets_test TOLVA_WEB_OUT_DIR "${TOLVA_WEB_OUT}")
gtest_discover_tests(assets_test)
