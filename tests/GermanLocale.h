// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The German locale the build generated (tests/make_test_locale.cmake), for
// tests of system messages in the user's language.
#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/ParameterFile.h"

namespace velmora::testing {

// While this lives, the process speaks German where the system can.
class GermanLocale {
 public:
  GermanLocale() {
    save("LOCPATH");
    save("LC_ALL");
    save("LANGUAGE");
    setenv("LOCPATH", VELMORA_TEST_LOCPATH, 1);
    setenv("LC_ALL", "de_DE.UTF-8", 1);
    unsetenv("LANGUAGE");
    // Present only where the locale could be built and libc's German texts are installed.
    available_ = systemReason(EACCES) == "Keine Berechtigung";
  }
  ~GermanLocale() {
    for (const auto& [name, value, set] : saved_) {
      if (set)
        setenv(name.c_str(), value.c_str(), 1);
      else
        unsetenv(name.c_str());
    }
  }
  bool available() const { return available_; }
  // For a child process.
  static std::vector<std::string> environment() {
    return {std::string("LOCPATH=") + VELMORA_TEST_LOCPATH, "LC_ALL=de_DE.UTF-8", "LANGUAGE="};
  }

 private:
  struct Saved {
    std::string name, value;
    bool set;
  };
  void save(const char* name) {
    const char* v = std::getenv(name);
    saved_.push_back({name, v ? v : "", v != nullptr});
  }
  std::vector<Saved> saved_;
  bool available_ = false;
};

}  // namespace velmora::testing
