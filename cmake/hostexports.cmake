# Writes the .def file that exports the host stand-in's functions under the
# host's names: "OX_Name = HostFn_OX_Name" for every row of the host
# function table except the withheld ones.
#
#   zq_host_def(<output .def> [WITHHELD name...])
function(zq_host_def output)
  cmake_parse_arguments(ARG "" "" "WITHHELD" ${ARGN})
  file(STRINGS "${PROJECT_SOURCE_DIR}/binding/hostfunctions.inc" rows REGEX "^OX_FN\\(")
  set(text "EXPORTS\n")
  foreach(row IN LISTS rows)
    string(REGEX MATCH "^OX_FN\\(([A-Za-z0-9_]+)," _ "${row}")
    set(name "${CMAKE_MATCH_1}")
    if(NOT name IN_LIST ARG_WITHHELD)
      string(APPEND text "    ${name} = HostFn_${name}\n")
    endif()
  endforeach()
  file(CONFIGURE OUTPUT "${output}" CONTENT "${text}")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/binding/hostfunctions.inc")
endfunction()
