# Writes the man pages of zelta into OUT with help2man: zelta.1 from
# `zelta --help`, and zelta-NAME.1 from `zelta NAME --help` for every name
# in SUBCOMMANDS. Run as
#   cmake -DZELTA=... -DHELP2MAN=... -DOUT=... -DVERSION=... -DSUBCOMMANDS=a;b -P zeltaManPages.cmake
file(MAKE_DIRECTORY ${OUT})
# An instrumented build must not fail here over a leak report.
set(ENV{ASAN_OPTIONS} "detect_leaks=0")

# The one-line descriptions, from the "Subcommands:" part of the help.
execute_process(COMMAND ${ZELTA} --help OUTPUT_VARIABLE help RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${ZELTA} --help failed")
endif()

set(seeAlso "[SEE ALSO]\n.BR zelta (1)")
foreach(name ${SUBCOMMANDS})
  string(APPEND seeAlso ",\n.BR zelta-${name} (1)")
endforeach()
file(WRITE ${OUT}/see_also.h2m "${seeAlso}\n")

function(page program name description)
  execute_process(COMMAND ${HELP2MAN} --no-info --section=1 "--manual=zelta manual"
                          "--source=zelta ${VERSION}" "--name=${description}"
                          --include=${OUT}/see_also.h2m --output=${OUT}/${name}.1 ${program}
                  RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "help2man failed on ${program}")
  endif()
endfunction()

page(${ZELTA} zelta "group analysis of discrete brain images with Bayesian-network scores")
foreach(name ${SUBCOMMANDS})
  set(description "the ${name} subcommand of zelta")
  string(REGEX MATCH "\n  ${name} +([^\n]*)" line "${help}")
  if(line)
    set(description "${CMAKE_MATCH_1}")
  endif()
  # help2man runs a program: a small script standing for `zelta NAME`
  set(wrapper ${OUT}/zelta-${name})
  file(WRITE ${wrapper}
       "#!/bin/sh\n"
       "if [ \"$1\" = --version ]; then echo 'zelta-${name} (zelta) ${VERSION}'; exit 0; fi\n"
       "exec '${ZELTA}' ${name} \"$@\"\n")
  file(CHMOD ${wrapper} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
       WORLD_READ WORLD_EXECUTE)
  page(${wrapper} zelta-${name} "${description}")
endforeach()
