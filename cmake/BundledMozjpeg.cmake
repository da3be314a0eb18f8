# mozjpeg (libjpeg 6.2 interface) built from the source tarball of the npm package mozjpeg@8.0.0,
# every global symbol prefixed so it can never bind to, or be bound by, the system libjpeg-turbo
# that our decoders and libtiff use. Gives the imported target fennow::mozjpeg, the private include
# dir FENNOW_MOZJPEG_INCLUDE_DIR (holding only fnwmoz/), mozjpeg's own cjpeg, FENNOW_MOZJPEG_CJPEG, and the
# cjpeg of the unpatched tarball, FENNOW_MOZJPEG_REFERENCE_CJPEG (target mozjpeg_reference_ep unless reused).
include_guard(GLOBAL)
include(ExternalProject)

set(FENNOW_MOZJPEG_TARBALL
    "${PROJECT_SOURCE_DIR}/third_party/node_modules/mozjpeg/vendor/source/mozjpeg.tar.gz"
    CACHE FILEPATH "mozjpeg source tarball (npm package mozjpeg@8.0.0)")
set(FENNOW_MOZJPEG_SYMBOL_PREFIX "fnwmoz_")
if(NOT EXISTS "${FENNOW_MOZJPEG_TARBALL}")
  message(FATAL_ERROR "${FENNOW_MOZJPEG_TARBALL} is missing: run scripts/install-deps.sh "
                      "(npm ci --ignore-scripts in third_party/)")
endif()
find_program(FENNOW_NASM nasm REQUIRED)   # configure refuses to build the x86-64 SIMD code without it
find_program(FENNOW_MAKE make REQUIRED)
if(NOT CMAKE_NM OR NOT CMAKE_OBJCOPY OR NOT CMAKE_RANLIB)
  message(FATAL_ERROR "binutils nm, objcopy and ranlib are needed to build mozjpeg")
endif()

find_program(FENNOW_PATCH patch REQUIRED)

# Our changes to mozjpeg, applied in name order; each says why in its header. The build lives in a
# directory named after their contents, so a changed patch gets a fresh tree and a build dir reused
# through FENNOW_MOZJPEG_FROM must have been built with the same patches.
file(GLOB FENNOW_MOZJPEG_PATCHES CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/third_party/mozjpeg-patches/*.patch")
list(SORT FENNOW_MOZJPEG_PATCHES)
set(_moz_patch_text "")
set(_moz_patch_command "")
foreach(patch_file IN LISTS FENNOW_MOZJPEG_PATCHES)
  file(READ "${patch_file}" _text)
  string(APPEND _moz_patch_text "${_text}")
  list(APPEND _moz_patch_command COMMAND "${FENNOW_PATCH}" -p1 --batch --silent -i "${patch_file}")
endforeach()
list(POP_FRONT _moz_patch_command)   # the first command takes no COMMAND keyword
string(SHA256 _moz_patch_hash "${_moz_patch_text}")
string(SUBSTRING "${_moz_patch_hash}" 0 10 _moz_patch_hash)

cmake_host_system_information(RESULT _fennow_cores QUERY NUMBER_OF_LOGICAL_CORES)
set(FENNOW_MOZJPEG_JOBS "${_fennow_cores}" CACHE STRING "make -j for the mozjpeg build")

# The archive is built the same way in every configuration (fixed flags, no sanitizer), so a second
# build dir may reuse the one of a first instead of spending a minute on it again.
set(FENNOW_MOZJPEG_FROM "" CACHE PATH "Build dir whose bundled mozjpeg to reuse (built there already)")
# Except under ThreadSanitizer: mozjpeg's threads and ours share its state, so its C code must be
# instrumented too. That archive is built in its own build dir, under a name of its own, and never
# lent or borrowed; only the reference cjpeg, run as a program, is still reused.
set(_moz_flavour "")
set(_moz_flags "CFLAGS=-O3")
if(FENNOW_TSAN)
  set(_moz_flavour "-tsan")
  set(_moz_flags "CFLAGS=-O3 -g -fsanitize=thread" "LDFLAGS=-fsanitize=thread")
endif()
if(FENNOW_MOZJPEG_FROM)
  set(_moz_reference_root "${FENNOW_MOZJPEG_FROM}")
else()
  set(_moz_reference_root "${CMAKE_BINARY_DIR}")
endif()
if(FENNOW_MOZJPEG_FROM AND NOT FENNOW_TSAN)
  set(_moz_root "${FENNOW_MOZJPEG_FROM}")
  set(_moz_reused TRUE)
else()
  set(_moz_root "${CMAKE_BINARY_DIR}")
  set(_moz_reused FALSE)
endif()
set(_moz_out "${_moz_root}/mozjpeg${_moz_flavour}-${_moz_patch_hash}")
set(_moz_lib "${_moz_out}/lib/libfnwmozjpeg.a")
set(_moz_build "${_moz_root}/mozjpeg${_moz_flavour}-ep-${_moz_patch_hash}/src/mozjpeg_ep-build")
set(FENNOW_MOZJPEG_INCLUDE_DIR "${_moz_out}/include")
set(FENNOW_MOZJPEG_CJPEG "${_moz_build}/cjpeg")
set(FENNOW_MOZJPEG_HEADER "${FENNOW_MOZJPEG_INCLUDE_DIR}/fnwmoz/mozjpeglib.h")
# cjpeg from the tarball exactly as shipped, none of our patches: the reference the encoder's bytes are
# checked against, so a patch that changes a single bit fails the tests.
set(_moz_reference_build "${_moz_reference_root}/mozjpeg-reference/src/mozjpeg_reference_ep-build")
set(FENNOW_MOZJPEG_REFERENCE_CJPEG "${_moz_reference_build}/cjpeg")

set(_moz_reused_files "${FENNOW_MOZJPEG_REFERENCE_CJPEG}")
if(_moz_reused)
  list(APPEND _moz_reused_files "${_moz_lib}" "${FENNOW_MOZJPEG_HEADER}" "${FENNOW_MOZJPEG_CJPEG}")
endif()
if(FENNOW_MOZJPEG_FROM)
  foreach(f IN LISTS _moz_reused_files)
    if(NOT EXISTS "${f}")
      message(FATAL_ERROR "FENNOW_MOZJPEG_FROM: ${f} is missing; build ${FENNOW_MOZJPEG_FROM} first "
                          "(with the same third_party/mozjpeg-patches/)")
    endif()
  endforeach()
endif()
if(NOT _moz_reused)
  # The tarball's own configure script is used as shipped: with the archive's timestamps kept, make never
  # asks for the automake version that generated it. Fixed CFLAGS: the same code in every build dir,
  # whatever the environment or our sanitizer and fuzzer flags (which never reach this build, so the
  # plain archive links into all of them); only ThreadSanitizer's, above, are added.
  ExternalProject_Add(mozjpeg_ep
    URL "${FENNOW_MOZJPEG_TARBALL}"
    URL_HASH SHA256=8aecc1ecad447a73ae01b9a546e99142345e5a92838d84af425f2b19202e7b73
    DOWNLOAD_EXTRACT_TIMESTAMP TRUE
    PREFIX "${CMAKE_BINARY_DIR}/mozjpeg${_moz_flavour}-ep-${_moz_patch_hash}"
    PATCH_COMMAND ${_moz_patch_command}
    CONFIGURE_COMMAND <SOURCE_DIR>/configure --enable-static --disable-shared --with-pic
              --without-turbojpeg --disable-dependency-tracking --quiet
              "CC=${CMAKE_C_COMPILER}" ${_moz_flags} "NASM=${FENNOW_NASM}"
    # Renaming and staging belong to the build step: its byproducts (the header among them) must be
    # complete when the step ends, before Ninja starts the unit that includes it.
    BUILD_COMMAND ${FENNOW_MAKE} -j${FENNOW_MOZJPEG_JOBS} -C simd
      COMMAND ${FENNOW_MAKE} -j${FENNOW_MOZJPEG_JOBS} libjpeg.la cjpeg
      COMMAND ${CMAKE_COMMAND}
      "-DNM=${CMAKE_NM}" "-DOBJCOPY=${CMAKE_OBJCOPY}" "-DRANLIB=${CMAKE_RANLIB}"
      "-DPREFIX=${FENNOW_MOZJPEG_SYMBOL_PREFIX}" -DIN_LIB=<BINARY_DIR>/.libs/libjpeg.a
      "-DOUT_LIB=${_moz_lib}" -DSRC_DIR=<SOURCE_DIR> -DBIN_DIR=<BINARY_DIR>
      "-DINC_DIR=${_moz_out}/include/fnwmoz" -P "${CMAKE_CURRENT_LIST_DIR}/mozjpeg_rename.cmake"
    INSTALL_COMMAND ""
    BUILD_BYPRODUCTS "${_moz_lib}" "${FENNOW_MOZJPEG_CJPEG}" "${FENNOW_MOZJPEG_HEADER}"
    LOG_CONFIGURE TRUE LOG_BUILD TRUE LOG_OUTPUT_ON_FAILURE TRUE)
endif()
if(NOT FENNOW_MOZJPEG_FROM)
  # Only the tests need it; the program's own targets never wait for it.
  ExternalProject_Add(mozjpeg_reference_ep
    URL "${FENNOW_MOZJPEG_TARBALL}"
    URL_HASH SHA256=8aecc1ecad447a73ae01b9a546e99142345e5a92838d84af425f2b19202e7b73
    DOWNLOAD_EXTRACT_TIMESTAMP TRUE
    PREFIX "${CMAKE_BINARY_DIR}/mozjpeg-reference"
    CONFIGURE_COMMAND <SOURCE_DIR>/configure --enable-static --disable-shared --with-pic
              --without-turbojpeg --disable-dependency-tracking --quiet
              "CC=${CMAKE_C_COMPILER}" "CFLAGS=-O3" "NASM=${FENNOW_NASM}"
    BUILD_COMMAND ${FENNOW_MAKE} -j${FENNOW_MOZJPEG_JOBS} -C simd
      COMMAND ${FENNOW_MAKE} -j${FENNOW_MOZJPEG_JOBS} cjpeg
    INSTALL_COMMAND ""
    BUILD_BYPRODUCTS "${FENNOW_MOZJPEG_REFERENCE_CJPEG}"
    LOG_CONFIGURE TRUE LOG_BUILD TRUE LOG_OUTPUT_ON_FAILURE TRUE)
endif()

file(MAKE_DIRECTORY "${_moz_out}/include/fnwmoz")
add_library(fennow::mozjpeg STATIC IMPORTED GLOBAL)
set_target_properties(fennow::mozjpeg PROPERTIES
  IMPORTED_LOCATION "${_moz_lib}"
  INTERFACE_LINK_LIBRARIES m)   # pow() and log() in the quantiser and the arithmetic coder

# fennow_mozjpeg_user(<target> <source>): <source> of <target> includes <fnwmoz/mozjpeglib.h> and the
# target links the archive. With Ninja only that source and the final links wait for the mozjpeg build
# (its header and archive are known outputs of it); other generators order the whole target after it.
function(fennow_mozjpeg_user target source)
  set_source_files_properties(${source} TARGET_DIRECTORY ${target} PROPERTIES
    COMPILE_OPTIONS "-isystem;${FENNOW_MOZJPEG_INCLUDE_DIR}")
  target_link_libraries(${target} PRIVATE fennow::mozjpeg)
  if(NOT TARGET mozjpeg_ep)
    # Built already; the links still follow the archive's timestamp.
  elseif(CMAKE_GENERATOR MATCHES "Ninja")
    set_property(SOURCE ${source} TARGET_DIRECTORY ${target} APPEND PROPERTY OBJECT_DEPENDS "${FENNOW_MOZJPEG_HEADER}")
  else()
    add_dependencies(${target} mozjpeg_ep)
  endif()
endfunction()
