# The layering rule of the source folders, and its check.
#
#   cmake -DROOT=<source tree> -P scripts/check_layers.cmake
#
# Every #include "..." of a source folder must name a header of the folder
# itself or of a folder it may include below. A header is found by its path
# relative to the including file when it has one ("../fuzz/fuzzInputs.h"),
# otherwise by its file name (the include directories are flat); names found
# in no folder (system headers, generated files) are not checked. Every
# top-level folder with a CMakeLists.txt must have a place in the rule.
# Ends with a non-zero status naming every file and include that break it.

cmake_minimum_required(VERSION 3.20)

if(NOT ROOT)
  message(FATAL_ERROR "check_layers: give the source tree as -DROOT=<dir>")
endif()
get_filename_component(ROOT "${ROOT}" ABSOLUTE)

# Folder, then the folders whose headers it may include ("*": any).
set(LAYER_RULE
  "base:"
  "dbn:base"
  "mrf_roi:base,dbn"
  "results:base,dbn"
  "stats:base,dbn,results"
  "resampling:base,dbn,mrf_roi,results"
  "console:base,dbn"
  "cli:base,dbn,mrf_roi,results,stats,resampling"
  "gui:base,dbn,mrf_roi,results,stats,resampling"
  "gui/tests:*"
  "tests:*"
  "bench:*"
  "fuzz:*")

set(folders "")
foreach(entry IN LISTS LAYER_RULE)
  string(REPLACE ":" ";" parts "${entry}")
  list(GET parts 0 folder)
  list(LENGTH parts n)
  set(allowed "")
  if(n GREATER 1)
    list(GET parts 1 allowed)
    string(REPLACE "," ";" allowed "${allowed}")
  endif()
  list(APPEND folders "${folder}")
  set("may_include_${folder}" "${allowed}")
endforeach()

# The folder of a path relative to ROOT: the longest folder of the rule it
# lies in, "" for none.
function(folder_of rel out)
  set(best "")
  foreach(folder IN LISTS folders)
    string(LENGTH "${folder}" len)
    string(LENGTH "${best}" bestLen)
    string(FIND "${rel}/" "${folder}/" at)
    if(at EQUAL 0 AND len GREATER bestLen)
      set(best "${folder}")
    endif()
  endforeach()
  set(${out} "${best}" PARENT_SCOPE)
endfunction()

set(problems 0)

file(GLOB top LIST_DIRECTORIES true "${ROOT}/*")
foreach(dir IN LISTS top)
  get_filename_component(name "${dir}" NAME)
  if(IS_DIRECTORY "${dir}" AND EXISTS "${dir}/CMakeLists.txt" AND NOT name IN_LIST folders)
    message("layering: folder ${name}/ has no place in the layering rule (scripts/check_layers.cmake)")
    math(EXPR problems "${problems} + 1")
  endif()
endforeach()

# Every source file of the rule's folders, and the folder of every header.
set(sources "")
foreach(folder IN LISTS folders)
  if(IS_DIRECTORY "${ROOT}/${folder}")
    file(GLOB_RECURSE found RELATIVE "${ROOT}"
      "${ROOT}/${folder}/*.h" "${ROOT}/${folder}/*.hpp"
      "${ROOT}/${folder}/*.c" "${ROOT}/${folder}/*.cc" "${ROOT}/${folder}/*.cpp")
    list(APPEND sources ${found})
  endif()
endforeach()
list(REMOVE_DUPLICATES sources)
foreach(rel IN LISTS sources)
  if(rel MATCHES "\\.(h|hpp)$")
    get_filename_component(name "${rel}" NAME)
    folder_of("${rel}" owner)
    if(DEFINED "header_${name}" AND NOT "${header_${name}}" STREQUAL "${owner}")
      message("layering: header ${name} is in both ${header_${name}}/ and ${owner}/")
      math(EXPR problems "${problems} + 1")
    endif()
    set("header_${name}" "${owner}")
  endif()
endforeach()

foreach(rel IN LISTS sources)
  folder_of("${rel}" from)
  set(allowed ${may_include_${from}})
  if("*" IN_LIST allowed)
    continue()
  endif()
  get_filename_component(dir "${ROOT}/${rel}" DIRECTORY)
  file(STRINGS "${ROOT}/${rel}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"[^\"]+\"")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\".*$" "\\1" included "${line}")
    set(to "")
    if(included MATCHES "/")
      get_filename_component(target "${included}" ABSOLUTE BASE_DIR "${dir}")
      if(EXISTS "${target}")
        file(RELATIVE_PATH targetRel "${ROOT}" "${target}")
        folder_of("${targetRel}" to)
      endif()
    else()
      if(DEFINED "header_${included}")
        set(to "${header_${included}}")
      endif()
    endif()
    if(to STREQUAL "" OR to STREQUAL from OR to IN_LIST allowed)
      continue()
    endif()
    string(REPLACE ";" ", " allowedText "${allowed}")
    if(NOT allowedText STREQUAL "")
      set(allowedText " and those of ${allowedText}")
    endif()
    message("layering: ${rel} includes \"${included}\" of ${to}/; "
            "${from}/ may include only its own headers${allowedText}")
    math(EXPR problems "${problems} + 1")
  endforeach()
endforeach()

if(problems GREATER 0)
  message(FATAL_ERROR "layering: ${problems} breach(es) of the layering rule")
endif()
list(LENGTH sources count)
message("layering: ${count} files keep the layering rule")
