// SPDX-License-Identifier: GPL-3.0-or-later
// The environment every test of the command-line program starts from: the
// history's default store and the settings file of the tests' own, not the
// user's, and English messages whatever language the developer chose (the
// tests that expect German ask for it themselves). Set here rather than as
// test properties, which discovered tests get only one of.
#include <cstdlib>

namespace {

const bool kSet = [] {
  setenv("XDG_DATA_HOME", VELMORA_TEST_HOME "/data", 1);
  setenv("XDG_CONFIG_HOME", VELMORA_TEST_HOME "/config", 1);
  setenv("LC_ALL", "C", 1);
  unsetenv("LANGUAGE");
  return true;
}();

}  // namespace
