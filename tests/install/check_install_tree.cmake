# SPDX-License-Identifier: GPL-3.0-or-later
# Installs the build into PREFIX and checks the tree.
foreach(var BUILD_DIR PREFIX BINDIR LIBDIR DATADIR BUILT_HELP_FILE)
  if(NOT DEFINED ${var} OR "${${var}}" STREQUAL "")
    message(FATAL_ERROR "check_install_tree.cmake: ${var} not set")
  endif()
endforeach()

set(failures "")
macro(fail text)
  string(APPEND failures "  ${text}\n")
endmacro()

file(REMOVE_RECURSE "${PREFIX}")
execute_process(
  COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}"
  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "install failed (${result}):\n${output}")
endif()

set(app_id org.velmora.Velmora)
get_filename_component(help_name "${BUILT_HELP_FILE}" NAME)
set(data "${PREFIX}/${DATADIR}")
set(expected
  "${BINDIR}/velmora"
  "${BINDIR}/velmora-cli"
  "${LIBDIR}/velmora/libvelmora_trend.so"
  "${DATADIR}/velmora/${help_name}"
  "${DATADIR}/applications/${app_id}.desktop"
  "${DATADIR}/metainfo/${app_id}.metainfo.xml"
  "${DATADIR}/icons/hicolor/scalable/apps/${app_id}.svg"
  "${DATADIR}/doc/velmora/copyright"
  "lib/udev/rules.d/70-velmora.rules"
  "lib/udev/rules.d/71-velmora-plugdev.rules"
  "${DATADIR}/bash-completion/completions/velmora"
  "${DATADIR}/bash-completion/completions/velmora-cli"
  "${DATADIR}/zsh/vendor-completions/_velmora"
  "${DATADIR}/zsh/vendor-completions/_velmora-cli"
  "${DATADIR}/fish/vendor_completions.d/velmora.fish"
  "${DATADIR}/fish/vendor_completions.d/velmora-cli.fish")
set(icon_sizes 16 24 32 48 64 128 256)
foreach(size ${icon_sizes})
  list(APPEND expected "${DATADIR}/icons/hicolor/${size}x${size}/apps/${app_id}.png")
endforeach()
foreach(path ${expected})
  if(NOT EXISTS "${PREFIX}/${path}")
    fail("missing: ${path}")
  endif()
endforeach()

# Nothing but the programs in bin/: the help file lives with the data.
file(GLOB in_bindir RELATIVE "${PREFIX}/${BINDIR}" "${PREFIX}/${BINDIR}/*")
list(SORT in_bindir)
if(NOT in_bindir STREQUAL "velmora;velmora-cli")
  fail("bin holds: ${in_bindir}")
endif()

# The trend window's module, loaded from beside the installed program: the
# program opens it headless (and fails when it cannot).
if(EXISTS "${PREFIX}/${BINDIR}/velmora")
  execute_process(
    COMMAND "${CMAKE_COMMAND}" -E env QT_QPA_PLATFORM=offscreen "HOME=${PREFIX}/home"
            "${PREFIX}/${BINDIR}/velmora" --demo --trend --exit-after-start
    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output TIMEOUT 60)
  if(NOT result EQUAL 0)
    fail("the installed program could not open the trend window (${result}):\n${output}")
  endif()
endif()

if(EXISTS "${data}/velmora/${help_name}")
  execute_process(COMMAND "${CMAKE_COMMAND}" -E compare_files "${BUILT_HELP_FILE}"
    "${data}/velmora/${help_name}" RESULT_VARIABLE differs)
  if(NOT differs EQUAL 0)
    fail("installed help file differs from the built one")
  endif()
endif()

# Each PNG has the size its folder names (width and height from the header).
foreach(size ${icon_sizes})
  set(png "${data}/icons/hicolor/${size}x${size}/apps/${app_id}.png")
  if(EXISTS "${png}")
    file(READ "${png}" header OFFSET 16 LIMIT 8 HEX)
    string(SUBSTRING "${header}" 0 8 whex)
    string(SUBSTRING "${header}" 8 8 hhex)
    math(EXPR w "0x${whex}")
    math(EXPR h "0x${hhex}")
    if(NOT w EQUAL size OR NOT h EQUAL size)
      fail("icon ${size}x${size} is ${w}x${h}")
    endif()
  endif()
endforeach()

# The desktop entry starts the installed program and names the installed icon.
set(entry "${data}/applications/${app_id}.desktop")
if(EXISTS "${entry}")
  file(STRINGS "${entry}" exec_lines REGEX "^Exec=")
  foreach(line ${exec_lines})
    string(REGEX REPLACE "^Exec=([^ ]+).*" "\\1" program "${line}")
    if(NOT EXISTS "${PREFIX}/${BINDIR}/${program}")
      fail("desktop entry runs ${program}, which is not installed")
    endif()
  endforeach()
  file(STRINGS "${entry}" icon_line REGEX "^Icon=")
  if(NOT icon_line STREQUAL "Icon=${app_id}")
    fail("desktop entry's icon: ${icon_line}")
  endif()
endif()

# The validators the desktops and software centres use.
if(NOT DESKTOP_FILE_VALIDATE OR NOT APPSTREAMCLI)
  fail("desktop-file-validate or appstreamcli not found (scripts/install-deps.sh installs them)")
else()
  execute_process(COMMAND "${DESKTOP_FILE_VALIDATE}" "${entry}"
    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(NOT result EQUAL 0 OR NOT output STREQUAL "")
    fail("desktop-file-validate:\n${output}")
  endif()
  execute_process(COMMAND "${APPSTREAMCLI}" validate --no-net --explain
    "${data}/metainfo/${app_id}.metainfo.xml"
    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(NOT result EQUAL 0 OR output MATCHES "(^|\n)[EW]: ")
    fail("appstreamcli validate:\n${output}")
  endif()
endif()

if(failures)
  message(FATAL_ERROR "install tree under ${PREFIX}:\n${failures}")
endif()
file(REMOVE_RECURSE "${PREFIX}")
