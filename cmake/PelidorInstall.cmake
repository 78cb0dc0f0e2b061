# What `cmake --install` puts under the prefix: the library with its SONAME
# link (PELIDOR.DLL beside the programs and its import library on Windows),
# the C boundary and the exported C++ headers, the programs, a CMake package
# with a version file, a pkg-config file and the man pages. Every path is
# relative to the prefix and nothing refers to the build, so an installed
# tree still works after it is moved as a whole.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(PELIDOR_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/pelidor
  CACHE STRING "Where the CMake package goes, relative to the prefix")
# The C++ interface headers get a folder of their own: they include each
# other folder-qualified ("core/result.h"), as inside the library.
set(_pelidor_cxx_destination ${CMAKE_INSTALL_INCLUDEDIR}/pelidor)

install(TARGETS pelidor EXPORT pelidor-targets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  FILE_SET c_boundary DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
  FILE_SET cxx_interface DESTINATION ${_pelidor_cxx_destination})
# The cxx_interface set is a build-tree folder of symbolic links into the
# sources, and installing copies a link as a link: put the real header in
# each one's place, so the installed tree needs no source tree.
install(CODE "
  set(_dir \"${_pelidor_cxx_destination}\")
  if(NOT IS_ABSOLUTE \"\${_dir}\")
    set(_dir \"\${CMAKE_INSTALL_PREFIX}/\${_dir}\")
  endif()
  file(GLOB_RECURSE _headers LIST_DIRECTORIES false \"\$ENV{DESTDIR}\${_dir}/*.h\")
  foreach(_header IN LISTS _headers)
    if(IS_SYMLINK \"\${_header}\")
      file(REAL_PATH \"\${_header}\" _real)
      file(REMOVE \"\${_header}\")
      file(COPY_FILE \"\${_real}\" \"\${_header}\")
    endif()
  endforeach()")

# The programs: pelidor-mount and the pelidor tool only where they are built.
set(_pelidor_programs pelidor-demo pelidor-verify)
foreach(_program IN ITEMS pelidor-mount pelidor_tool)
  if(TARGET ${_program})
    list(APPEND _pelidor_programs ${_program})
  endif()
endforeach()
if(NOT WIN32)
  # A library in a directory the linker searches anyway is found through the
  # system's library path (the package runs ldconfig); anywhere else the
  # programs find it relative to themselves, wherever the tree is moved.
  set(_pelidor_system_libdir OFF)
  if(CMAKE_INSTALL_FULL_LIBDIR IN_LIST CMAKE_CXX_IMPLICIT_LINK_DIRECTORIES)
    set(_pelidor_system_libdir ON)
  endif()
  if(NOT _pelidor_system_libdir)
    file(RELATIVE_PATH _pelidor_lib_from_bin ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBDIR})
    set_target_properties(${_pelidor_programs} PROPERTIES INSTALL_RPATH "\$ORIGIN/${_pelidor_lib_from_bin}")
  endif()
  # RUNPATH rather than RPATH: LD_LIBRARY_PATH can still override it.
  foreach(_program IN LISTS _pelidor_programs)
    target_link_options(${_program} PRIVATE -Wl,--enable-new-dtags)
  endforeach()
endif()
install(TARGETS ${_pelidor_programs} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# find_package(pelidor) gives pelidor::pelidor.
install(EXPORT pelidor-targets NAMESPACE pelidor:: DESTINATION ${PELIDOR_INSTALL_CMAKEDIR}
  FILE pelidor-targets.cmake)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/pelidor-config.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/pelidor-config.cmake INSTALL_DESTINATION ${PELIDOR_INSTALL_CMAKEDIR})
# The major version moves with SOVERSION (see reiserfs/CMakeLists.txt).
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/pelidor-config-version.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/pelidor-config.cmake ${CMAKE_CURRENT_BINARY_DIR}/pelidor-config-version.cmake
  DESTINATION ${PELIDOR_INSTALL_CMAKEDIR})

if(WIN32)
  return()
endif()

# pkg-config: the prefix is found from the file's own place (${pcfiledir}).
file(RELATIVE_PATH PELIDOR_PC_TO_PREFIX ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" PELIDOR_PC_TO_PREFIX "${PELIDOR_PC_TO_PREFIX}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/pelidor.pc.in ${CMAKE_CURRENT_BINARY_DIR}/pelidor.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/pelidor.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# Every page in man/, by the section its name ends in.
file(GLOB _pelidor_man_pages CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/man/*.1 ${PROJECT_SOURCE_DIR}/man/*.7)
foreach(_page IN LISTS _pelidor_man_pages)
  string(REGEX REPLACE ".*\\.([0-9])$" "\\1" _section ${_page})
  install(FILES ${_page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man${_section})
endforeach()

# The Python package, where it is built.
if(TARGET pelidor_python)
  include(${CMAKE_CURRENT_LIST_DIR}/PelidorPythonInstall.cmake)
endif()

# The Debian package (scripts/package): everything above, for the prefix
# the build was configured with (/usr there).
include(${CMAKE_CURRENT_LIST_DIR}/PelidorPackage.cmake)
