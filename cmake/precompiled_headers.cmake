# Precompiled headers shared by every C++ target of the tree.
#
# Nearly every translation unit parses nlohmann/json, Boost.Asio and spdlog
# (and the tests GoogleTest) again; parsing them once per build saves a large
# part of the compile time. Two donor targets compile the headers (one without
# and one with GoogleTest); every other target reuses the donor's result, so a
# build compiles them twice in all. A target whose flags would not match the
# donor's (another language standard or extra -f options) sets the property
# TOLVA_NO_PCH to keep its own parse.
option(TOLVA_PCH "Precompile the heavy third-party headers" ON)

set(TOLVA_PCH_HEADERS
  <algorithm> <array> <atomic> <chrono> <condition_variable> <cstdint> <cstdlib> <cstring> <deque>
  <expected> <filesystem> <fstream> <functional> <future> <map> <memory> <mutex> <optional> <set>
  <span> <sstream> <string> <string_view> <thread> <unordered_map> <utility> <vector>
  <boost/asio/as_tuple.hpp> <boost/asio/awaitable.hpp> <boost/asio/co_spawn.hpp> <boost/asio/detached.hpp>
  <boost/asio/io_context.hpp> <boost/asio/ip/tcp.hpp> <boost/asio/post.hpp> <boost/asio/steady_timer.hpp>
  <boost/asio/strand.hpp> <boost/asio/thread_pool.hpp> <boost/asio/use_awaitable.hpp> <boost/asio/use_future.hpp>
  <nlohmann/json.hpp> <spdlog/logger.h> <fmt/format.h>)

function(tolva_pch_donor name headers)
  add_library(${name} OBJECT ${CMAKE_SOURCE_DIR}/cmake/pch_donor.cpp)
  target_link_libraries(${name} PRIVATE Boost::headers nlohmann_json::nlohmann_json spdlog::spdlog Threads::Threads ${ARGN})
  target_precompile_headers(${name} PRIVATE ${headers})
endfunction()

# Every target defined in `dir` and below.
function(tolva_targets_below dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub ${subdirs})
    tolva_targets_below(${sub} more)
    list(APPEND targets ${more})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

# Called once at the end of the top-level list, when every target exists.
function(tolva_apply_precompiled_headers)
  if(NOT TOLVA_PCH)
    return()
  endif()
  tolva_pch_donor(tolva_pch "${TOLVA_PCH_HEADERS}")
  find_package(GTest REQUIRED)
  tolva_pch_donor(tolva_pch_gtest "${TOLVA_PCH_HEADERS};<gtest/gtest.h>" GTest::gtest)
  # The compiler takes a precompiled header only where every macro defined
  # while it was made is defined the same way: the definitions the donors
  # get from spdlog and GoogleTest go to every target (they only steer those
  # libraries' own headers).
  set(shared_defs)
  set(shared_options)
  foreach(lib spdlog::spdlog fmt::fmt GTest::gtest)
    if(TARGET ${lib})
      get_target_property(defs ${lib} INTERFACE_COMPILE_DEFINITIONS)
      if(defs)
        list(APPEND shared_defs ${defs})
      endif()
      get_target_property(options ${lib} INTERFACE_COMPILE_OPTIONS)
      foreach(o ${options})
        if(o MATCHES "^-D")
          list(APPEND shared_options ${o})
        endif()
      endforeach()
    endif()
  endforeach()
  tolva_targets_below(${CMAKE_SOURCE_DIR} targets)
  foreach(t ${targets})
    if(t STREQUAL tolva_pch OR t STREQUAL tolva_pch_gtest)
      continue()
    endif()
    get_target_property(type ${t} TYPE)
    if(NOT type MATCHES "^(STATIC_LIBRARY|OBJECT_LIBRARY|EXECUTABLE|SHARED_LIBRARY|MODULE_LIBRARY)$")
      continue()
    endif()
    get_target_property(skip ${t} TOLVA_NO_PCH)
    if(skip)
      continue()
    endif()
    # A target that links GoogleTest (directly or through a test-support library) takes the donor with it.
    get_target_property(libs ${t} LINK_LIBRARIES)
    set(donor tolva_pch)
    if(libs AND libs MATCHES "GTest::|gtest|gmock|_test_support")
      set(donor tolva_pch_gtest)
    endif()
    target_compile_definitions(${t} PRIVATE ${shared_defs})
    target_compile_options(${t} PRIVATE ${shared_options})
    target_precompile_headers(${t} REUSE_FROM ${donor})
  endforeach()
endfunction()
