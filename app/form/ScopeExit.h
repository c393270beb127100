// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <utility>

namespace velmora {

// Runs a function when the scope ends, also when an error ends it early.
template <class F>
class ScopeExit {
 public:
  explicit ScopeExit(F f) : f_(std::move(f)) {}
  ~ScopeExit() { f_(); }
  ScopeExit(const ScopeExit&) = delete;
  ScopeExit& operator=(const ScopeExit&) = delete;

 private:
  F f_;
};

}  // namespace velmora
