// SPDX-License-Identifier: GPL-3.0-or-later
// velmora-cli list: the units found.
#include <gtest/gtest.h>

#include "CliTestSupport.h"
#include "RunProgram.h"

namespace velmora {
namespace {

using testing::kLabel;
using testing::ProgramRun;
using testing::runProgram;

TEST(CliProcess, ListShowsSlotLabelAndPath) {
  const ProgramRun r = runProgram({"--simulate-units", "2", "list"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "0\t" + kLabel + "\tsim:0\n1\t" + kLabel + "\tsim:1\n");
}

}  // namespace
}  // namespace velmora
