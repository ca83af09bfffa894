# Run by CPack on the staged tree before it packs it (CPACK_PRE_BUILD_SCRIPTS): the
# manual page compressed, and the Debian changelog added compressed, as Debian keeps
# them. gzip -n leaves out names and times, so the same tree gives the same bytes.
file(GLOB_RECURSE pages "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*/share/man/man1/kadrel.1")
if(NOT pages)
  file(GLOB_RECURSE pages "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/share/man/man1/kadrel.1")
endif()
foreach(page IN LISTS pages)
  execute_process(COMMAND gzip -9nf ${page} RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "cannot compress ${page}")
  endif()
  get_filename_component(share ${page} DIRECTORY)
  get_filename_component(share ${share}/../.. ABSOLUTE)
  execute_process(COMMAND gzip -9nc ${KADREL_CHANGELOG}
    OUTPUT_FILE ${share}/doc/kadrel/changelog.gz RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "cannot compress ${KADREL_CHANGELOG}")
  endif()
endforeach()
