# Run by `cmake --install` (which `make install` runs too) as the last step
# of a whole install, with OCCRANK_INSTALL_RECORD naming the file to write.
# It keeps the DESTDIR and the prefix this install used and the files it put
# in place, so that cmake/uninstall.cmake removes exactly those, under that
# DESTDIR, whichever way the install was started. The record is written
# here, at install time, because only here are the DESTDIR and the prefix
# the ones the files went to.
#
# An install of one component (--component, as the tests and cpack run) is
# not recorded: its files are not the whole install, and the manifest CMake
# writes for it is another one too.
if(CMAKE_INSTALL_COMPONENT)
  return()
endif()

# A relative DESTDIR names a folder from where the install ran, which is
# where this script runs; kept absolute and normalised, it still names that
# folder from wherever the uninstall runs, and compares as a path.
set(occrank_destdir "$ENV{DESTDIR}")
if(NOT occrank_destdir STREQUAL "")
  get_filename_component(occrank_destdir "${occrank_destdir}" ABSOLUTE)
endif()

# The files as CMake lists them for its own install_manifest.txt, which it
# writes only after this step: paths under the prefix, without the DESTDIR.
# Should a CMake no longer keep that list, an empty record would make the
# uninstall remove nothing and say nothing, so the install stops instead.
if(NOT CMAKE_INSTALL_MANIFEST_FILES)
  message(FATAL_ERROR "this CMake gives no list of the installed files, so no record for make uninstall was written")
endif()
string(REPLACE ";" "\n" occrank_files "${CMAKE_INSTALL_MANIFEST_FILES}")
file(WRITE "${OCCRANK_INSTALL_RECORD}"
  "# The last whole install from this build folder, for make uninstall: its DESTDIR, its prefix, then its files.\n"
  "destdir=${occrank_destdir}\n"
  "prefix=${CMAKE_INSTALL_PREFIX}\n"
  "${occrank_files}\n")
