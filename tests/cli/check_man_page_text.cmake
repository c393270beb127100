# SPDX-License-Identifier: GPL-3.0-or-later
# A manual page as man shows it: no warning from man and groff, the sections
# a reader looks for, and every option that the program's help lists.
foreach(var PAGE PROGRAM HELP)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "check_man_page_text.cmake: ${var} not set")
  endif()
endforeach()
find_program(MAN man REQUIRED)

execute_process(COMMAND "${CMAKE_COMMAND}" -E env MANWIDTH=80 LC_ALL=C.UTF-8
                        "${MAN}" --warnings -l "${PAGE}"
  OUTPUT_VARIABLE text ERROR_VARIABLE warnings RESULT_VARIABLE result)
if(NOT result EQUAL 0 OR NOT warnings STREQUAL "" OR text STREQUAL "")
  message(FATAL_ERROR "man --warnings -l ${PAGE} (${result}):\n${warnings}")
endif()

set(failures "")
foreach(section NAME SYNOPSIS DESCRIPTION COMMANDS OPTIONS "EXIT STATUS" ENVIRONMENT FILES EXAMPLES)
  if(NOT text MATCHES "(^|\n)${section}\n")
    string(APPEND failures "  no section ${section}\n")
  endif()
endforeach()

# The help without a display, as on a build machine.
execute_process(COMMAND "${CMAKE_COMMAND}" -E env --unset=DISPLAY --unset=WAYLAND_DISPLAY
                        --unset=QT_QPA_PLATFORM "${PROGRAM}" ${HELP}
  OUTPUT_VARIABLE help RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} ${HELP} failed (${result})")
endif()
string(REGEX MATCHALL "(^|[ ,\n])--?[a-zA-Z][a-zA-Z0-9-]*" options "${help}")
set(checked 0)
foreach(option ${options})
  string(REGEX REPLACE "^[ ,\n]" "" option "${option}")
  math(EXPR checked "${checked} + 1")
  # As a word of its own: --trace does not count for --trace-limit.
  if(NOT text MATCHES "(^|[^a-zA-Z0-9-])${option}([^a-zA-Z0-9-]|$)")
    string(APPEND failures "  option ${option} of ${HELP} missing\n")
  endif()
endforeach()
if(checked LESS 3)
  string(APPEND failures "  only ${checked} options found in ${HELP}:\n${help}\n")
endif()

if(failures)
  message(FATAL_ERROR "${PAGE}:\n${failures}")
endif()
