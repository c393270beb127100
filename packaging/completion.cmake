# SPDX-License-Identifier: GPL-3.0-or-later
# Writes a program's shell completion script, as the program itself makes it.
execute_process(COMMAND "${PROGRAM}" --completions "${SHELL}" OUTPUT_FILE "${OUTPUT}"
  RESULT_VARIABLE result ERROR_VARIABLE error)
if(NOT result EQUAL 0)
  file(REMOVE "${OUTPUT}")
  message(FATAL_ERROR "${PROGRAM} --completions ${SHELL} failed (${result}): ${error}")
endif()
