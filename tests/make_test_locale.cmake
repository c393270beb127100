# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the German locale into the build directory (LOCPATH) for the tests
# of translated system messages; no root needed, nothing installed. Where
# localedef or the locale sources are missing, those tests skip.
find_program(LOCALEDEF localedef)
if(LOCALEDEF)
  execute_process(COMMAND ${LOCALEDEF} -i de_DE -f UTF-8 ${LOCALE_DIR}/de_DE.UTF-8
    RESULT_VARIABLE result OUTPUT_QUIET ERROR_QUIET)
endif()
file(TOUCH ${LOCALE_DIR}/stamp)
