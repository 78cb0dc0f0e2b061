# The Python package `pelidor` under the prefix, where that prefix's
# interpreter looks: Debian's own folder for /usr (the package's), its
# versioned local one for /usr/local, and the standard site-packages
# elsewhere (~/.local: the user's; any other prefix: name it in PYTHONPATH).
# Nothing in it names the build or the prefix: the compiled part finds the
# library, and the batch runner the pelidor tool, relative to themselves.
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  set(_pelidor_python_default lib/python3/dist-packages)
elseif(CMAKE_INSTALL_PREFIX STREQUAL "/usr/local")
  set(_pelidor_python_default lib/python${PELIDOR_PYTHON_VERSION}/dist-packages)
else()
  set(_pelidor_python_default lib/python${PELIDOR_PYTHON_VERSION}/site-packages)
endif()
set(PELIDOR_PYTHON_INSTALL_DIR ${_pelidor_python_default}
  CACHE STRING "Where the Python package goes, relative to the prefix")
set(_pelidor_python_package ${PELIDOR_PYTHON_INSTALL_DIR}/pelidor)

if(NOT _pelidor_system_libdir)
  file(RELATIVE_PATH _pelidor_lib_from_python ${CMAKE_INSTALL_PREFIX}/${_pelidor_python_package}
    ${CMAKE_INSTALL_FULL_LIBDIR})
  set_target_properties(pelidor_python PROPERTIES INSTALL_RPATH "\$ORIGIN/${_pelidor_lib_from_python}")
endif()
target_link_options(pelidor_python PRIVATE -Wl,--enable-new-dtags)
install(TARGETS pelidor_python LIBRARY DESTINATION ${_pelidor_python_package})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/python/pelidor/ DESTINATION ${_pelidor_python_package}
  FILES_MATCHING PATTERN "*.py" PATTERN "*.pyi" PATTERN "py.typed" PATTERN "__pycache__" EXCLUDE)
install(DIRECTORY ${PELIDOR_PYTHON_DIR}/pelidor-${PROJECT_VERSION}.dist-info DESTINATION ${PELIDOR_PYTHON_INSTALL_DIR})

# The build's _where.py names the build's tool; the installed one names the
# installed tool, relative to the package.
if(TARGET pelidor_tool)
  file(RELATIVE_PATH _pelidor_tool_from_python ${CMAKE_INSTALL_PREFIX}/${_pelidor_python_package}
    ${CMAKE_INSTALL_FULL_BINDIR}/pelidor)
else()
  set(_pelidor_tool_from_python "")
endif()
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/python-install/_where.py
  "# Written by the install: where the pelidor tool is, relative to this folder.\nTOOL = \"${_pelidor_tool_from_python}\"\n")
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/python-install/_where.py DESTINATION ${_pelidor_python_package})
