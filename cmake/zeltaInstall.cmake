# What `cmake --install` puts under the prefix:
#   bin/            zelta, zeltacheck, zelta_gui
#   lib/            libdbn.a, libmrf_roi.a and the two they use, libzelta_base.a
#                   and libzelta_results.a (the result images); cmake/zelta/
#                   (find_package(zelta) gives zelta::dbn, zelta::mrf_roi,
#                   zelta::base, zelta::results); pkgconfig/zelta.pc
#   include/zelta/  the headers of these libraries and zeltaVersion.h
#   share/man/man1/ zelta.1 and zelta-<subcommand>.1 (when help2man is found)
#   share/applications/, share/icons/  the desktop entry and its icon
include(CMakePackageConfigHelpers)

set(ZELTA_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/zelta)

install(TARGETS dbn mrf_roi zelta_base zelta_results EXPORT zeltaTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  PUBLIC_HEADER DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/zelta)
install(FILES ${CMAKE_BINARY_DIR}/generated/zeltaVersion.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/zelta)
install(TARGETS zelta zeltacheck RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

install(EXPORT zeltaTargets NAMESPACE zelta:: DESTINATION ${ZELTA_CMAKE_DIR})
configure_package_config_file(cmake/zeltaConfig.cmake.in
  ${CMAKE_BINARY_DIR}/generated/zeltaConfig.cmake
  INSTALL_DESTINATION ${ZELTA_CMAKE_DIR})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/generated/zeltaConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES ${CMAKE_BINARY_DIR}/generated/zeltaConfig.cmake
  ${CMAKE_BINARY_DIR}/generated/zeltaConfigVersion.cmake
  DESTINATION ${ZELTA_CMAKE_DIR})

# pkg-config: the libraries are static, so their own dependencies are part
# of Libs.
set(ZELTA_PC_EXTRA_LIBS "")
if(ZELTA_SANITIZE)
  set(ZELTA_PC_EXTRA_LIBS "-fsanitize=address,undefined")
endif()
# The prefix is found from the file's own place, so that an install with
# `cmake --install --prefix DIR` holds a usable file.
file(RELATIVE_PATH ZELTA_PC_TO_PREFIX /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
string(REGEX REPLACE "/$" "" ZELTA_PC_TO_PREFIX "${ZELTA_PC_TO_PREFIX}")
configure_file(cmake/zelta.pc.in ${CMAKE_BINARY_DIR}/generated/zelta.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/generated/zelta.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# Man pages, from the programs' own --help: zelta.1 and one page per
# subcommand (named like the cli/cmd_<name>.cpp files, '_' as '-').
find_program(HELP2MAN_EXECUTABLE help2man)
if(HELP2MAN_EXECUTABLE)
  file(GLOB ZELTA_COMMAND_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/cli/cmd_*.cpp)
  set(ZELTA_SUBCOMMANDS "")
  foreach(src ${ZELTA_COMMAND_SOURCES})
    get_filename_component(name ${src} NAME_WE)
    string(REGEX REPLACE "^cmd_" "" name ${name})
    string(REPLACE "_" "-" name ${name})
    list(APPEND ZELTA_SUBCOMMANDS ${name})
  endforeach()
  set(ZELTA_MAN_DIR ${CMAKE_BINARY_DIR}/man)
  add_custom_command(
    OUTPUT ${ZELTA_MAN_DIR}/zelta.1
    COMMAND ${CMAKE_COMMAND} -DZELTA=$<TARGET_FILE:zelta> -DHELP2MAN=${HELP2MAN_EXECUTABLE}
            -DOUT=${ZELTA_MAN_DIR} -DVERSION=${PROJECT_VERSION}
            "-DSUBCOMMANDS=${ZELTA_SUBCOMMANDS}"
            -P ${CMAKE_SOURCE_DIR}/cmake/zeltaManPages.cmake
    DEPENDS zelta ${CMAKE_SOURCE_DIR}/cmake/zeltaManPages.cmake
    COMMENT "Writing the man pages of zelta with help2man"
    VERBATIM)
  add_custom_target(zelta_man ALL DEPENDS ${ZELTA_MAN_DIR}/zelta.1)
  install(FILES ${ZELTA_MAN_DIR}/zelta.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  foreach(name ${ZELTA_SUBCOMMANDS})
    install(FILES ${ZELTA_MAN_DIR}/zelta-${name}.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  endforeach()
else()
  message(STATUS "help2man not found: no man pages")
endif()
