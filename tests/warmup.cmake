# The warm-up downloader: its records, and its commands through the real
# tolva-bridge against a scriptable HTTP server on 127.0.0.1.
add_executable(warmup_unit_test ${CMAKE_CURRENT_LIST_DIR}/warmup/warmup_records_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/warmup/warmup_job_test.cpp ${CMAKE_CURRENT_LIST_DIR}/warmup/doc_server.cpp)
target_include_directories(warmup_unit_test PRIVATE ${CMAKE_CURRENT_LIST_DIR}/warmup)
target_link_libraries(warmup_unit_test PRIVATE tolva_warmup GTest::gtest_main)
gtest_discover_tests(warmup_unit_test PROPERTIES TIMEOUT 60)

if(TARGET tolva-bridge)
  add_executable(warmup_bridge_test ${CMAKE_CURRENT_LIST_DIR}/warmup/warmup_bridge_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/warmup/doc_server.cpp ${CMAKE_CURRENT_LIST_DIR}/plugins/bridge_client.cpp)
  target_include_directories(warmup_bridge_test PRIVATE ${CMAKE_CURRENT_LIST_DIR}/warmup ${CMAKE_CURRENT_LIST_DIR}/plugins)
  target_link_libraries(warmup_bridge_test PRIVATE nlohmann_json::nlohmann_json PkgConfig::SODIUM GTest::gtest_main
    Threads::Threads)
  tolva_build_paths(warmup_bridge_test TOLVA_BRIDGE_EXE "$<TARGET_FILE:tolva-bridge>")
  add_dependencies(warmup_bridge_test tolva-bridge)
  gtest_discover_tests(warmup_bridge_test PROPERTIES TIMEOUT 120)
endif()

# The job spec reader's fuzz target as a plain program over its seed corpus.
add_executable(warmup_spec_fuzz_replay ${CMAKE_SOURCE_DIR}/fuzz/warmup_spec_fuzz.cpp ${CMAKE_SOURCE_DIR}/fuzz/replay_main.cpp)
target_link_libraries(warmup_spec_fuzz_replay PRIVATE tolva_warmup)
file(GLOB TOLVA_WARMUP_SPEC_SEEDS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/fuzz/corpus/warmup_spec/*)
add_test(NAME WarmupFuzzCorpus.warmup_spec COMMAND warmup_spec_fuzz_replay ${TOLVA_WARMUP_SPEC_SEEDS})
