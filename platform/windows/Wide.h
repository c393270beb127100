// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// UTF-8 inside the program, UTF-16 at the Windows calls.
#include <windows.h>

#include <string>

namespace velmora::platform {

// Converts text between the program's UTF-8 and the UTF-16 of the Windows calls, and holds a
// handle for the length of a scope. Each conversion calls the system twice, first for the size and
// then to fill a string of that size. Lengths are passed explicitly, so no terminator is counted
// into the result.
inline std::wstring wide(const std::string& utf8) {
  if (utf8.empty()) return {};
  const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring w(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), w.data(), n);
  return w;
}

// A negative length means the text ends at its first NUL. Null or zero-length text returns early,
// since the system call rejects a length of 0.
inline std::string utf8(const wchar_t* text, int length = -1) {
  if (!text || length == 0) return {};
  if (length < 0) length = static_cast<int>(wcslen(text));
  const int n = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
  std::string s(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, length, s.data(), n, nullptr, nullptr);
  return s;
}

inline std::string utf8(const std::wstring& text) { return utf8(text.data(), static_cast<int>(text.size())); }

// Closes a handle when it goes.
struct OwnedHandle {
  HANDLE h = INVALID_HANDLE_VALUE;
  explicit OwnedHandle(HANDLE handle) : h(handle) {}
  ~OwnedHandle() {
    if (h != INVALID_HANDLE_VALUE && h != nullptr) CloseHandle(h);
  }
  OwnedHandle(const OwnedHandle&) = delete;
  OwnedHandle& operator=(const OwnedHandle&) = delete;
  bool valid() const { return h != INVALID_HANDLE_VALUE && h != nullptr; }
};

}  // namespace velmora::platform
