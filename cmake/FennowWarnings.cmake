# Project-wide warning set, applied per target so that third-party code is not affected.
function(fennow_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion
    -Wnon-virtual-dtor -Wold-style-cast -Wcast-align -Woverloaded-virtual -Wnull-dereference -Wimplicit-fallthrough)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    # GCC-only warning names in diagnostic pragmas are not errors under clang.
    target_compile_options(${target} PRIVATE -Wno-unknown-warning-option)
  endif()
  if(FENNOW_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# One static library per module: every .cpp under the module's folder, public headers under include/.
# Private headers are included by their path from src/ ("engine/decode/jpeg_common.hpp"), so that
# same-named files of two modules never collide. What is under testing/ belongs to the module's
# testing target only.
function(fennow_module name dir)
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${dir}/*.cpp)
  list(FILTER sources EXCLUDE REGEX "^${dir}/testing/")
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${dir}/include PRIVATE ${dir})
  fennow_warnings(${name})
endfunction()

# One test executable per module folder under tests/; its tests carry its name as their label
# (ctest -L engine_tests).
function(fennow_test_suite name dir)
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${dir}/*.cpp)
  add_executable(${name} ${sources})
  fennow_warnings(${name})
  target_link_libraries(${name} PRIVATE ${ARGN} GTest::gtest GTest::gmock GTest::gtest_main)
  # Parsing GoogleTest and GoogleMock costs each test file about two seconds of its three; parsed
  # once per suite, the three builds of CI save minutes.
  target_precompile_headers(${name} PRIVATE <gtest/gtest.h> <gmock/gmock.h>)
  target_compile_definitions(${name} PRIVATE FENNOW_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300 LABELS ${name})
endfunction()
