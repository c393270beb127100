// SPDX-License-Identifier: GPL-3.0-or-later
// velmora-cli verify: the unit compared with the file, field by field.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CliSession.h"
#include "CliTestSupport.h"
#include "registers/RegisterRules.h"

// The tests run as a process are Linux only; the Windows build runs those in
// process (CliSession).
#ifndef _WIN32
#include "RunProgram.h"
#endif

namespace velmora {
namespace {

using testing::CliSession;
using testing::slurp;
using testing::tempPath;
using testing::withLine;
using testing::writeText;

TEST_F(CliSession, VerifyOnlyReadsAndAfterAWriteFindsNoDifference) {
  const std::string path = tempPath("verify.EEP");
  ASSERT_EQ(run({"save", path}), 0) << err.str();
  const std::string saved = slurp(path);
  struct Case { const char* name; std::string file; int before; };
  const Case cases[] = {
      {"axis and direction", withLine(withLine(saved, 19, "7"), 3, "48"), 1},
      // A code without list entry keeps the unit's selection: a write changes nothing.
      {"code without list entry", withLine(saved, 1, std::to_string(0x65)), 0},
      {"three-entry list", withLine(saved, 1, std::to_string(0x48)), 1},
      {"flags and spacing", withLine(withLine(withLine(saved, 28, "0"), 40, "0"), 26, "20"), 1},
  };
  for (const Case& c : cases) {
    restore();
    writeText(path, c.file);
    unit->received.clear();
    const auto memory = unit->parameterMemory;
    EXPECT_EQ(run({"verify", path}), c.before) << c.name << out.str();
    EXPECT_EQ(commands(), (std::vector<int>{2, 4})) << c.name;
    EXPECT_EQ(unit->parameterMemory, memory) << c.name;
    ASSERT_EQ(run({"write", path}), 0) << c.name << err.str() << out.str();
    EXPECT_EQ(run({"verify", path}), 0) << c.name << out.str();
    EXPECT_EQ(out.str(), "unit 0 matches " + path + "\n") << c.name;
  }
}

#ifndef _WIN32

using testing::ProgramRun;
using testing::runProgram;
using testing::savedFile;

TEST(CliVerify, AgreeingUnitGivesOneLineAndExit0) {
  const std::string path = savedFile("verify-same.EEP");
  const std::string before = slurp(path);
  const ProgramRun r = runProgram({"--simulate", "verify", path});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "unit 0 matches " + path + "\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(slurp(path), before);
}

TEST(CliVerify, OneLinePerDifferingFieldAndExit1) {
  const std::string path = savedFile("verify-differs.EEP");
  std::string file = withLine(slurp(path), 19, "7");  // axis number
  file = withLine(file, 26, "20");                     // period spacing, low byte
  file = withLine(file, 27, "0");                      // and high byte
  writeText(path, file);
  const ProgramRun r = runProgram({"--simulate", "verify", path});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out,
            "axis number: unit 1, file 7\n"
            "period spacing: unit 1000 \xC2\xB5m, file 20 \xC2\xB5m\n");
  EXPECT_EQ(r.err, "velmora-cli: verify: 2 fields differ\n");
}

// The settings the window keeps in registers are named by its captions, with
// the values it shows, then the register's bytes.
TEST(CliVerify, RegisterSettingsAreNamedAndShownAsTheWindowShowsThem) {
  const std::string path = savedFile("verify-registers.EEP");
  const std::string saved = slurp(path);
  struct Case {
    const char* name;
    std::string file;
    std::string out;
  };
  const Case cases[] = {
      // The unit reads 0x72: code 18, "1µm" of the four-entry list; code 28 is "5µm".
      {"resolution", withLine(saved, 1, std::to_string(0x7C)),
       "resolution: unit 1\xC2\xB5m, file 5\xC2\xB5m (register 0: unit 114, file 124)\n"},
      {"counting direction", withLine(saved, 3, std::to_string(0x20)),
       "counting direction: unit 0, file 1 (register 2: unit 16, file 48)\n"},
  };
  for (const Case& c : cases) {
    writeText(path, c.file);
    const ProgramRun r = runProgram({"--simulate", "verify", path});
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_EQ(r.out, c.out) << c.name;
  }
}

TEST(CliVerify, SerialNumberIsComparedOnlyWhenAsked) {
  const std::string path = savedFile("verify-serial.EEP");
  writeText(path, withLine(slurp(path), 38, "99"));  // last serial byte
  EXPECT_EQ(runProgram({"--simulate", "verify", path}).status, 0);
  const ProgramRun r = runProgram({"--simulate", "verify", "--serial-from-file", path});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "serial number: unit 1 2 3 4 5 6 7 8, file 1 2 3 4 5 6 7 99\n");
}

#endif  // _WIN32

}  // namespace
}  // namespace velmora
