# The media-tool proxies against ffmpeg run directly: CPU per media second and
# latency to the first AAC byte (live), throughput and time to first byte
# (film). Printed, never asserted:  build/bench/media_proxy_bench
if(TARGET media_tool_test_support)
  add_executable(media_proxy_bench ${CMAKE_CURRENT_LIST_DIR}/media_proxy/media_proxy_bench.cpp)
  target_link_libraries(media_proxy_bench PRIVATE tolva_audio_proxy tolva_vod_audio_proxy media_tool_test_support)
  set_target_properties(media_proxy_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
endif()
