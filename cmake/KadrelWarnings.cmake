# kadrel_warnings: the warnings every target of ours is compiled with, and -Werror
# with KADREL_WERROR (CI sets it). An INTERFACE target, so the flags reach our own
# sources only: a library of others that we build, or a header of a package, is not
# held to them (packages' headers come in as system headers).
add_library(kadrel_warnings INTERFACE)
target_compile_options(kadrel_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wold-style-cast -Wconversion)
# g++ 12 reports impossible overlaps inside std::string concatenation at -O2 and
# above (a known false positive of its -Wrestrict); it would fail every -Werror build.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  target_compile_options(kadrel_warnings INTERFACE -Wno-restrict)
endif()
# clang's -Wconversion also takes in -Wsign-conversion, which g++ keeps apart in C++:
# the same set on both compilers.
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  target_compile_options(kadrel_warnings INTERFACE -Wno-sign-conversion)
endif()
if(KADREL_WERROR)
  target_compile_options(kadrel_warnings INTERFACE -Werror)
endif()

# Every library and program made from here on (below the top folder) links it.
# CMake has no hook for "each target", so the folders' targets are found once all
# of them exist: kadrel_link_warnings() runs at the end of the top CMakeLists.txt.
function(kadrel_link_warnings folder)
  get_property(targets DIRECTORY ${folder} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(kind ${target} TYPE)
    if(kind MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY|EXECUTABLE)$")
      target_link_libraries(${target} PRIVATE kadrel_warnings)
    endif()
  endforeach()
  get_property(children DIRECTORY ${folder} PROPERTY SUBDIRECTORIES)
  foreach(child IN LISTS children)
    kadrel_link_warnings(${child})
  endforeach()
endfunction()
