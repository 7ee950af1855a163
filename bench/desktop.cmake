# The updater's signature check and package download beside minisign and curl (printed, never asserted).
find_package(OpenSSL REQUIRED)
add_executable(desktop_updater_bench ${CMAKE_CURRENT_LIST_DIR}/desktop_updater.cpp)
target_link_libraries(desktop_updater_bench PRIVATE tolva_desktop OpenSSL::SSL OpenSSL::Crypto Threads::Threads)
