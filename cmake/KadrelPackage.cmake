# The Debian package: `cmake --build BUILD --target package` (or `cpack -G DEB` in BUILD)
# makes kadrel_VERSION_ARCH.deb of what the install rules lay out, under /usr.
# Its Depends come from dpkg-shlibdeps on the program and every library in it, the
# on-demand FFmpeg and TagLib ones included, plus the packages it reads files of at run
# time. No maintainer scripts: each user's registration happens on the first run that
# needs it, in that user's own folders, so installing and removing touch nothing else.

install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/kadrel
  COMPONENT kadrel)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides
  RENAME kadrel COMPONENT kadrel)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kadrel)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_CONTACT "Kadrel maintainers <maintainers@users.noreply.c-seed-7efb8fe5.example>"
  CACHE STRING "Who the package names as its maintainer")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "tempo (BPM) detector for music libraries")
set(CPACK_PACKAGE_DESCRIPTION
  "Kadrel measures the tempo of every track of a music library the way a\n"
  "media-library host does: it decodes each audio file (anything FFmpeg\n"
  "reads), plays it through the Kadrel tempo filter module and stores the\n"
  "tempo in the library's SQLite metadata database. The kadrel command also\n"
  "writes tempos into the files' own BPM tags, sets them by hand, exports\n"
  "playlists and tables, and draws HTML reports.")
string(REPLACE ";" "" CPACK_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The report and plot pages inline the Chart.js file of this package when they are made.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libjs-chart.js")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# (CPack adds postinst and postrm scripts that run ldconfig for any library under
# /usr/lib, ours in /usr/lib/kadrel too; they do nothing for these private libraries.)
# Debian keeps manual pages and the changelog compressed; the staged tree is
# compressed just before it is packed.
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/KadrelPackageFiles.cmake)
set(KADREL_CHANGELOG ${PROJECT_SOURCE_DIR}/packaging/changelog)
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_BINARY_DIR}/KadrelPackageConfig.cmake)
file(WRITE ${CPACK_PROJECT_CONFIG_FILE} "set(KADREL_CHANGELOG \"${KADREL_CHANGELOG}\")\n")
include(CPack)
