// SPDX-License-Identifier: GPL-3.0-or-later
// Interposes the C library's allocator entry points: a program that links
// this file exports them, so the dynamic linker binds every library's calls
// to these first. Each forwards to the C library's own implementation.
#include "MallocCounter.h"

#include <atomic>
#include <cerrno>
#include <cstddef>

#ifdef VELMORA_NO_MALLOC_COUNT
// A sanitizer owns the allocator: nothing is counted.
namespace velmora::bench {
uint64_t mallocCalls() { return 0; }
}  // namespace velmora::bench
#else

extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
void __libc_free(void*);
}

namespace {
std::atomic<uint64_t> calls{0};
inline void count() { calls.fetch_add(1, std::memory_order_relaxed); }
}  // namespace

namespace velmora::bench {
uint64_t mallocCalls() { return calls.load(std::memory_order_relaxed); }
}  // namespace velmora::bench

extern "C" {

void* malloc(size_t n) {
  count();
  return __libc_malloc(n);
}

void* calloc(size_t n, size_t size) {
  count();
  return __libc_calloc(n, size);
}

void* realloc(void* p, size_t n) {
  count();
  return __libc_realloc(p, n);
}

void free(void* p) { __libc_free(p); }

void* memalign(size_t alignment, size_t n) {
  count();
  return __libc_memalign(alignment, n);
}

void* aligned_alloc(size_t alignment, size_t n) {
  count();
  return __libc_memalign(alignment, n);
}

int posix_memalign(void** out, size_t alignment, size_t n) {
  if (alignment % sizeof(void*) != 0 || (alignment & (alignment - 1)) != 0) return EINVAL;
  count();
  void* p = __libc_memalign(alignment, n);
  if (!p && n) return ENOMEM;
  *out = p;
  return 0;
}

}  // extern "C"

#endif  // VELMORA_NO_MALLOC_COUNT
