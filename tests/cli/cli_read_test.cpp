// SPDX-License-Identifier: GPL-3.0-or-later
// velmora-cli read: the frames it sends, the decoded fields and the verdicts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CliSession.h"
#include "CliTestSupport.h"
#include "registers/RegisterRules.h"
#include "sim/SimUnit.h"

// The tests run as a process are Linux only; the Windows build runs those in
// process (CliSession).
#ifndef _WIN32
#include "RunProgram.h"
#endif

namespace velmora {
namespace {

using testing::CliSession;
using testing::jsonBytes;
using testing::kLabel;
using testing::lineCount;

// Both frames are compared over all 64 bytes, so a stray non-zero byte in a position the test
// leaves at zero fails it as surely as a wrong command byte.
TEST_F(CliSession, ReadSendsTheReadFrames) {
  ASSERT_EQ(run({"read"}), 0) << err.str();
  // Fatal on purpose: with fewer than two commands the test stops here, before received is indexed
  // below.
  ASSERT_EQ(commands(), (std::vector<int>{2, 4}));
  std::array<uint8_t, 64> registerRead{};
  registerRead[0] = 2;
  std::array<uint8_t, 64> parameterRead{};
  parameterRead[0] = 4;
  parameterRead[11] = 1;
  EXPECT_EQ(unit->received[0], registerRead);
  EXPECT_EQ(unit->received[1], parameterRead);
}

#ifndef _WIN32

using testing::ProgramRun;
using testing::runProgram;

TEST(CliProcess, ReadJsonCarriesTheDecodedFieldsAndRawBytes) {
  // The expected bytes come from a default SimUnit in the test process, so they hold only while
  // the program's own simulated unit starts with the same contents.
  const sim::SimUnit unit;
  RegisterImage33 registers{};
  // Values fill bytes 0 to 15 and their check values bytes 17 to 32, so k = 15 lands on 15 and 32.
  // Byte 16 stays zero from the initialiser.
  for (int k = 0; k < 16; ++k) {
    registers[k] = unit.registers[k];
    registers[17 + k] = registerCheckValue(unit.registers[k]);
  }
  Frame64 parameters{};
  // Only 63 bytes come from the memory; the last place of the frame is taken by the comma set
  // below.
  for (int k = 0; k < 63; ++k) parameters[k] = unit.parameterMemory[k];
  parameters[63] = ',';

  const ProgramRun r = runProgram({"--simulate", "read", "--json"});
  EXPECT_EQ(r.status, 0) << r.err;
  // Each field is searched for on its own, so their order is free. The comma after periodSpacingMm
  // keeps 1 from also matching 1.5 or 10. The increment agrees with the other values: 1 mm over
  // 1000 steps is 0.001.
  for (const std::string& field : {
           "\"label\": \"" + kLabel + "\"",
           std::string("\"path\": \"sim:0\""),
           std::string("\"good\": true"),
           std::string("\"resolution\": {\"code\": 18, \"stepsPerPeriod\": 1000, \"entry\": 1, "
                       "\"entryText\": \"1\xC2\xB5m\"}"),
           std::string("\"counterBits\": 24"),
           std::string("\"countingDirection\": 0"),
           std::string("\"axisNumber\": 1"),
           std::string("\"periodSpacingMm\": 1,"),
           std::string("\"incrementMm\": 0.001"),
           std::string("\"errorStorage\": true"),
           std::string("\"abzOutputs\": true"),
           std::string("\"referenceRun\": true"),
           std::string("\"serialNumber\": [1, 2, 3, 4, 5, 6, 7, 8]"),
           std::string("\"memory2Mb\": false"),
           "\"registerBytes\": " + jsonBytes(registers),
           "\"parameterBytes\": " + jsonBytes(parameters),
       })
    EXPECT_NE(r.out.find(field), std::string::npos) << field << "\n" << r.out;
}

TEST(CliProcess, FailedReadVerdictsExit1AndNameTheCause) {
  struct Case { const char* fault; const char* shown; const char* cause; };
  // The shown texts are prefixes where the parenthesis is left open, so what follows the verdict
  // may vary. The verdict is looked for on stdout and the cause on stderr, which must be a single
  // line.
  for (const Case& c : {Case{"check", "registers: FAILED (check values wrong", "check values"},
                        Case{"status", "registers: FAILED (check values right, status 1)", "status byte 1"},
                        Case{"marker", "parameter memory: FAILED (marker 0", "marker"}}) {
    const ProgramRun r = runProgram({"--simulate-fault", c.fault, "read"});
    EXPECT_EQ(r.status, 1) << c.fault << r.err;
    EXPECT_NE(r.out.find(c.shown), std::string::npos) << c.fault << "\n" << r.out;
    EXPECT_EQ(lineCount(r.err), 1) << c.fault << r.err;
    EXPECT_NE(r.err.find(c.cause), std::string::npos) << c.fault << r.err;
  }
}

#endif  // _WIN32

}  // namespace
}  // namespace velmora
