# SPDX-License-Identifier: GPL-3.0-or-later
# One manual page from its scdoc source. Commands and options (the bold
# words) get minus signs instead of hyphens, so they can be copied from any
# terminal and searched for.
execute_process(COMMAND "${SCDOC}" INPUT_FILE "${SOURCE}" OUTPUT_VARIABLE page
  ERROR_VARIABLE error RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "scdoc ${SOURCE}: ${error}")
endif()
string(REGEX MATCHALL "\\\\fB[^\\\\]*\\\\f[RP]" bold "${page}")
list(REMOVE_DUPLICATES bold)
foreach(span ${bold})
  string(REPLACE "-" "\\-" escaped "${span}")
  string(REPLACE "${span}" "${escaped}" page "${page}")
endforeach()
file(WRITE "${PAGE}.new" "${page}")
file(RENAME "${PAGE}.new" "${PAGE}")
