# [DESTDIR=...] cmake -DRECORD=build/release/install_record.txt -P cmake/uninstall.cmake
# [DESTDIR=...] cmake -DMANIFEST=FILE -P cmake/uninstall.cmake
#
# Removes every file that an install put in place, then the folders of this
# project's own (named occrank) that are left empty; nothing else is
# touched. Generic folders the install may have made (bin, lib,
# share/man/man1, ...) stay, since other programs may share them.
#
# RECORD is what the last whole install from a build folder wrote, by
# cmake/record_install.cmake: its DESTDIR, prefix and files. The files are
# removed under that DESTDIR, so that an uninstall without one removes the
# staged files, not those of the same name on the machine; a DESTDIR given
# here must name the same folder (an empty one included), or nothing is
# removed. MANIFEST is a list of files as CMake writes one for an install
# (install_manifest_COMPONENT.txt), which names no DESTDIR: its files are
# removed under the DESTDIR given here.
#
# A file that should be there and is not is named, and does not stop the
# rest: what is gone already needs no removing.
cmake_minimum_required(VERSION 3.25)

# The lines of FILE, byte for byte (file(STRINGS) breaks lines at bytes
# beyond ASCII), without empty ones.
function(occrank_read_lines file out)
  file(READ "${file}" text)
  string(REPLACE "\n" ";" lines "${text}")
  list(REMOVE_ITEM lines "")
  set(${out} "${lines}" PARENT_SCOPE)
endfunction()

set(destdir "$ENV{DESTDIR}")
if(DEFINED RECORD)
  if(NOT EXISTS "${RECORD}")
    message(FATAL_ERROR "nothing to uninstall: ${RECORD} does not exist (install first)")
  endif()
  occrank_read_lines("${RECORD}" lines)
  set(files "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^destdir=(.*)$")
      set(recorded_destdir "${CMAKE_MATCH_1}")
    elseif(line MATCHES "^prefix=(.*)$")
      set(recorded_prefix "${CMAKE_MATCH_1}")
    elseif(NOT line MATCHES "^#")
      list(APPEND files "${line}")
    endif()
  endforeach()
  if(NOT DEFINED recorded_destdir OR NOT DEFINED recorded_prefix)
    message(FATAL_ERROR "${RECORD} is not a record of an install (install again); nothing removed")
  endif()
  # Compared as paths, as the install keeps its own: a trailing slash or
  # another spelling of the same folder is the same DESTDIR.
  if(NOT destdir STREQUAL "")
    get_filename_component(destdir "${destdir}" ABSOLUTE)
    if(NOT destdir STREQUAL recorded_destdir)
      if(recorded_destdir STREQUAL "")
        message(FATAL_ERROR "the last install went to ${recorded_prefix} with no DESTDIR, not under DESTDIR=${destdir}; nothing removed")
      endif()
      message(FATAL_ERROR "the last install went to DESTDIR=${recorded_destdir}, not ${destdir}; nothing removed")
    endif()
  endif()
  set(destdir "${recorded_destdir}")
elseif(DEFINED MANIFEST)
  if(NOT EXISTS "${MANIFEST}")
    message(FATAL_ERROR "nothing to uninstall: ${MANIFEST} does not exist (install first)")
  endif()
  occrank_read_lines("${MANIFEST}" files)
else()
  message(FATAL_ERROR "usage: cmake -DRECORD=FILE -P uninstall.cmake, or -DMANIFEST=FILE")
endif()

set(folders "")
foreach(file IN LISTS files)
  set(file "${destdir}${file}")
  if(IS_SYMLINK "${file}" OR (EXISTS "${file}" AND NOT IS_DIRECTORY "${file}"))
    message(STATUS "Removing ${file}")
    file(REMOVE "${file}")
  elseif(IS_DIRECTORY "${file}")
    message(STATUS "Not removed, a folder now: ${file}")
  else()
    message(STATUS "Missing ${file}")
  endif()
  get_filename_component(folder "${file}" DIRECTORY)
  get_filename_component(name "${folder}" NAME)
  if(name STREQUAL "occrank")
    list(APPEND folders "${folder}")
  endif()
endforeach()
list(REMOVE_DUPLICATES folders)
foreach(folder IN LISTS folders)
  file(GLOB left "${folder}/*" "${folder}/.*")
  if(IS_DIRECTORY "${folder}" AND NOT left)
    file(REMOVE_RECURSE "${folder}")
  endif()
endforeach()
