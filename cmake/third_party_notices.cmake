# Writes the third-party notices that travel with the program: who made what it carries, and their
# licence texts, taken from the sources that were built in (never typed in by hand, so they cannot
# drift from what ships).
#   cmake -DOUTPUT=file -DVERSION=x.y.z -DMOZJPEG_TARBALL=mozjpeg.tar.gz -DMOZJPEG_LOCK=package-lock.json
#         [-DPAGE_ROOT=ui] -P third_party_notices.cmake
# MOZJPEG_LOCK is the lock file of the npm package that carries the tarball. PAGE_ROOT, when given,
# is the folder of the page's package-lock.json and installed node_modules: every package the page
# depends on at run time (dev-only ones build it and are not shipped) must be installed at the
# version its lock names and carry a licence file.
cmake_minimum_required(VERSION 3.25)

foreach(required OUTPUT VERSION MOZJPEG_TARBALL MOZJPEG_LOCK)
  if(NOT DEFINED ${required})
    message(FATAL_ERROR "third_party_notices.cmake needs -D${required}=...")
  endif()
endforeach()

function(read_json out_var file)
  if(NOT EXISTS "${file}")
    message(FATAL_ERROR "${file} is missing")
  endif()
  file(READ "${file}" text)
  set(${out_var} "${text}" PARENT_SCOPE)
endfunction()

# Licence files of an installed package, by the names npm itself recognises (any case).
function(licence_files out_var folder)
  file(GLOB entries LIST_DIRECTORIES false RELATIVE "${folder}" "${folder}/*")
  list(SORT entries)
  set(found "")
  foreach(entry IN LISTS entries)
    string(TOLOWER "${entry}" lower)
    if(lower MATCHES "^(licen[cs]e|copying|notice)([.-].*)?$")
      list(APPEND found "${folder}/${entry}")
    endif()
  endforeach()
  set(${out_var} "${found}" PARENT_SCOPE)
endfunction()

set(rule "--------------------------------------------------------------------------------")
set(contents "")
set(page_list "")

# ---- the page's packages ----
if(PAGE_ROOT)
  read_json(lock "${PAGE_ROOT}/package-lock.json")
  string(JSON packages GET "${lock}" packages)
  string(JSON count LENGTH "${packages}")
  math(EXPR last "${count} - 1")
  set(keys "")
  foreach(index RANGE ${last})
    string(JSON key MEMBER "${packages}" ${index})
    if(key MATCHES "(^|/)node_modules/")
      list(APPEND keys "${key}")
    endif()
  endforeach()
  list(SORT keys)
  foreach(key IN LISTS keys)
    string(JSON entry GET "${packages}" "${key}")
    string(JSON dev ERROR_VARIABLE no_dev GET "${entry}" dev)
    string(JSON dev_optional ERROR_VARIABLE no_dev_optional GET "${entry}" devOptional)
    if((NOT no_dev AND dev) OR (NOT no_dev_optional AND dev_optional))
      continue()  # needed to build or test the page, not part of it
    endif()
    string(REGEX REPLACE "^.*node_modules/" "" name "${key}")
    string(JSON version GET "${entry}" version)
    string(JSON licence ERROR_VARIABLE no_licence GET "${entry}" license)
    if(no_licence)
      set(licence "no licence named")
    endif()
    set(folder "${PAGE_ROOT}/${key}")
    if(NOT EXISTS "${folder}/package.json")
      message(FATAL_ERROR "${folder} is missing: run npm ci in ${PAGE_ROOT}")
    endif()
    read_json(manifest "${folder}/package.json")
    string(JSON installed GET "${manifest}" version)
    if(NOT installed STREQUAL version)
      message(FATAL_ERROR "${folder} holds ${name} ${installed} but the lock file names ${version}: "
                          "run npm ci in ${PAGE_ROOT}")
    endif()
    licence_files(texts "${folder}")
    if(NOT texts)
      message(FATAL_ERROR "${name} ${version} carries no licence file in ${folder}, so its notice cannot "
                          "travel with the program")
    endif()
    string(APPEND page_list "  - ${name} ${version} (${licence})\n")
    string(APPEND contents "${rule}\n${name} ${version}, in the page\n")
    string(JSON homepage ERROR_VARIABLE no_homepage GET "${manifest}" homepage)
    if(NOT no_homepage)
      string(APPEND contents "${homepage}\n")
    endif()
    foreach(text_file IN LISTS texts)
      file(READ "${text_file}" text)
      string(STRIP "${text}" text)
      string(APPEND contents "\n${text}\n")
    endforeach()
    string(APPEND contents "\n")
  endforeach()
endif()

# ---- mozjpeg, from its source tarball ----
read_json(mozjpeg_lock "${MOZJPEG_LOCK}")
string(JSON mozjpeg_package GET "${mozjpeg_lock}" packages node_modules/mozjpeg version)
get_filename_component(output_dir "${OUTPUT}" DIRECTORY)
set(extracted "${output_dir}/third-party-notices-sources")
file(REMOVE_RECURSE "${extracted}")
file(ARCHIVE_EXTRACT INPUT "${MOZJPEG_TARBALL}" DESTINATION "${extracted}"
     PATTERNS mozjpeg/configure.ac mozjpeg/LICENSE.md mozjpeg/README.ijg mozjpeg/simd/jsimdext.inc)
foreach(name configure.ac LICENSE.md README.ijg simd/jsimdext.inc)
  if(NOT EXISTS "${extracted}/mozjpeg/${name}")
    message(FATAL_ERROR "${MOZJPEG_TARBALL} holds no mozjpeg/${name}")
  endif()
endforeach()
file(READ "${extracted}/mozjpeg/configure.ac" configure)
string(REGEX MATCH "AC_INIT\\(\\[mozjpeg\\], *\\[([^]]+)\\]" init "${configure}")
set(mozjpeg_version "${CMAKE_MATCH_1}")
if(NOT mozjpeg_version)
  message(FATAL_ERROR "${MOZJPEG_TARBALL}: mozjpeg/configure.ac names no version")
endif()
file(READ "${extracted}/mozjpeg/LICENSE.md" mozjpeg_licences)
file(READ "${extracted}/mozjpeg/README.ijg" ijg_readme)
# The zlib License of the SIMD extensions stands in the header comment of their common include
# (read as text: its lines start with the list separator of file(STRINGS)).
file(READ "${extracted}/mozjpeg/simd/jsimdext.inc" simd_source)
string(REGEX MATCH "^(;[^\n]*\n)+" simd_licence "${simd_source}")
string(REGEX REPLACE "(^|\n); ?" "\\1" simd_licence "${simd_licence}")
string(REPLACE "\n[TAB8]\n" "\n" simd_licence "${simd_licence}")
file(REMOVE_RECURSE "${extracted}")
string(STRIP "${mozjpeg_licences}" mozjpeg_licences)
string(STRIP "${ijg_readme}" ijg_readme)
string(STRIP "${simd_licence}" simd_licence)
string(APPEND contents "${rule}\nmozjpeg ${mozjpeg_version}, linked into the program\n\n"
       "${mozjpeg_licences}\n\n"
       "The IJG License, in README.ijg (unaltered):\n\n${ijg_readme}\n\n"
       "The zlib License, in simd/jsimdext.inc:\n\n${simd_licence}\n")

# ---- the whole file ----
set(title "Fennow ${VERSION}: third-party notices")
string(LENGTH "${title}" title_length)
string(REPEAT "=" ${title_length} underline)
set(page_part "")
if(page_list)
  set(page_part "- in the page shown in its window:\n${page_list}")
endif()
set(notices "${title}\n${underline}\n\n")
string(APPEND notices
       "This software is based in part on the work of the Independent JPEG Group.\n\n"
       "Fennow carries the work of others, under the licences whose texts follow:\n"
       "- mozjpeg ${mozjpeg_version}, linked into the program (the source in the npm package mozjpeg "
       "${mozjpeg_package}, with the changes in third_party/mozjpeg-patches/ of Fennow's source)\n"
       "${page_part}\n"
       "The other libraries it uses are the system's own, loaded when it starts; their notices come with "
       "their packages (on Debian, /usr/share/doc/<package>/copyright).\n\n"
       "${contents}")
# Written beside its place and renamed, so a failed write never leaves half a file there.
file(WRITE "${OUTPUT}.part" "${notices}")
file(RENAME "${OUTPUT}.part" "${OUTPUT}")
