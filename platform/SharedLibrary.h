// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A shared library that is loaded when it is first needed rather than linked:
// a linked library is relocated at every start, needed or not.
#include <string>

namespace velmora {

class SharedLibrary {
 public:
  // Loads the library by its soname, as the dynamic linker would find a
  // linked one. It stays loaded for the rest of the process.
  explicit SharedLibrary(const char* soname);

  // Sets fn to the library's function of that name; on failure fn stays
  // null and error() says why.
  template <class Fn>
  void bind(Fn*& fn, const char* symbol) {
    fn = reinterpret_cast<Fn*>(find(symbol));
  }

  // Empty when the library and every function bound so far were found.
  const std::string& error() const { return error_; }
  // The library itself was found and loaded.
  bool loaded() const { return handle_ != nullptr; }

 private:
  void* find(const char* symbol);
  std::string soname_;
  void* handle_ = nullptr;
  std::string error_;
};

}  // namespace velmora
