# SPDX-License-Identifier: GPL-3.0-or-later
# What the Windows build takes from the Debian machine it is built on: the
# header-only libraries as on Linux, and GoogleTest built from Debian's
# sources. The host's include folder itself is never searched (its C library
# headers are not Windows'): each library's own folder is linked in alone.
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

# Windows 10's API (CM_Register_Notification, BCryptHash); Unicode calls only.
add_compile_definitions(_WIN32_WINNT=0x0A00 WINVER=0x0A00 UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX)
