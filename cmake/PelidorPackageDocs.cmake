# CPack runs this on its staging tree before it builds the package: the
# Debian copyright file and changelog (gzip -9n, so the package is the same
# from one build to the next) in share/doc/pelidor.
set(_doc "${CPACK_TEMPORARY_INSTALL_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}/share/doc/pelidor")
file(MAKE_DIRECTORY ${_doc})
file(COPY_FILE ${CPACK_PELIDOR_DEBIAN_DIR}/copyright ${_doc}/copyright)
configure_file(${CPACK_PELIDOR_DEBIAN_DIR}/changelog.in ${_doc}/changelog @ONLY)
execute_process(COMMAND gzip -9nf ${_doc}/changelog RESULT_VARIABLE _status)
if(NOT _status EQUAL 0)
  message(FATAL_ERROR "gzip ${_doc}/changelog failed")
endif()
file(CHMOD ${_doc}/copyright ${_doc}/changelog.gz PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
