// SPDX-License-Identifier: GPL-3.0-or-later
// velmora-cli reference: the reference run started and waited for.
#include <gtest/gtest.h>

#include <vector>

#include "CliSession.h"
#include "CliTestSupport.h"

// The tests run as a process are Linux only; the Windows build runs those in
// process (CliSession).
#ifndef _WIN32
#include "RunProgram.h"
#endif

namespace velmora {
namespace {

using testing::CliSession;

TEST_F(CliSession, ReferenceSendsCommand16AndPollsSensorFrames) {
  unit->referenceFramesToFind = 3;
  unit->parameterMemory[39] = 0;  // without reference run: warned, started anyway
  ASSERT_EQ(run({"reference"}), 0) << err.str();
  EXPECT_EQ(commands(), (std::vector<int>{2, 4, 16, 6, 6, 6}));
  // Byte 0 only: the rest goes out as the parameter read left it.
  std::array<uint8_t, 64> request{};
  request[0] = 16;
  request[11] = 1;
  EXPECT_EQ(unit->received[2], request);
  EXPECT_EQ(err.str(), "velmora-cli: \"mit Referenzfahrt\" not selected!\n");
}

#ifndef _WIN32

using testing::ProgramRun;
using testing::runProgram;

TEST(CliProcess, ReferenceWaitsUntilFoundOrGivesUp) {
  const ProgramRun found = runProgram({"--simulate-reference-frames", "5", "reference"});
  EXPECT_EQ(found.status, 0) << found.err;
  EXPECT_EQ(found.out.rfind("reference found after ", 0), 0u) << found.out;

  const ProgramRun never =
      runProgram({"--simulate-reference-frames", "100000000", "reference", "--timeout", "0.2"});
  EXPECT_EQ(never.status, 1);
  EXPECT_EQ(never.err, "velmora-cli: reference: not found within 0.2 s (reference status 1)\n");
}

#endif  // _WIN32

}  // namespace
}  // namespace velmora
