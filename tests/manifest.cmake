# Application description, permission table and scopes.
if(TARGET tolva_manifest)
  file(GLOB TOLVA_MANIFEST_TESTS CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/manifest_*_test.cpp)
  add_executable(manifest_test ${TOLVA_MANIFEST_TESTS})
  target_link_libraries(manifest_test PRIVATE tolva_manifest GTest::gtest_main)
  gtest_discover_tests(manifest_test)
endif()
