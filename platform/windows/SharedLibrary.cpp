// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/SharedLibrary.h"

#include "platform/Files.h"
#include "platform/windows/Wide.h"

namespace velmora {

SharedLibrary::SharedLibrary(const char* soname) : soname_(soname) {
  // The system's libraries from the system folder only, never from the
  // working folder or PATH; no dialog box when one is missing.
  DWORD previousMode = 0;
  SetThreadErrorMode(SEM_NOOPENFILEERRORBOX | SEM_FAILCRITICALERRORS, &previousMode);
  HMODULE module = LoadLibraryExW(platform::wide(soname_).c_str(), nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  const DWORD error = module ? 0 : GetLastError();
  SetThreadErrorMode(previousMode, nullptr);
  handle_ = reinterpret_cast<void*>(module);
  if (!handle_) error_ = soname_ + ": " + systemReason(static_cast<int>(error));
}

void* SharedLibrary::find(const char* symbol) {
  if (!handle_) return nullptr;
  void* p = reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle_), symbol));
  if (!p && error_.empty()) error_ = soname_ + " has no " + symbol;
  return p;
}

}  // namespace velmora
