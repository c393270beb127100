// Test entry: the tests need umockdev's preload library (umockdev-wrapper);
// without it they are skipped with CTest's skip code.
#include <gtest/gtest.h>

#include <cstdio>

#include "Preload.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  using namespace velmora::testing;
  if (!listingTestsOnly(argc, argv) && !umockdevPreloadActive()) {
    std::fprintf(stderr, "umockdev preload not active (run under umockdev-wrapper): skipped\n");
    return kSkipReturnCode;
  }
  return RUN_ALL_TESTS();
}
