# The Debian package: `cpack -G DEB` in the build tree writes
# zelta_<version>_<arch>.deb holding what `cmake --install` installs, under
# /usr. Its dependencies are computed with dpkg-shlibdeps from the
# libraries the programs link.
set(CPACK_PACKAGE_NAME zelta)
set(CPACK_PACKAGE_VENDOR "zelta developers")
set(CPACK_PACKAGE_CONTACT "zelta developers <zelta@localhost>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "group analysis of discrete brain images with Bayesian-network scores")
set(CPACK_PACKAGE_DESCRIPTION
    "zelta finds regions of interest in group studies of discrete brain images (lesion maps) whose state pattern across subjects predicts a clinical function variable. It comes as the command zelta, the desktop program zelta_gui, the self-check zeltacheck, and the static libraries dbn and mrf_roi with their headers and CMake package.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
if(ZELTA_GUI)
  # the desktop program's window needs Qt's platform plugins
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins")
endif()
# for programs built against the installed libraries
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "libniftiio-dev, zlib1g-dev, libdeflate-dev, cmake, pkg-config")
set(CPACK_GENERATOR DEB)
set(CPACK_SOURCE_GENERATOR TGZ)
set(CPACK_SOURCE_IGNORE_FILES "/\\\\.git/" "/build/" "/build-.*/")
include(CPack)
