# What `cmake --install` puts in place, and the Debian package made of it.
#
#   component "program":     bin/occrank, its man page, the licence
#   component "development": the headers, liboccrank.a, the CMake package
#                            (find_package(occrank)) and occrank.pc
include(CMakePackageConfigHelpers)

set(OCCRANK_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/occrank)

# The man page carries the version; it is made in the build folder so that
# the source stays free of generated text.
configure_file(doc/occrank.1.in ${PROJECT_BINARY_DIR}/doc/occrank.1 @ONLY)

install(TARGETS occrank RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT program)
install(FILES ${PROJECT_BINARY_DIR}/doc/occrank.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT program)
# The licence asks that its notice go with every copy of the program.
install(FILES LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT program)

install(TARGETS occrank_core EXPORT occrankTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development)
# Every header of include/occrank/, and the generated version.hpp beside them.
install(DIRECTORY include/occrank ${PROJECT_BINARY_DIR}/include/occrank
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT development
  FILES_MATCHING PATTERN "*.hpp")
install(EXPORT occrankTargets NAMESPACE occrank:: DESTINATION ${OCCRANK_CMAKE_DIR} COMPONENT development)
configure_package_config_file(cmake/occrankConfig.cmake.in ${PROJECT_BINARY_DIR}/occrankConfig.cmake
  INSTALL_DESTINATION ${OCCRANK_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/occrankConfigVersion.cmake COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/occrankConfig.cmake ${PROJECT_BINARY_DIR}/occrankConfigVersion.cmake
  DESTINATION ${OCCRANK_CMAKE_DIR} COMPONENT development)
# The prefix is found from where the file lies, so the same file serves any
# --prefix or DESTDIR the install is given.
file(RELATIVE_PATH OCCRANK_PC_PREFIX /root/${CMAKE_INSTALL_LIBDIR}/pkgconfig /root)
configure_file(cmake/occrank.pc.in ${PROJECT_BINARY_DIR}/occrank.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/occrank.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT development)

# Every whole install, however it is started, ends by writing the record
# that make uninstall reads: the DESTDIR, the prefix and the files of this
# install. Deferred to the end of the top folder, so that it comes after
# every other install rule, those of subfolders too, and sees all the files.
set(OCCRANK_INSTALL_RECORD ${PROJECT_BINARY_DIR}/install_record.txt)
function(occrank_record_install)
  install(CODE "set(OCCRANK_INSTALL_RECORD [==[${OCCRANK_INSTALL_RECORD}]==])")
  install(SCRIPT ${PROJECT_SOURCE_DIR}/cmake/record_install.cmake)
endfunction()
cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL occrank_record_install)

# Removes what the last whole install from this build folder put in place.
if(NOT TARGET uninstall)
  add_custom_target(uninstall
    COMMAND ${CMAKE_COMMAND} -DRECORD=${OCCRANK_INSTALL_RECORD} -P ${PROJECT_SOURCE_DIR}/cmake/uninstall.cmake
    VERBATIM)
endif()

# The Debian package: the program, its man page and its copyright file.
if(NOT CMAKE_SYSTEM_NAME STREQUAL "Linux")
  return()
endif()
# Debian's own layout for the package: the man page compressed with
# `gzip -9n` (no name or time stamp, so the same page gives the same bytes),
# the licence as the machine-readable copyright file. A component of its own
# that `make install` leaves out.
set(OCCRANK_MAN_GZ ${PROJECT_BINARY_DIR}/debian/occrank.1.gz)
add_custom_command(OUTPUT ${OCCRANK_MAN_GZ}
  COMMAND gzip -9n -c ${PROJECT_BINARY_DIR}/doc/occrank.1 > ${OCCRANK_MAN_GZ}
  DEPENDS ${PROJECT_BINARY_DIR}/doc/occrank.1 VERBATIM)
add_custom_target(occrank_debian_man ALL DEPENDS ${OCCRANK_MAN_GZ})
file(READ LICENSE OCCRANK_LICENSE_TEXT)
string(REGEX REPLACE "\n\n" "\n.\n" OCCRANK_LICENSE_TEXT "${OCCRANK_LICENSE_TEXT}")
string(REGEX REPLACE "\n([^\n])" "\n \\1" OCCRANK_LICENSE_TEXT "${OCCRANK_LICENSE_TEXT}")
file(WRITE ${PROJECT_BINARY_DIR}/debian/copyright
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: occrank

Files: *
Copyright: 2026 the occrank developers
License: Expat
 ${OCCRANK_LICENSE_TEXT}")
install(TARGETS occrank RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT debian EXCLUDE_FROM_ALL)
install(FILES ${OCCRANK_MAN_GZ} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT debian EXCLUDE_FROM_ALL)
install(FILES ${PROJECT_BINARY_DIR}/debian/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR}
  COMPONENT debian EXCLUDE_FROM_ALL)

set(CPACK_PACKAGE_NAME occrank)
set(CPACK_PACKAGE_VENDOR "the occrank developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_DESCRIPTION "occrank reads a count n, a repetition count m and n integers, and writes
each value's number of occurrences so far: once when m is odd, twice when
it is even.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/package)
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_CMAKE_PROJECTS "${PROJECT_BINARY_DIR};${PROJECT_NAME};debian;/")
set(OCCRANK_PACKAGE_MAINTAINER "occrank developers <maintainers@occrank.invalid>"
  CACHE STRING "The Maintainer field of the Debian package")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${OCCRANK_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# A static program needs nothing at run time; any other build asks
# dpkg-shlibdeps which libraries it was linked against.
get_target_property(OCCRANK_PROGRAM_LINK_OPTIONS occrank LINK_OPTIONS)
if("-static" IN_LIST OCCRANK_PROGRAM_LINK_OPTIONS)
  set(OCCRANK_PROGRAM_STATIC ON)
else()
  set(OCCRANK_PROGRAM_STATIC OFF)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()
include(CPack)
