# SPDX-License-Identifier: GPL-3.0-or-later
# What the Windows build takes from the Debian machine it is cross-built on:
# the header-only libraries as on Linux, and GoogleTest built from Debian's
# sources. The host's include folder itself is never searched (its C library
# headers are not Windows'): each library's own folder is linked in alone.
# Built on Windows itself, with a Qt kit, it takes them from that system.
if(CMAKE_CROSSCOMPILING)
  set(VELMORA_HEADER_ONLY ${CMAKE_BINARY_DIR}/header-only)
  file(MAKE_DIRECTORY ${VELMORA_HEADER_ONLY})
  foreach(folder CLI nlohmann)
    if(NOT EXISTS /usr/include/${folder})
      message(FATAL_ERROR "/usr/include/${folder} is missing (libcli11-dev, nlohmann-json3-dev)")
    endif()
    file(CREATE_LINK /usr/include/${folder} ${VELMORA_HEADER_ONLY}/${folder} SYMBOLIC)
  endforeach()
  add_library(CLI11::CLI11 INTERFACE IMPORTED)
  target_include_directories(CLI11::CLI11 SYSTEM INTERFACE ${VELMORA_HEADER_ONLY})
  add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
  target_include_directories(nlohmann_json::nlohmann_json SYSTEM INTERFACE ${VELMORA_HEADER_ONLY})
else()
  # On Windows itself (the window's build with a Qt kit): their own CMake
  # packages, installed for the kit's compiler.
  find_package(CLI11 CONFIG REQUIRED)
  find_package(nlohmann_json 3 REQUIRED)
endif()

# Windows 10's API (CM_Register_Notification, BCryptHash); Unicode calls only.
add_compile_definitions(_WIN32_WINNT=0x0A00 WINVER=0x0A00 UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX)

if(VELMORA_WINDOW)
  # The window's libraries: Qt from the kit; QCustomPlot, which ships two
  # source files and no CMake package, built here from them; libmspack (the
  # help viewer) found by pkg-config.
  find_package(Qt6 REQUIRED COMPONENTS Core Gui Widgets PrintSupport)
  find_package(PkgConfig REQUIRED)
  set(QCUSTOMPLOT_SOURCE_DIR "" CACHE PATH "The folder of qcustomplot.h and qcustomplot.cpp")
  if(NOT EXISTS ${QCUSTOMPLOT_SOURCE_DIR}/qcustomplot.cpp)
    message(FATAL_ERROR "VELMORA_WINDOW needs QCUSTOMPLOT_SOURCE_DIR: the folder of qcustomplot.cpp")
  endif()
  add_library(qcustomplot STATIC ${QCUSTOMPLOT_SOURCE_DIR}/qcustomplot.cpp)
  set_target_properties(qcustomplot PROPERTIES AUTOMOC ON)
  target_include_directories(qcustomplot SYSTEM PUBLIC ${QCUSTOMPLOT_SOURCE_DIR})
  target_link_libraries(qcustomplot PUBLIC Qt6::Widgets Qt6::PrintSupport)
  add_library(QCustomPlotQt6::QCustomPlotQt6 ALIAS qcustomplot)
endif()
