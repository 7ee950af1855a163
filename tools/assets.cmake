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
  ${TOLVA_WEB_DIR}/layouts/*
  ${TOLVA_WEB_DIR}/styles/*
  ${TOLVA_WEB_DIR}/locales/*
  ${TOLVA_WEB_DIR}/public/*)
foreach(f astro.config.mjs tailwind.config.mjs postcss.config.mjs package.json package-lock.json)
  if(EXISTS ${TOLVA_WEB_DIR}/${f})
    list(APPEND TOLVA_WEB_SOURCES ${TOLVA_WEB_DIR}/${f})
  endif()
endforeach()

# Build settings the pages read: the updater's release feed (the same address
# the native updater uses), the download page, the documentation site, and
# the outside addresses of the settings page and the offers card; all empty
# unless configured (an empty address hides what would link to it).
set(TOLVA_DOWNLOAD_PAGE_URL "" CACHE STRING "Download page the update screens and the receiver's get-the-app card link to (empty hides them)")
set(TOLVA_DOCS_URL "" CACHE STRING "Documentation site the documentation page shows (empty: the page says it is not available)")
set(TOLVA_PAGE_SETTINGS
  "PUBLIC_XT_ISSUES_URL|Issue page of the settings page's Report a bug"
  "PUBLIC_XT_FEEDBACK_URL|Feedback page of the settings page's Send feedback"
  "PUBLIC_XT_COMMUNITY_URL|Community invite of the settings page"
  "PUBLIC_XT_DONATE_SPONSORS_URL|First donation page of the settings page"
  "PUBLIC_XT_DONATE_KOFI_URL|Second donation page of the settings page"
  "PUBLIC_XT_DONATE_PAYPAL_URL|Third donation page of the settings page"
  "PUBLIC_XT_CREDIT_NAME|Name of the parent project in the About credit line (empty hides the line)"
  "PUBLIC_XT_CREDIT_AUTHOR|Author of the parent project in the credit line"
  "PUBLIC_XT_CREDIT_URL|Repository of the parent project"
  "PUBLIC_XT_LICENSE_FFMPEG_URL|The media tool's site in the licences card"
  "PUBLIC_XT_LICENSE_LGPL_URL|The LGPL 2.1 text in the licences card"
  "PUBLIC_XT_LICENSE_OFL_URL|The Open Font License in the licences card"
  "PUBLIC_XT_ATTRIBUTION_TMDB_URL|TMDB's site in the attribution"
  "PUBLIC_XT_ATTRIBUTION_TVDB_URL|TheTVDB's site in the attribution"
  "PUBLIC_XT_ATTRIBUTION_TVDB_SUBSCRIBE_URL|TheTVDB's subscription page in the attribution"
  "PUBLIC_XT_OFFERS_FEED_URL|Offers feed (empty: no request, built-in offers only)"
  "PUBLIC_XT_OFFERS_PLANS_URL|Default plans link of the offers"
  "PUBLIC_XT_OFFERS_WHATSAPP_URL|Default sales chat link of the offers"
  "PUBLIC_XT_OFFERS_TELEGRAM_URL|Default channel link of the offers"
  "PUBLIC_XT_OFFERS_TRIAL_URL|Default trial link of the offers"
  "PUBLIC_XT_OFFERS_SITE_HOSTS|Allowed hosts of the plans link (comma-separated)"
  "PUBLIC_XT_OFFERS_WHATSAPP_HOSTS|Allowed hosts of the sales chat link (comma-separated)"
  "PUBLIC_XT_OFFERS_TELEGRAM_HOSTS|Allowed hosts of the channel link (comma-separated)")
set(TOLVA_WEB_SETTINGS_TEXT "PUBLIC_XT_UPDATE_FEED_URL=${TOLVA_UPDATER_ENDPOINT}\nPUBLIC_XT_DOWNLOAD_PAGE_URL=${TOLVA_DOWNLOAD_PAGE_URL}\nPUBLIC_XT_DOCS_URL=${TOLVA_DOCS_URL}\n")
set(TOLVA_WEB_SETTINGS_ENV)
foreach(entry IN LISTS TOLVA_PAGE_SETTINGS)
  string(REPLACE "|" ";" parts "${entry}")
  list(GET parts 0 name)
  list(GET parts 1 doc)
  set(TOLVA_${name} "" CACHE STRING "${doc}")
  string(APPEND TOLVA_WEB_SETTINGS_TEXT "${name}=${TOLVA_${name}}\n")
  list(APPEND TOLVA_WEB_SETTINGS_ENV "${name}=${TOLVA_${name}}")
endforeach()
set(TOLVA_WEB_SETTINGS ${CMAKE_CURRENT_BINARY_DIR}/web-settings.txt)
file(CONFIGURE OUTPUT ${TOLVA_WEB_SETTINGS} CONTENT "${TOLVA_WEB_SETTINGS_TEXT}")
list(APPEND TOLVA_WEB_SOURCES ${TOLVA_WEB_SETTINGS})

set(TOLVA_WEB_STAMP ${CMAKE_CURRENT_BINARY_DIR}/web-build.stamp)
add_custom_command(
  OUTPUT ${TOLVA_WEB_STAMP}
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${TOLVA_WEB_OUT}
  COMMAND ${CMAKE_COMMAND} -E env TOLVA_WEB_OUT=${TOLVA_WEB_OUT} PUBLIC_XT_UPDATE_FEED_URL=${TOLVA_UPDATER_ENDPOINT}
    PUBLIC_XT_DOWNLOAD_PAGE_URL=${TOLVA_DOWNLOAD_PAGE_URL} PUBLIC_XT_DOCS_URL=${TOLVA_DOCS_URL} ${TOLVA_WEB_SETTINGS_ENV}
    ${TOLVA_NPM} run build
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
