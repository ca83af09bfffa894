# What `cmake --install BUILD --prefix P` lays out, and what the Debian package holds:
#   P/bin/kadrel
#   P/lib/kadrel/        the module and its strings, the support library (with the
#                        metadata store inside it), the FFmpeg and TagLib libraries
#                        that the program loads on demand
#   P/share/man/man1/kadrel.1, P/share/bash-completion/completions/kadrel
#   P/share/doc/kadrel/  the README and docs/
#   P/lib/systemd/user/kadrel-watch.service
# The program finds lib/kadrel through its RPATH and its own folder
# (host/cli/beside/BesideProgram.h), so the prefix may be moved as a whole.

# Every installed program and library has one RPATH for the build tree and the
# installed prefix alike, so that none is rewritten at install: for a rewrite, CMake
# ends the build tree's RPATH with an empty entry, which the loader reads as the
# current folder. The program's names lib/kadrel beside bin/ (installed) and its own
# folder (the build); the libraries find each other beside themselves.
set(kadrel_libraries KadrelModule kadrel_resources NVIntrfc kadrel_ffmpeg kadrel_taglib kadrel-serve)
set_target_properties(kadrel ${kadrel_libraries} PROPERTIES BUILD_WITH_INSTALL_RPATH ON)
set_target_properties(kadrel PROPERTIES INSTALL_RPATH "$ORIGIN/${KADREL_LIBRARY_FOLDER_FROM_PROGRAM};$ORIGIN")

install(TARGETS kadrel RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT kadrel)
install(TARGETS ${kadrel_libraries}
  LIBRARY DESTINATION ${KADREL_INSTALL_LIBRARY_DIR} COMPONENT kadrel
  RUNTIME DESTINATION ${KADREL_INSTALL_LIBRARY_DIR} COMPONENT kadrel)

install(FILES ${KADREL_MAN_PAGE} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT kadrel)
install(FILES ${KADREL_BASH_COMPLETION} DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/bash-completion/completions COMPONENT kadrel)
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/kadrel COMPONENT kadrel)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/ DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/kadrel/docs COMPONENT kadrel)

# The systemd user unit for `kadrel watch` (systemctl --user enable --now kadrel-watch),
# where systemd looks for units a package brings: P/lib/systemd/user. Its ExecStart names
# the program of this install, so the unit is written when installing, for the prefix
# installed to.
set(kadrel_unit_source ${PROJECT_SOURCE_DIR}/packaging/systemd/kadrel-watch.service)
set(kadrel_unit_made ${CMAKE_BINARY_DIR}/packaging/kadrel-watch.service)
install(CODE "
  file(READ \"${kadrel_unit_source}\" unit)
  string(REPLACE \"ExecStart=/usr/bin/kadrel \" \"ExecStart=\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/kadrel \" unit \"\${unit}\")
  file(WRITE \"${kadrel_unit_made}\" \"\${unit}\")
  file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/lib/systemd/user\" TYPE FILE FILES \"${kadrel_unit_made}\")
" COMPONENT kadrel)
