// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/SharedLibrary.h"

#include <dlfcn.h>

namespace velmora {

// Loads a library at construction with every symbol bound at once, and looks names up in it;
// error_ keeps the load failure or the first missing name.
SharedLibrary::SharedLibrary(const char* soname) : soname_(soname) {
  handle_ = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (!handle_) {
    const char* why = dlerror();
    error_ = why ? why : soname_ + ": cannot be loaded";
  }
}

void* SharedLibrary::find(const char* symbol) {
  if (!handle_) return nullptr;
  void* p = dlsym(handle_, symbol);
  if (!p && error_.empty()) error_ = soname_ + " has no " + symbol;
  return p;
}

}  // namespace velmora
