# Include roots, one per target.
#
# Every library exports one include root of its own, a folder in the build tree that
# holds nothing but a link to the library's source folder under the name its includes
# spell ("graph", "platform/win", "contract", "host/metastore" ...). A file therefore
# sees only the headers of the libraries its target links: an include across the
# layers fails to build instead of working by accident. No target adds the source tree
# as a whole.

# TARGET and every target that links it see ROOT: INTERFACE for an interface
# library, PUBLIC for all others.
function(kadrel_use_include_root target root)
  get_target_property(kind ${target} TYPE)
  if(kind STREQUAL "INTERFACE_LIBRARY")
    target_include_directories(${target} INTERFACE ${root})
  else()
    target_include_directories(${target} PUBLIC ${root})
  endif()
endfunction()

# kadrel_export_includes(TARGET SPELLING [FOLDER folder])
# Exports FOLDER (default: the calling folder) as SPELLING to TARGET and every target
# that links it. Interface libraries export INTERFACE, all others PUBLIC.
function(kadrel_export_includes target spelling)
  cmake_parse_arguments(E "" "FOLDER" "" ${ARGN})
  if(NOT E_FOLDER)
    set(E_FOLDER ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
  set(root ${CMAKE_BINARY_DIR}/include/${target})
  get_filename_component(parent ${root}/${spelling} DIRECTORY)
  file(MAKE_DIRECTORY ${parent})
  if(NOT EXISTS ${root}/${spelling})
    file(CREATE_LINK ${E_FOLDER} ${root}/${spelling} SYMBOLIC)
  endif()
  kadrel_use_include_root(${target} ${root})
endfunction()

# kadrel_test_includes(TARGET [PUBLIC])
# kadrel_export_headers(TARGET SPELLING HEADER...)
# Like kadrel_export_includes, for a folder whose headers belong to several targets:
# TARGET's root holds links to the named headers of the calling folder only (a header
# may name a subfolder: its link goes into the same subfolder).
function(kadrel_export_headers target spelling)
  set(root ${CMAKE_BINARY_DIR}/include/${target})
  # A build tree made when TARGET exported its whole folder holds a link there.
  if(IS_SYMLINK ${root}/${spelling})
    file(REMOVE ${root}/${spelling})
  endif()
  file(MAKE_DIRECTORY ${root}/${spelling})
  # A header the target no longer exports (moved to another target) loses its link.
  file(GLOB_RECURSE kept LIST_DIRECTORIES false RELATIVE ${root}/${spelling} ${root}/${spelling}/*)
  foreach(link IN LISTS kept)
    if(IS_SYMLINK ${root}/${spelling}/${link} AND NOT link IN_LIST ARGN)
      file(REMOVE ${root}/${spelling}/${link})
    endif()
  endforeach()
  foreach(header IN LISTS ARGN)
    if(NOT EXISTS ${root}/${spelling}/${header})
      get_filename_component(folder ${root}/${spelling}/${header} DIRECTORY)
      file(MAKE_DIRECTORY ${folder})
      file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR}/${header} ${root}/${spelling}/${header} SYMBOLIC)
    endif()
  endforeach()
  kadrel_use_include_root(${target} ${root})
endfunction()

# The root that lets tests and benchmarks spell their own helpers "tests/..." (and
# nothing else of the tree); PUBLIC for a helper library whose headers its users read.
function(kadrel_test_includes target)
  set(scope PRIVATE)
  if(ARGN)
    set(scope ${ARGN})
  endif()
  set(root ${CMAKE_BINARY_DIR}/include/tests)
  file(MAKE_DIRECTORY ${root})
  if(NOT EXISTS ${root}/tests)
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/tests ${root}/tests SYMBOLIC)
  endif()
  target_include_directories(${target} ${scope} ${root})
endfunction()
