# CPack runs this on its staging tree before it builds the package: every
# manual page is compressed with gzip -9n (no name or time stamp inside, so
# the package is the same from one build to the next).
file(GLOB_RECURSE _pages "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*/share/man/man[0-9]/*.[0-9]")
foreach(_page IN LISTS _pages)
  execute_process(COMMAND gzip -9nf ${_page} RESULT_VARIABLE _status)
  if(NOT _status EQUAL 0)
    message(FATAL_ERROR "gzip ${_page} failed")
  endif()
endforeach()
