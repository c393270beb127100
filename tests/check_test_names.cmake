# SPDX-License-Identifier: GPL-3.0-or-later
# Fails when a test program lists a test whose name or parameter shows raw
# bytes ("40-byte object <...>"): such names change from build to build.
# PROGRAMS: test programs separated by '|'.
string(REPLACE "|" ";" programs "${PROGRAMS}")
set(bad "")
foreach(program ${programs})
  execute_process(COMMAND ${program} --gtest_list_tests
    OUTPUT_VARIABLE listing RESULT_VARIABLE result ERROR_QUIET)
  if(NOT result EQUAL 0)
    message(SEND_ERROR "${program} --gtest_list_tests failed: ${result}")
  endif()
  string(REGEX MATCHALL "[^\n]*-byte object <[^\n]*" found "${listing}")
  foreach(line ${found})
    string(APPEND bad "${program}: ${line}\n")
  endforeach()
endforeach()
if(bad)
  message(FATAL_ERROR "test names with raw bytes:\n${bad}")
endif()
