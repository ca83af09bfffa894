# Compiles one include with a target's include folders and checks the outcome.
# cmake -DCOMPILER=... -DINCLUDES=a;b -DHEADER=graph/X.h -DEXPECT=builds|fails -DWORKDIR=... -P CheckIncludeRule.cmake
# "fails" passes only when the compiler cannot find HEADER itself: any other error
# (a typo in a probe, a broken header) fails the check.
foreach(required COMPILER HEADER EXPECT WORKDIR)
  if(NOT DEFINED ${required})
    message(FATAL_ERROR "CheckIncludeRule: ${required} is not set")
  endif()
endforeach()
file(MAKE_DIRECTORY ${WORKDIR})
set(probe ${WORKDIR}/probe.cpp)
file(WRITE ${probe} "#include \"${HEADER}\"\n")
set(flags)
foreach(folder IN LISTS INCLUDES)
  list(APPEND flags "-I${folder}")
endforeach()
execute_process(
  COMMAND ${COMPILER} -std=c++20 -fsyntax-only ${flags} ${probe}
  RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(EXPECT STREQUAL "builds")
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "#include \"${HEADER}\" should build here but does not:\n${err}")
  endif()
elseif(EXPECT STREQUAL "fails")
  if(result EQUAL 0)
    message(FATAL_ERROR "#include \"${HEADER}\" builds here, across the layers")
  endif()
  # As gcc and as clang say it.
  string(FIND "${err}" "${HEADER}: No such file or directory" missingGcc)
  string(FIND "${err}" "'${HEADER}' file not found" missingClang)
  if(missingGcc EQUAL -1 AND missingClang EQUAL -1)
    message(FATAL_ERROR "#include \"${HEADER}\" failed for another reason than a missing header:\n${err}")
  endif()
else()
  message(FATAL_ERROR "CheckIncludeRule: EXPECT must be builds or fails")
endif()
