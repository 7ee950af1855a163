# The application level: command bodies bound to the shell's command table,
# and the headless tolva-bridge that drives them over JSON lines.
add_library(tolva_app STATIC ${CMAKE_CURRENT_LIST_DIR}/commands.cpp)
target_include_directories(tolva_app PUBLIC ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(tolva_app PUBLIC tolva_shell tolva_manifest)
foreach(feature tolva_plugins tolva_warmup tolva_vod_proxy tolva_audio_proxy tolva_vod_audio_proxy tolva_external_player tolva_receiver
        tolva_sniffer tolva_desktop)
  if(TARGET ${feature})
    target_link_libraries(tolva_app PUBLIC ${feature})
  endif()
endforeach()

add_executable(tolva-bridge ${CMAKE_CURRENT_LIST_DIR}/bridge/main.cpp)
target_link_libraries(tolva-bridge PRIVATE tolva_app)
set_target_properties(tolva-bridge PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
