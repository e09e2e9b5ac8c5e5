# SPDX-License-Identifier: MIT
# Removes what an install put in place, as its manifest lists it:
#   cmake -DMANIFEST=build/install_manifest.txt [-DDESTDIR=dir] -P uninstall.cmake
# With DESTDIR, the staging directory a package is made from, the
# directories that are left empty are removed too, up to DESTDIR itself;
# without, only the documentation directory of this project, which no one
# else shares.  A file that is not there any more is skipped; one that
# cannot be removed is named, and makes the uninstall fail once the others
# are removed.
if(NOT EXISTS "${MANIFEST}")
  message(FATAL_ERROR "No ${MANIFEST}: nothing was installed from this "
    "build directory, or it was installed with another one.")
endif()
file(STRINGS "${MANIFEST}" installed)
string(REGEX REPLACE "/+$" "" DESTDIR "${DESTDIR}")
set(directories)
foreach(path IN LISTS installed)
  set(file "${DESTDIR}${path}")
  if(EXISTS "${file}" OR IS_SYMLINK "${file}")
    message(STATUS "Removing ${file}")
    file(REMOVE "${file}")
    if(EXISTS "${file}" OR IS_SYMLINK "${file}")
      message(SEND_ERROR "Cannot remove ${file}")
    endif()
  endif()
  get_filename_component(directory "${file}" DIRECTORY)
  list(APPEND directories "${directory}")
endforeach()

# Each directory, then its parents, while they are empty.
foreach(directory IN LISTS directories)
  while(IS_DIRECTORY "${directory}")
    string(FIND "${directory}" "${DESTDIR}/" below_destdir)
    if(DESTDIR AND NOT below_destdir EQUAL 0)
      break()
    elseif(NOT DESTDIR AND NOT directory MATCHES "/doc/quindel-bitmaps$")
      break()
    endif()
    file(GLOB entries "${directory}/*" "${directory}/.*")
    if(entries)
      break()
    endif()
    message(STATUS "Removing the empty ${directory}")
    file(REMOVE_RECURSE "${directory}")
    if(IS_DIRECTORY "${directory}")
      message(SEND_ERROR "Cannot remove the empty ${directory}")
      break()
    endif()
    get_filename_component(directory "${directory}" DIRECTORY)
  endwhile()
endforeach()
