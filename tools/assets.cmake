# The embedded asset table: the web build, the packer, and the library that
# carries the packed files (tolva_embedded_assets, defining embedded_asset_bundle()).

add_library(tolva_asset_packer STATIC ${CMAKE_CURRENT_LIST_DIR}/asset_packer.cpp)
target_include_directories(tolva_asset_packer PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(tolva_asset_packer PUBLIC tolva_manifest PkgConfig::BROTLI PkgConfig::SODIUM Threads::Threads)

add_executable(pack_assets ${CMAKE_CURRENT_LIST_DIR}/pack_assets.cpp)
target_link_libraries(pack_assets PRIVATE tolva_asset_packer)

# Web build: reruns only when a page source changes; the stamp keeps ninja from
# running npm on every build. The output folder is emptied first so that files
# removed from the pages do not linger in the table.
find_program(TOLVA_NPM npm REQUIRED)
file(GLOB_RECURSE TOLVA_WEB_SOURCES CONFIGURE_DEPENDS
  ${TOLVA_WEB_DIR}/pages/*
  ${TOLVA_WEB_DIR}/lib/*
  ${TOLVA_WEB_DIR}/components/*
  ${TOLVA_WEB_DIR}/locales/*
  ${TOLVA_WEB_DIR}/public/*)
foreach(f astro.config.mjs package.json package-lock.json)
  if(EXISTS ${TOLVA_WEB_DIR}/${f})
    list(APPEND TOLVA_WEB_SOURCES ${TOLVA_WEB_DIR}/${f})
  endif()
endforeach()

set(TOLVA_WEB_STAMP ${CMAKE_CURRENT_BINARY_DIR}/web-build.stamp)
add_custom_command(
  OUTPUT ${TOLVA_WEB_STAMP}
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${TOLVA_WEB_OUT}
  COMMAND ${CMAKE_COMMAND} -E env TOLVA_WEB_OUT=${TOLVA_WEB_OUT} ${TOLVA_NPM} run build
  COMMAND ${CMAKE_COMMAND} -E touch ${TOLVA_WEB_STAMP}
  WORKING_DIRECTORY ${TOLVA_WEB_DIR}
  DEPENDS ${TOLVA_WEB_SOURCES}
  COMMENT "Building the web pages into ${TOLVA_WEB_OUT}"
  VERBATIM)

set(TOLVA_ASSETS_CPP ${CMAKE_CURRENT_BINARY_DIR}/embedded_assets.cpp)
set(TOLVA_ASSETS_BLOB ${CMAKE_CURRENT_BINARY_DIR}/embedded_assets.bin)
add_custom_command(
  OUTPUT ${TOLVA_ASSETS_CPP} ${TOLVA_ASSETS_BLOB}
  COMMAND pack_assets --input ${TOLVA_WEB_OUT} --cpp ${TOLVA_ASSETS_CPP} --blob ${TOLVA_ASSETS_BLOB}
          --require /index.html
  DEPENDS pack_assets ${TOLVA_WEB_STAMP}
  COMMENT "Packing the embedded web assets"
  VERBATIM)
# The object file embeds the blob through .incbin, which the compiler's
# dependency scan does not see.
set_source_files_properties(${TOLVA_ASSETS_CPP} PROPERTIES OBJECT_DEPENDS ${TOLVA_ASSETS_BLOB})

add_library(tolva_embedded_assets STATIC ${TOLVA_ASSETS_CPP})
target_link_libraries(tolva_embedded_assets PUBLIC tolva_manifest)
