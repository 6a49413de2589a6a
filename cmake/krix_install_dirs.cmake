# Run by cmake --install: makes the fixed directories below DESTDIR with their
# modes (CMake's own permissions have no sticky bit) and, for a prefix other
# than /usr, the /usr/lib/qvr link to <prefix>/lib/qvr. A /usr/lib/qvr that is
# a real directory (another installation) is left alone, with a warning.
foreach(entry IN LISTS krix_fixed_dirs)
  string(REPLACE ":" ";" parts "${entry}")
  list(GET parts 0 dir)
  list(GET parts 1 mode)
  set(path "$ENV{DESTDIR}${dir}")
  message(STATUS "Installing: ${path} (mode ${mode})")
  file(MAKE_DIRECTORY "${path}")
  execute_process(COMMAND chmod ${mode} "${path}" RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "chmod ${mode} ${path} failed")
  endif()
endforeach()

if(NOT CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  set(link "$ENV{DESTDIR}/usr/lib/qvr")
  set(target "${CMAKE_INSTALL_PREFIX}/${krix_libdir}/qvr")
  if(IS_SYMLINK "${link}" OR NOT EXISTS "${link}")
    message(STATUS "Installing: ${link} -> ${target}")
    file(MAKE_DIRECTORY "$ENV{DESTDIR}/usr/lib")
    file(REMOVE "${link}")
    file(CREATE_LINK "${target}" "${link}" SYMBOLIC)
  else()
    message(WARNING "${link} is not a link: left as it is, so the programs do not find ${CMAKE_INSTALL_PREFIX}")
  endif()
endif()
