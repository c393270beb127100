// SPDX-License-Identifier: GPL-3.0-or-later
// velmora-cli watch: the polling decoded, one CSV or JSON line per cycle.
#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "CliSession.h"
#include "CliTestSupport.h"
#include "measurement/TrendRules.h"

// The tests run as a process are Linux only; the Windows build runs those in
// process (CliSession).
#ifndef _WIN32
#include "RunProgram.h"
#endif

namespace velmora {
namespace {

using nlohmann::json;
using testing::CliSession;
using testing::jsonLines;
using testing::kIsoTime;
using testing::lineCount;
using testing::linesOf;

TEST_F(CliSession, WatchDecodesPositionFlagsAndReferenceStatus) {
  struct Case { int64_t steps; uint8_t flags; uint8_t reference; const char* line; };
  for (const Case& c : {Case{1234, 0x05, 2, ",1.2340,1,0,1,0,2"}, Case{-250, 0xFA, 1, ",-0.2500,0,1,0,1,1"}}) {
    unit->positionSteps = c.steps;
    unit->errorFlags = c.flags;
    unit->referenceStatus = c.reference;
    ASSERT_EQ(run({"watch", "--count", "2"}), 0) << err.str();
    std::istringstream lines(out.str());
    std::string header;
    std::getline(lines, header);
    int n = 0;
    for (std::string line; std::getline(lines, line); ++n) {
      // The first seven columns; time and serial number follow.
      size_t end = 0;
      for (int column = 0; column < 7; ++column) end = line.find(',', end + 1);
      EXPECT_EQ(line.substr(line.find(','), end - line.find(',')), c.line) << line;
    }
    EXPECT_EQ(n, 2);
  }
}

#ifndef _WIN32

using testing::EnvironmentWithout;
using testing::ProgramRun;
using testing::runProgram;
using testing::runProgramIn;

TEST(CliProcess, WatchPrintsOneCsvLinePerCycle) {
  const ProgramRun r = runProgram({"--simulate", "watch", "--count", "5"});
  EXPECT_EQ(r.status, 0) << r.err;
  std::istringstream in(r.out);
  std::string header;
  std::getline(in, header);
  EXPECT_EQ(header, "elapsed_ms,position_mm,timeout,checksum,voltage,speed,reference,time,serial");
  // The seven columns as they always were, then the time and the serial number.
  const std::regex csv(R"((\d+),-?\d+\.\d{4},[01],[01],[01],[01],\d+,[^,]+,[0-9 ]+)");
  long previous = -1;
  int lines = 0;
  for (std::string line; std::getline(in, line); ++lines) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, csv)) << line;
    EXPECT_GE(std::stol(m[1]), previous) << "elapsed time runs forward";
    previous = std::stol(m[1]);
  }
  EXPECT_EQ(lines, 5);
}

// The trend window's recording writes watch's columns the way watch does:
// every line of watch, read back and written again by the recording's line
// function, comes out byte for byte the same, error flags and reference too.
TEST(CliProcess, RecordingLinesCarryWatchsColumnsInItsFormat) {
  const ProgramRun r =
      runProgram({"--simulate", "--simulate-reference-frames", "3", "watch", "--count", "6"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::istringstream in(r.out);
  int lines = 0;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("elapsed_ms,", 0) == 0) {
      EXPECT_EQ(line, std::string(kRecordHeader));
      continue;
    }
    ++lines;
    long long ms;
    double mm;
    int flags[4], reference;
    ASSERT_EQ(std::sscanf(line.c_str(), "%lld,%lf,%d,%d,%d,%d,%d", &ms, &mm, &flags[0], &flags[1],
                          &flags[2], &flags[3], &reference),
              7)
        << line;
    const auto bits = static_cast<uint8_t>(flags[0] | flags[1] << 1 | flags[2] << 2 | flags[3] << 3);
    std::string again;
    appendWatchFields(again, ms, mm, bits, static_cast<uint8_t>(reference));
    EXPECT_EQ(line.rfind(again + ",", 0), 0u) << line << " vs " << again;
  }
  EXPECT_EQ(lines, 6);
}

TEST(CliProcess, WatchStopsAtCtrlC) {
  testing::Child watch({"--simulate", "watch"});
  ASSERT_TRUE(watch.waitForLine());
  watch.interrupt();
  const ProgramRun r = watch.finish();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_GE(lineCount(r.out), 1);
  EXPECT_EQ(r.out.back(), '\n') << "only whole lines";
}

TEST(CliWatch, HeaderThenTheOldColumnsThenTimeAndSerial) {
  EnvironmentWithout env({"TZ"});
  env.add("TZ=CET-1");  // one hour east of UTC, no daylight saving
  const ProgramRun r = runProgramIn(env.get(), {"--simulate-units", "2", "watch", "-u", "1", "--count", "3"});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto lines = linesOf(r.out);
  ASSERT_EQ(lines.size(), 4u) << r.out;
  EXPECT_EQ(lines[0], "elapsed_ms,position_mm,timeout,checksum,voltage,speed,reference,time,serial");
  const std::regex row(R"(\d+,-?\d+\.\d{4},[01],[01],[01],[01],\d+,(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}\+01:00),1 2 3 4 5 6 7 9)");
  for (size_t i = 1; i < lines.size(); ++i) EXPECT_TRUE(std::regex_match(lines[i], row)) << lines[i];
}

TEST(CliWatch, JsonGivesOneObjectPerLineAndNoHeader) {
  const ProgramRun r = runProgram({"--simulate", "watch", "--count", "3", "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto objects = jsonLines(r.out);
  ASSERT_EQ(objects.size(), 3u) << r.out;
  const std::vector<std::string> keys = {"elapsed_ms", "position_mm", "timeout", "checksum", "voltage",
                                         "speed", "reference", "time", "serial"};
  for (const json& o : objects) {
    ASSERT_EQ(o.size(), keys.size()) << o;
    for (const std::string& k : keys) ASSERT_TRUE(o.contains(k)) << k << " in " << o;
    EXPECT_TRUE(o["elapsed_ms"].is_number_integer());
    EXPECT_TRUE(o["position_mm"].is_number());
    for (const char* flag : {"timeout", "checksum", "voltage", "speed"})
      EXPECT_TRUE(o[flag] == 0 || o[flag] == 1) << o;
    EXPECT_TRUE(std::regex_match(o["time"].get<std::string>(), kIsoTime)) << o;
    EXPECT_EQ(o["serial"], json({1, 2, 3, 4, 5, 6, 7, 8}));
  }
}

#endif  // _WIN32

}  // namespace
}  // namespace velmora
