# Expands the compressed fixture images and manifests of tests/fixtures into
# ${PELIDOR_FIXTURE_DIR} at build time (images sparse, as the originals).
file(GLOB _pelidor_fixture_archives CONFIGURE_DEPENDS ${PELIDOR_FIXTURE_SOURCE}/*.gz)
set(_pelidor_fixture_outputs)
foreach(archive IN LISTS _pelidor_fixture_archives)
  get_filename_component(name ${archive} NAME)
  string(REGEX REPLACE "\\.gz$" "" name ${name})
  set(out ${PELIDOR_FIXTURE_DIR}/${name})
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PELIDOR_FIXTURE_DIR}
    COMMAND sh -c "gzip -dc '${archive}' | cp --sparse=always /dev/stdin '${out}.part' && mv '${out}.part' '${out}'"
    DEPENDS ${archive}
    COMMENT "Expanding fixture ${name}"
    VERBATIM)
  list(APPEND _pelidor_fixture_outputs ${out})
endforeach()
file(GLOB _pelidor_fixture_plain CONFIGURE_DEPENDS ${PELIDOR_FIXTURE_SOURCE}/*.journal ${PELIDOR_FIXTURE_SOURCE}/*.sfdisk)
foreach(plain IN LISTS _pelidor_fixture_plain)
  get_filename_component(name ${plain} NAME)
  set(out ${PELIDOR_FIXTURE_DIR}/${name})
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E copy ${plain} ${out}
    DEPENDS ${plain} VERBATIM)
  list(APPEND _pelidor_fixture_outputs ${out})
endforeach()
add_custom_target(pelidor_fixtures ALL DEPENDS ${_pelidor_fixture_outputs})
