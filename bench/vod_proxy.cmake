# The loopback proxy against direct reads, time to first byte of a mid-file
# range, and the cluster walker's extraction speed. Printed, never asserted:
#   build/bench/vod_proxy_bench            (1 GiB film; TOLVA_BENCH_MB=256 for a smaller one)
if(TARGET vod_proxy_test_support)
  add_executable(vod_proxy_bench ${CMAKE_CURRENT_LIST_DIR}/vod_proxy/vod_proxy_bench.cpp)
  target_link_libraries(vod_proxy_bench PRIVATE vod_proxy_test_support)
  set_target_properties(vod_proxy_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
endif()
