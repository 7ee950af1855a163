# The updater: minisign, signed version, endpoint rule, versions, feed,
# package limit and install on their own, then the two commands through tolva-bridge against a local HTTPS server.
find_package(OpenSSL REQUIRED)
add_executable(desktop_unit_test ${CMAKE_CURRENT_LIST_DIR}/desktop/updater_unit_test.cpp)
target_link_libraries(desktop_unit_test PRIVATE tolva_desktop GTest::gtest_main OpenSSL::SSL OpenSSL::Crypto)
tolva_build_paths(desktop_unit_test TOLVA_BRIDGE_PATH "")
gtest_discover_tests(desktop_unit_test PROPERTIES TIMEOUT 120)

if(TARGET tolva-bridge)
  add_executable(desktop_bridge_test ${CMAKE_CURRENT_LIST_DIR}/desktop/updater_bridge_test.cpp)
  target_link_libraries(desktop_bridge_test PRIVATE nlohmann_json::nlohmann_json GTest::gtest_main
    OpenSSL::SSL OpenSSL::Crypto PkgConfig::SODIUM Threads::Threads)
  tolva_build_paths(desktop_bridge_test TOLVA_BRIDGE_PATH "$<TARGET_FILE:tolva-bridge>")
  add_dependencies(desktop_bridge_test tolva-bridge)
  gtest_discover_tests(desktop_bridge_test DISCOVERY_TIMEOUT 30 PROPERTIES TIMEOUT 180)
endif()

# Discord presence: frames and buttons on their own, the commands through the
# bridge against a fake Discord client on a Unix socket.
if(TARGET tolva-bridge)
  add_executable(discord_test ${CMAKE_CURRENT_LIST_DIR}/desktop/discord_test.cpp)
  target_link_libraries(discord_test PRIVATE tolva_desktop GTest::gtest_main)
  tolva_build_paths(discord_test TOLVA_BRIDGE_PATH "$<TARGET_FILE:tolva-bridge>")
  add_dependencies(discord_test tolva-bridge)
  gtest_discover_tests(discord_test DISCOVERY_TIMEOUT 30 PROPERTIES TIMEOUT 120)
endif()

# The codec extension installer against a stand-in powershell on PATH, and
# both of its commands through the bridge.
if(TARGET tolva-bridge)
  add_executable(hevc_test ${CMAKE_CURRENT_LIST_DIR}/desktop/hevc_test.cpp)
  target_link_libraries(hevc_test PRIVATE tolva_desktop GTest::gtest_main)
  tolva_build_paths(hevc_test TOLVA_BRIDGE_PATH "$<TARGET_FILE:tolva-bridge>")
  add_dependencies(hevc_test tolva-bridge)
  gtest_discover_tests(hevc_test DISCOVERY_TIMEOUT 30 PROPERTIES TIMEOUT 180)
endif()

# The fuzz targets of the minisign readers, the Discord frame reader and the
# endpoint rule as plain programs over their seed corpora.
foreach(target minisign_fuzz discord_frame_fuzz update_endpoint_fuzz)
  add_executable(${target}_replay ${CMAKE_SOURCE_DIR}/fuzz/${target}.cpp ${CMAKE_SOURCE_DIR}/fuzz/replay_main.cpp)
  target_link_libraries(${target}_replay PRIVATE tolva_desktop)
  string(REPLACE "_fuzz" "" corpus ${target})
  file(GLOB seeds CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/fuzz/corpus/${corpus}/*)
  add_test(NAME DesktopFuzzCorpus.${corpus} COMMAND ${target}_replay ${seeds})
endforeach()
