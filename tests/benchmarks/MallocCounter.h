// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Counts every call of malloc, calloc, realloc and the aligned allocators in
// the process: Qt's, the C++ runtime's and ours. Linked into a benchmark
// program, the definitions in MallocCounter.cpp take the place of the C
// library's for every shared library too.
#include <cstdint>

namespace velmora::bench {

// Allocations since the program started (counted on every thread).
uint64_t mallocCalls();

}  // namespace velmora::bench
