# SPDX-License-Identifier: GPL-3.0-or-later
# Installs the build into PREFIX and checks that both manual pages are there:
# the title, and an option of each program.
foreach(var BUILD_DIR PREFIX MANDIR)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "check_man_pages.cmake: ${var} not set")
  endif()
endforeach()

file(REMOVE_RECURSE "${PREFIX}")
execute_process(
  COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}"
  RESULT_VARIABLE result
  OUTPUT_VARIABLE output
  ERROR_VARIABLE output)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "install failed (${result}):\n${output}")
endif()

foreach(entry "velmora|VELMORA|demo" "velmora-cli|VELMORA-CLI|serial\\\\-from\\\\-file")
  string(REPLACE "|" ";" entry "${entry}")
  list(GET entry 0 program)
  list(GET entry 1 title)
  list(GET entry 2 option)
  set(page "${PREFIX}/${MANDIR}/man1/${program}.1")
  if(NOT EXISTS "${page}")
    message(FATAL_ERROR "manual page not installed: ${page}")
  endif()
  file(READ "${page}" text)
  if(NOT text MATCHES "\\.TH \"?${title}\"? \"?1\"?")
    message(FATAL_ERROR "${page}: no .TH ${title} 1 header")
  endif()
  if(NOT text MATCHES "${option}")
    message(FATAL_ERROR "${page}: option ${option} missing")
  endif()
endforeach()
file(REMOVE_RECURSE "${PREFIX}")
