# Command-name matching and a loop-path dispatch: time and heap allocations per call.
add_executable(dispatcher_bench ${CMAKE_CURRENT_LIST_DIR}/dispatcher_bench.cpp)
target_link_libraries(dispatcher_bench PRIVATE tolva_app benchmark::benchmark)
