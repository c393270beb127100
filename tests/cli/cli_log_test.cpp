// SPDX-License-Identifier: GPL-3.0-or-later
// --log: one JSON line per unit and command, on a station shared by several runs.
#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include "CliTestSupport.h"
#include "RunProgram.h"

namespace velmora {
namespace {

using nlohmann::json;
using testing::Child;
using testing::EnvironmentWithout;
using testing::jsonLines;
using testing::kIsoTime;
using testing::lineCount;
using testing::ProgramRun;
using testing::runProgram;
using testing::runProgramIn;
using testing::savedFile;
using testing::slurp;
using testing::tempPath;
using testing::writeText;

// Both units share one log taken from the environment. Unit 0 reads well but differs from the
// file, unit 1 fails on its marker, and either outcome gives exit 1.
TEST(CliLog, OneRecordPerUnitWithFileHashVerdictsAndExit) {
  std::string zeros;
  // The digest expected below covers these exact 189 bytes, 63 times "0\r\n", so another line
  // count or line ending needs a new digest.
  for (int n = 0; n < 63; ++n) zeros += "0\r\n";
  const std::string path = tempPath("zeros.EEP");
  writeText(path, zeros);
  const std::string log = tempPath("station.log");
  writeText(log, "{\"earlier\": true}\n");
  // The station-wide default from the environment.
  EnvironmentWithout env({"VELMORA_LOG"});
  env.add("VELMORA_LOG=" + log);
  const ProgramRun r = runProgramIn(env.get(), {"--simulate-units", "2", "--simulate-fault", "marker",
                                                "--simulate-fault-unit", "1", "verify", "--all", path});
  EXPECT_EQ(r.status, 1) << r.err;
  const auto records = jsonLines(slurp(log));
  ASSERT_EQ(records.size(), 3u) << slurp(log);
  EXPECT_EQ(records[0], json({{"earlier", true}})) << "appended, not replaced";
  char host[256] = {};
  // One byte less than the zeroed buffer leaves a final null even if the host name is cut.
  gethostname(host, sizeof host - 1);
  for (int slot = 0; slot < 2; ++slot) {
    // records[0] is the line put there beforehand, so slot 0 is found in records[1] and slot 1 in
    // records[2].
    const json& x = records[1 + slot];
    EXPECT_TRUE(std::regex_match(x["time"].get<std::string>(), kIsoTime)) << x;
    EXPECT_EQ(x["host"], host);
    EXPECT_EQ(x["command"], "verify");
    EXPECT_EQ(x["unit"], slot);
    EXPECT_EQ(x["path"], "sim:" + std::to_string(slot));
    EXPECT_EQ(x["file"], path);
    EXPECT_EQ(x["sha256"], "3be0a3c2dcb4b3099d1fd96a7ad07e00fcb2b58aa9dbfd68b982c3b6328a1ea7");
    // The last serial byte tells the units apart: 8 for slot 0, 9 for slot 1.
    EXPECT_EQ(x["serialBefore"], json({1, 2, 3, 4, 5, 6, 7, 8 + slot}));
    EXPECT_EQ(x["exit"], 1);
    EXPECT_EQ(x["version"], VELMORA_VERSION);
  }
  EXPECT_EQ(records[1]["verdicts"], json({{"read", true}, {"same", false}}));
  EXPECT_FALSE(records[1]["differences"].empty());
  // The whole object is compared, so a unit that could not be read must carry no "same" verdict,
  // not even a false one.
  EXPECT_EQ(records[2]["verdicts"], json({{"read", false}}));
  EXPECT_EQ(records[2]["error"], "verify: nothing compared: parameter memory marker not ','");

  // --log given wins over the environment.
  const std::string other = tempPath("other.log");
  std::remove(other.c_str());
  EXPECT_EQ(runProgramIn(env.get(), {"--simulate", "--log", other, "verify", path}).status, 1);
  EXPECT_EQ(jsonLines(slurp(other)).size(), 1u);
  // Still the earlier line and two units: the run with --log added nothing here.
  EXPECT_EQ(jsonLines(slurp(log)).size(), 3u);
}

TEST(CliLog, StationsAppendingAtOnceLeaveWholeLines) {
  const std::string path = savedFile("shared.EEP");
  const std::string log = tempPath("shared.log");
  std::remove(log.c_str());
  std::vector<std::unique_ptr<Child>> stations;
  for (int i = 0; i < 4; ++i)
    stations.push_back(std::make_unique<Child>(
        std::vector<std::string>{"--simulate-units", "8", "--log", log, "verify", "--all", path}));
  // Finishing begins after the four processes have been started, so they can overlap; finishing
  // each one inside the loop above would run them in turn. Four stations with 8 units each give
  // the 32 records.
  for (auto& s : stations) EXPECT_EQ(s->finish().status, 0);
  const auto records = jsonLines(slurp(log));  // throws on a broken line
  EXPECT_EQ(records.size(), 32u);
}

TEST(CliLog, ARecordThatCannotBeKeptStopsBeforeAnyUnit) {
  const std::string path = savedFile("nolog.EEP");
  const std::string log = tempPath("no-such-dir") + "/station.log";
  // The folder of the log does not exist. Empty output and a single error line show that the write
  // gave no result for the unit.
  const ProgramRun r = runProgram({"--simulate", "--log", log, "write", path}, {"LC_ALL=C"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "velmora-cli: log (--log): File " + log + " cannot be opened. No such file or directory\n");
  EXPECT_EQ(lineCount(r.err), 1);
}

}  // namespace
}  // namespace velmora
