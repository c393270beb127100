// Test entry: the tests need umockdev's preload library (umockdev-wrapper);
// without it they are skipped with CTest's skip code.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

namespace {

bool preloadActive() {
  std::ifstream maps("/proc/self/maps");
  for (std::string line; std::getline(maps, line);)
    if (line.find("libumockdev-preload") != std::string::npos) return true;
  return false;
}

bool listingOnly(int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    if (std::string(argv[i]) == "--gtest_list_tests") return true;
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (!listingOnly(argc, argv) && !preloadActive()) {
    std::fprintf(stderr, "umockdev preload not active (run under umockdev-wrapper): skipped\n");
    return 77;
  }
  return RUN_ALL_TESTS();
}
