# Installs the build into PREFIX and checks that the help file lies beside the
# program there, identical to the one built.
foreach(var BUILD_DIR PREFIX BINDIR PROGRAM_NAME BUILT_HELP_FILE)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "check_install.cmake: ${var} not set")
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

get_filename_component(help_name "${BUILT_HELP_FILE}" NAME)
set(program "${PREFIX}/${BINDIR}/${PROGRAM_NAME}")
set(help "${PREFIX}/${BINDIR}/${help_name}")
if(NOT EXISTS "${program}")
  message(FATAL_ERROR "program not installed: ${program}")
endif()
if(NOT EXISTS "${help}")
  message(FATAL_ERROR "help file not installed beside the program: ${help}")
endif()
execute_process(COMMAND "${CMAKE_COMMAND}" -E compare_files "${BUILT_HELP_FILE}" "${help}"
  RESULT_VARIABLE differs)
if(NOT differs EQUAL 0)
  message(FATAL_ERROR "installed help file differs from the built one")
endif()
file(REMOVE_RECURSE "${PREFIX}")
