// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Whether umockdev's preload library is active in this process: without it
// the testbed cannot stand in for the system and the tests are skipped.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

namespace velmora::testing {

inline bool umockdevPreloadActive() {
  std::ifstream maps("/proc/self/maps");
  for (std::string line; std::getline(maps, line);)
    if (line.find("libumockdev-preload") != std::string::npos) return true;
  return false;
}

// Test discovery only lists the tests; it needs no preload.
inline bool listingTestsOnly(int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    if (std::string(argv[i]) == "--gtest_list_tests") return true;
  return false;
}

constexpr int kSkipReturnCode = 77;

// Runs the tests, or skips them all with CTest's skip code without the preload.
inline int runUnderUmockdev(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (!listingTestsOnly(argc, argv) && !umockdevPreloadActive()) {
    std::fprintf(stderr, "umockdev preload not active (run under umockdev-wrapper): skipped\n");
    return kSkipReturnCode;
  }
  return RUN_ALL_TESTS();
}

}  // namespace velmora::testing
