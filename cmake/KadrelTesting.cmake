# kadrel_add_test(NAME SOURCES file... LIBS lib... [LABELS label...])
# Builds one GoogleTest program and registers each of its tests with CTest.
# A program whose tests start a thread, or run a program that does, carries the
# label "threads": the tsan preset runs exactly those, and builds them through the
# target kadrel_threads_tests, which every such program joins here.
function(kadrel_add_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main)
  kadrel_test_includes(${name})
  if(NOT T_LABELS)
    set(T_LABELS unit)
  endif()
  if("threads" IN_LIST T_LABELS)
    if(NOT TARGET kadrel_threads_tests)
      add_custom_target(kadrel_threads_tests)
    endif()
    add_dependencies(kadrel_threads_tests ${name})
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    PROPERTIES TIMEOUT 300
    EXTRA_ARGS --gtest_brief=1)
  # The labels are given once the tests are known, by a script CTest reads after the
  # discovered list: passed through PROPERTIES above, a list of labels is split into
  # separate arguments and every label after the first is lost.
  set(labels_script ${CMAKE_CURRENT_BINARY_DIR}/${name}_labels.cmake)
  file(WRITE ${labels_script}
    "if(DEFINED ${name}_TESTS)\n"
    "  set_tests_properties(\${${name}_TESTS} PROPERTIES LABELS \"${T_LABELS}\")\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${labels_script})
endfunction()

# Adds every sub-folder of the calling folder that has a CMakeLists.txt.
function(kadrel_add_subfolders)
  file(GLOB children LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  foreach(child IN LISTS children)
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()
