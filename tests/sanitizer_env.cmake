# SPDX-License-Identifier: GPL-3.0-or-later
# Read by ctest before any test is listed or run (TEST_INCLUDE_FILES of the
# top directory), so test discovery gets these too. umockdev-wrapper preloads
# its library ahead of the sanitizer runtime, which AddressSanitizer refuses
# unless told not to check the link order.
if(NOT "$ENV{ASAN_OPTIONS}" MATCHES "verify_asan_link_order")
  if("$ENV{ASAN_OPTIONS}" STREQUAL "")
    set(ENV{ASAN_OPTIONS} "verify_asan_link_order=0")
  else()
    set(ENV{ASAN_OPTIONS} "$ENV{ASAN_OPTIONS}:verify_asan_link_order=0")
  endif()
endif()
if("$ENV{UBSAN_OPTIONS}" STREQUAL "")
  set(ENV{UBSAN_OPTIONS} "print_stacktrace=1")
endif()
if("$ENV{TSAN_OPTIONS}" STREQUAL "")
  set(ENV{TSAN_OPTIONS} "suppressions=${CMAKE_CURRENT_LIST_DIR}/tsan.supp")
endif()
if("$ENV{LSAN_OPTIONS}" STREQUAL "")
  set(ENV{LSAN_OPTIONS} "suppressions=${CMAKE_CURRENT_LIST_DIR}/lsan.supp:print_suppressions=0")
endif()
