# The library's layers may only include downwards. A layer is a folder of
# reiserfs/ with its subfolders (fs/salvage_view/ is part of fs). Every
# layer shares the include root reiserfs/, so include paths alone cannot
# stop a wrong-way include; this script reads every #include "..." of the
# library instead.
# Run at configure time and again, as a build step, whenever a library file
# changes (a violation fails the build before anything compiles).
#
#   cmake -DPELIDOR_LIBRARY_DIR=<reiserfs> [-DPELIDOR_LAYERS_STAMP=<file>] -P CheckLayers.cmake
#
if(CMAKE_SCRIPT_MODE_FILE)
  cmake_policy(VERSION 3.25)
endif()

# What each layer may include, besides itself and the standard library:
set(_may_core "")
set(_may_io core)
set(_may_partition io core)
set(_may_format io core)
# Walks and replays the journal: under the tree, which reads through it.
set(_may_journal format io core)
set(_may_tree journal format io core)
set(_may_salvage tree journal format io core)
set(_may_fs salvage tree journal format io core)
set(_may_discovery partition format io core)
set(_may_places fs discovery salvage tree journal partition format io core)
set(_may_abi fs discovery salvage tree journal partition format io core)
# Surveys a volume for a failing disk's rescue: its tree and its place.
set(_may_rescue fs discovery salvage tree journal partition format io core)
# Only the adapter sees the C boundary.
set(_c_boundary_layers abi)
# The exported C++ interface: these may include only each other, since
# programs outside the library see nothing else.
set(PELIDOR_EXPORTED_HEADERS
  core/cxx_api.h
  core/result.h
  io/byte_source.h
  io/rescue_map.h
  format/hash.h
  format/object.h
  format/superblock.h
  format/fs_areas.h
  format/stored_names.h
  journal/replay_report.h
  fs/volume.h
  fs/repeated_directories.h
  salvage/salvage_report.h
  discovery/place_mapfile.h
  discovery/detect.h
  places/place_facts.h
  rescue/rescue_plan.h
  rescue/tree_survey.h
)

function(pelidor_check_layers library_dir)
  file(GLOB _layers LIST_DIRECTORIES true RELATIVE ${library_dir} ${library_dir}/*)
  set(_failures "")
  foreach(_layer IN LISTS _layers)
    if(NOT IS_DIRECTORY ${library_dir}/${_layer})
      continue()
    endif()
    if(NOT DEFINED _may_${_layer})
      list(APPEND _failures "reiserfs/${_layer}/: a folder that is no layer (add it to cmake/CheckLayers.cmake)")
      continue()
    endif()
    file(GLOB_RECURSE _files RELATIVE ${library_dir} ${library_dir}/${_layer}/*.h ${library_dir}/${_layer}/*.cpp)
    foreach(_file IN LISTS _files)
      file(STRINGS ${library_dir}/${_file} _lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
      list(FIND PELIDOR_EXPORTED_HEADERS ${_file} _exported)
      foreach(_line IN LISTS _lines)
        string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\".*" "\\1" _target "${_line}")
        set(_why "")
        if(_target MATCHES "\\.\\./|^\\.\\.$|^/")
          set(_why "no relative or absolute include paths")
        elseif(_target STREQUAL "pelidor.h")
          if(NOT _layer IN_LIST _c_boundary_layers)
            set(_why "only abi/ includes the C boundary")
          endif()
        elseif(NOT _target MATCHES "^([a-z_]+)/([a-z_]+/)*[^/]+$")
          set(_why "library includes are folder-qualified (\"tree/node.h\")")
        else()
          string(REGEX REPLACE "/.*" "" _to "${_target}")
          if(NOT EXISTS ${library_dir}/${_target})
            set(_why "no such library header")
          elseif(NOT _to STREQUAL _layer AND NOT _to IN_LIST _may_${_layer})
            string(REPLACE ";" ", " _allowed "${_may_${_layer}}")
            set(_why "${_layer}/ may include only ${_allowed}")
          elseif(_exported GREATER -1 AND NOT _target IN_LIST PELIDOR_EXPORTED_HEADERS)
            set(_why "an exported header includes only exported headers")
          endif()
        endif()
        if(_why)
          list(APPEND _failures "reiserfs/${_file}: #include \"${_target}\": ${_why}")
        endif()
      endforeach()
    endforeach()
  endforeach()
  if(_failures)
    list(JOIN _failures "\n  " _text)
    message(FATAL_ERROR "wrong-way includes in the library:\n  ${_text}")
  endif()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE AND PELIDOR_LIBRARY_DIR)
  pelidor_check_layers(${PELIDOR_LIBRARY_DIR})
  if(PELIDOR_LAYERS_STAMP)
    file(TOUCH ${PELIDOR_LAYERS_STAMP})
  endif()
endif()
