# One Debian package of the installed tree, made by CPack: `cpack -G DEB`
# in a build configured for /usr (scripts/package). dpkg-shlibdeps finds
# what the programs link (libfuse3, libarchive, ...); fuse3 is named by hand
# for fusermount3, which pelidor-mount runs.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME pelidor)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "read-only reader of ReiserFS 3.5/3.6 partitions")
set(CPACK_PACKAGE_DESCRIPTION "libpelidor reads ReiserFS 3.5 and 3.6 file systems in disk images
and block devices, in user space and read-only. This package holds the
library with its headers, CMake package and pkg-config file, the programs
built on it and their manual pages: pelidor, the command-line tool that
lists partitions and copies or archives their files off (also from
damaged disks); pelidor-mount, a read-only FUSE mount; pelidor-verify and
pelidor-demo; and the Python package pelidor (a binding, an fsspec file
system and a batch runner on Dask).")
set(CPACK_PACKAGE_CONTACT "pelidor maintainers <maintainers@users.noreply.c-seed-eb583e58.example>")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS fuse3)
if(TARGET pelidor_python)
  # The compiled part is built for one Python version. The fsspec file
  # system and the batch runner need their libraries only when used.
  string(REGEX REPLACE "^([0-9]+)\\.([0-9]+)$" "\\2" _minor ${PELIDOR_PYTHON_VERSION})
  math(EXPR _next "${_minor} + 1")
  string(APPEND CPACK_DEBIAN_PACKAGE_DEPENDS ", python3 (>= ${PELIDOR_PYTHON_VERSION}~), python3 (<< 3.${_next})")
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "python3-dask, python3-distributed, python3-fsspec")
  # What the interpreter compiles next to the modules goes with the package.
  configure_file(${CMAKE_CURRENT_LIST_DIR}/pelidor-prerm.in ${CMAKE_CURRENT_BINARY_DIR}/package/prerm @ONLY)
  set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_BINARY_DIR}/package/prerm)
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
endif()
# A shlibs file for libpelidor.so.1. The library is in the linker's path:
# the package activates dpkg's ldconfig trigger (CPack's own scripts also
# call ldconfig after it is installed and removed).
list(APPEND CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_LIST_DIR}/debian/triggers)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
# Stripped programs and library, as Debian ships them.
set(CPACK_STRIP_FILES ON)
# Manual pages are shipped compressed, as Debian's are; the copyright file
# and changelog go to share/doc/pelidor.
set(CPACK_PELIDOR_DEBIAN_DIR ${CMAKE_CURRENT_LIST_DIR}/debian)
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/PelidorCompressManPages.cmake
  ${CMAKE_CURRENT_LIST_DIR}/PelidorPackageDocs.cmake)
include(CPack)
