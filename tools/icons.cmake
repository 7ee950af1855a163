# The logo mark at every icon size, painted at build time; the 128 px image is
# compiled into the executable (tray and window icon). The install target puts
# the executable, the desktop entry and the hicolor icons in place.
pkg_check_modules(CAIRO REQUIRED IMPORTED_TARGET cairo)

add_executable(paint_icons ${CMAKE_SOURCE_DIR}/icons/paint_icons.cpp)
target_link_libraries(paint_icons PRIVATE PkgConfig::CAIRO)

set(TOLVA_ICON_DIR ${CMAKE_BINARY_DIR}/icons)
set(TOLVA_ICON_SIZES 16 24 32 48 64 128 256)
set(TOLVA_ICON_FILES)
foreach(size ${TOLVA_ICON_SIZES})
  list(APPEND TOLVA_ICON_FILES ${TOLVA_ICON_DIR}/hicolor/${size}x${size}/apps/com.tolvaiptv.app.png)
endforeach()
add_custom_command(
  OUTPUT ${TOLVA_ICON_FILES} ${TOLVA_ICON_DIR}/logo_mark.cpp
  COMMAND paint_icons ${TOLVA_ICON_DIR}
  DEPENDS paint_icons
  COMMENT "Painting the logo mark"
  VERBATIM)
add_custom_target(tolva_icons ALL DEPENDS ${TOLVA_ICON_FILES})

add_library(tolva_logo_mark STATIC ${TOLVA_ICON_DIR}/logo_mark.cpp)
target_include_directories(tolva_logo_mark PUBLIC ${CMAKE_SOURCE_DIR}/icons)
target_link_libraries(tolva-iptv PRIVATE tolva_logo_mark)

include(GNUInstallDirs)
install(TARGETS tolva-iptv RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${CMAKE_SOURCE_DIR}/icons/com.tolvaiptv.app.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
foreach(size ${TOLVA_ICON_SIZES})
  install(FILES ${TOLVA_ICON_DIR}/hicolor/${size}x${size}/apps/com.tolvaiptv.app.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
endforeach()
