# The host plugins through the real tolva-bridge: real files, a real HTTP
# server on 127.0.0.1, a real gnome-keyring-daemon on a private session bus.
if(TARGET tolva-bridge)
  file(GLOB TOLVA_PLUGIN_TESTS CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/plugins/*.cpp)
  add_executable(plugins_test ${TOLVA_PLUGIN_TESTS})
  target_link_libraries(plugins_test PRIVATE nlohmann_json::nlohmann_json PkgConfig::SODIUM GTest::gtest_main
    Threads::Threads ZLIB::ZLIB)
  tolva_build_paths(plugins_test TOLVA_BRIDGE_EXE "$<TARGET_FILE:tolva-bridge>")
  add_dependencies(plugins_test tolva-bridge)
  gtest_discover_tests(plugins_test PROPERTIES TIMEOUT 120)
endif()
