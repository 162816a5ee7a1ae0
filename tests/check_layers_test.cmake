# The layering check (scripts/check_layers.cmake) on small trees written
# here: it passes a tree that keeps the rule and fails, naming the file and
# the include, on each kind of breach.
#
#   cmake -DCHECKER=<check_layers.cmake> -DWORK=<scratch dir> -P check_layers_test.cmake

cmake_minimum_required(VERSION 3.20)

# A tree that keeps the rule: headers included by name and by path, a
# generated and a system header, tests including anything.
function(write_good_tree root)
  file(REMOVE_RECURSE "${root}")
  file(WRITE "${root}/base/fmt.h" "#pragma once\n")
  file(WRITE "${root}/dbn/samples.h" "#pragma once\n#include \"fmt.h\"\n")
  file(WRITE "${root}/dbn/samples.cpp" "#include \"samples.h\"\n#include <vector>\n")
  file(WRITE "${root}/mrf_roi/search.h" "#pragma once\n  #  include \"samples.h\"\n")
  file(WRITE "${root}/mrf_roi/search.cpp" "#include \"search.h\"\n#include \"../base/fmt.h\"\n")
  file(WRITE "${root}/gui/Form.h" "#pragma once\n#include \"search.h\"\n")
  file(WRITE "${root}/gui/Form.cpp" "#include \"Form.h\"\n#include \"Form.moc\"\n")
  file(WRITE "${root}/gui/tests/test_form.cpp" "#include \"helper.h\"\n")
  file(WRITE "${root}/cli/helper.h" "#pragma once\n")
  file(WRITE "${root}/tests/test_search.cpp" "#include \"search.h\"\n#include \"helper.h\"\n")
  foreach(folder base dbn mrf_roi gui cli tests)
    file(WRITE "${root}/${folder}/CMakeLists.txt" "")
  endforeach()
endfunction()

function(run_checker root expect_ok)
  execute_process(COMMAND ${CMAKE_COMMAND} -DROOT=${root} -P ${CHECKER}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  set(text "${out}${err}")
  if(expect_ok AND NOT rc EQUAL 0)
    message(FATAL_ERROR "the check refused a tree that keeps the rule:\n${text}")
  endif()
  if(NOT expect_ok AND rc EQUAL 0)
    message(FATAL_ERROR "the check passed a tree that breaks the rule:\n${text}")
  endif()
  set(checker_output "${text}" PARENT_SCOPE)
endfunction()

function(expect_mentions text)
  foreach(needle IN LISTS ARGN)
    string(FIND "${text}" "${needle}" at)
    if(at EQUAL -1)
      message(FATAL_ERROR "the check's report lacks '${needle}':\n${text}")
    endif()
  endforeach()
endfunction()

set(tree "${WORK}/tree")
write_good_tree("${tree}")
run_checker("${tree}" TRUE)

# Each breach: the file to write, its text, and what the report must name.
set(cases
  "dbn/samples.cpp|#include \"search.h\"\n|dbn/samples.cpp|\"search.h\"|mrf_roi/"
  "base/fmt.h|#include \"samples.h\"\n|base/fmt.h|\"samples.h\"|dbn/"
  "dbn/view.h|#include \"../mrf_roi/search.h\"\n|dbn/view.h|\"../mrf_roi/search.h\"|mrf_roi/"
  "mrf_roi/search.cpp|#include \"Form.h\"\n|mrf_roi/search.cpp|\"Form.h\"|gui/"
  "gui/Form.cpp|#include \"helper.h\"\n|gui/Form.cpp|\"helper.h\"|cli/"
  "plugins/CMakeLists.txt||plugins/|no place in the layering rule"
  "gui/helper.h|#pragma once\n|helper.h|both|cli/|gui/")
foreach(c IN LISTS cases)
  string(REPLACE "|" ";" parts "${c}")
  list(GET parts 0 file)
  list(GET parts 1 text)
  list(SUBLIST parts 2 -1 needles)
  write_good_tree("${tree}")
  file(APPEND "${tree}/${file}" "${text}")
  run_checker("${tree}" FALSE)
  expect_mentions("${checker_output}" ${needles})
endforeach()

file(REMOVE_RECURSE "${WORK}")
message("check_layers_test: the check passes the good tree and refuses every breach")
