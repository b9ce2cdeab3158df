# krv_export_headers(<target> <prefix> [ONLY <header>...])
#
# What a library's dependents may include: its headers as "<prefix>/X.h", and nothing
# else. The library's own sources include its headers by bare name. The exported folder
# is generated in the build tree and holds one link to the library's folder (or, with
# ONLY, links to just those headers), so an include that crosses into a library that a
# target does not link, or into the part of one that it may not reach, fails to compile.
function(krv_export_headers target prefix)
  cmake_parse_arguments(E "" "" "ONLY" ${ARGN})
  set(root ${CMAKE_BINARY_DIR}/exported/${target})
  file(REMOVE_RECURSE ${root})
  if(E_ONLY)
    file(MAKE_DIRECTORY ${root}/${prefix})
    foreach(header IN LISTS E_ONLY)
      file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR}/${header} ${root}/${prefix}/${header} SYMBOLIC)
    endforeach()
  else()
    file(MAKE_DIRECTORY ${root})
    file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR} ${root}/${prefix} SYMBOLIC)
  endif()
  get_target_property(kind ${target} TYPE)
  if(kind STREQUAL "INTERFACE_LIBRARY")
    target_include_directories(${target} INTERFACE ${root})
  else()
    target_include_directories(${target} PUBLIC ${root} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
endfunction()
