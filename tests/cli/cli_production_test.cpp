// SPDX-License-Identifier: GPL-3.0-or-later
// The command line on a production line, run as a process on simulated
// units: watch's columns, verify, the serial number rule, every unit in one
// run, the record of each unit, both programs' options without a display.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "CliTestSupport.h"
#include "RunProgram.h"

namespace velmora {
namespace {

using nlohmann::json;
using testing::Child;
using testing::EnvironmentWithout;
using testing::linesOf;
using testing::lineCount;
using testing::ProgramRun;
using testing::runProgram;
using testing::runProgramIn;
using testing::slurp;
using testing::tempPath;
using testing::withLine;
using testing::writeText;

// Checks what a test station relies on: watch output, verify, the handling of serial numbers, runs
// over all units and the log records they leave. Many tests take a file from savedFile and change
// single lines with withLine, so that exactly known fields differ from the unit. Simulated serial
// numbers end in 8 plus the slot, which ties an output line or a record to its unit. JSON output
// and log files come back through jsonLines, which parses line by line and throws on a broken
// line, failing the test. Where the time zone, log path or display matters, EnvironmentWithout
// first removes the machine's own settings from the child's environment.
std::vector<json> jsonLines(const std::string& text) {
  std::vector<json> out;
  for (const std::string& line : linesOf(text)) out.push_back(json::parse(line));
  return out;
}

// A file saved from simulated unit 0 (serial number 1 2 3 4 5 6 7 8).
std::string savedFile(const std::string& name) {
  const std::string path = tempPath(name);
  // Without this, a file left by an earlier run could stand in for a save that failed.
  std::remove(path.c_str());
  // An assertion that returns early cannot be used in a function with a return value, so a failed
  // save is recorded here and the path is returned regardless.
  EXPECT_EQ(runProgram({"--simulate", "save", path}).status, 0);
  return path;
}

// Local time with milliseconds and a numeric offset such as +01:00; a bare Z for UTC does not
// match.
const std::regex kIsoTime(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d)");

TEST(CliWatch, HeaderThenTheOldColumnsThenTimeAndSerial) {
  // The machine's own TZ is dropped before the test's value is added, so the child sees only one.
  // In this notation the offset is what is added to local time to reach UTC, which makes places
  // east of it negative.
  EnvironmentWithout env({"TZ"});
  env.add("TZ=CET-1");  // one hour east of UTC, no daylight saving
  const ProgramRun r = runProgramIn(env.get(), {"--simulate-units", "2", "watch", "-u", "1", "--count", "3"});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto lines = linesOf(r.out);
  // One header and three cycles.
  ASSERT_EQ(lines.size(), 4u) << r.out;
  EXPECT_EQ(lines[0], "elapsed_ms,position_mm,timeout,checksum,voltage,speed,reference,time,serial");
  // The offset is spelled out as +01:00 to show that the child used the zone it was given. The
  // serial number ending in 9 shows that slot 1 was watched, not slot 0.
  const std::regex row(R"(\d+,-?\d+\.\d{4},[01],[01],[01],[01],\d+,(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}\+01:00),1 2 3 4 5 6 7 9)");
  for (size_t i = 1; i < lines.size(); ++i) EXPECT_TRUE(std::regex_match(lines[i], row)) << lines[i];
}

TEST(CliWatch, JsonGivesOneObjectPerLineAndNoHeader) {
  const ProgramRun r = runProgram({"--simulate", "watch", "--count", "3", "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto objects = jsonLines(r.out);
  // A header line would not parse as JSON and would already have thrown in jsonLines.
  ASSERT_EQ(objects.size(), 3u) << r.out;
  const std::vector<std::string> keys = {"elapsed_ms", "position_mm", "timeout", "checksum", "voltage",
                                         "speed", "reference", "time", "serial"};
  for (const json& o : objects) {
    // The equal count together with the look-up of each key means exactly these keys and no
    // others; their order is left open.
    ASSERT_EQ(o.size(), keys.size()) << o;
    for (const std::string& k : keys) ASSERT_TRUE(o.contains(k)) << k << " in " << o;
    EXPECT_TRUE(o["elapsed_ms"].is_number_integer());
    EXPECT_TRUE(o["position_mm"].is_number());
    for (const char* flag : {"timeout", "checksum", "voltage", "speed"})
      EXPECT_TRUE(o[flag] == 0 || o[flag] == 1) << o;
    EXPECT_TRUE(std::regex_match(o["time"].get<std::string>(), kIsoTime)) << o;
    // In JSON the serial number is an array of numbers, while the CSV column is one text with
    // blanks.
    EXPECT_EQ(o["serial"], json({1, 2, 3, 4, 5, 6, 7, 8}));
  }
}

TEST(CliVerify, AgreeingUnitGivesOneLineAndExit0) {
  const std::string path = savedFile("verify-same.EEP");
  // Kept to show that verify only reads: the file must be the same bytes afterwards.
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
  // Three lines were changed but two fields differ: verify compares settings, not single bytes, so
  // both halves of the spacing count once.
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
  // Line n of the file holds register n - 1 here. 0x72 is 114 and its low five bits are 18; 0x7C
  // is 124 and its low five bits are 28. The upper bits are the same in both, so only the
  // resolution differs.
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
    // In the second case the file holds 32, yet the message shows 48. That is 32 with the unit's
    // own 16 merged in, so the byte shown for the file is the combined one and not the raw line.
    EXPECT_EQ(r.out, c.out) << c.name;
  }
}

TEST(CliVerify, SerialNumberIsComparedOnlyWhenAsked) {
  const std::string path = savedFile("verify-serial.EEP");
  // Only the last serial byte differs, so the plain verify below must pass and the one with
  // --serial-from-file must fail on this field alone.
  writeText(path, withLine(slurp(path), 38, "99"));  // last serial byte
  EXPECT_EQ(runProgram({"--simulate", "verify", path}).status, 0);
  const ProgramRun r = runProgram({"--simulate", "verify", "--serial-from-file", path});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "serial number: unit 1 2 3 4 5 6 7 8, file 1 2 3 4 5 6 7 99\n");
}

// A write to unit 1 (serial ending in 9) of a file with another serial number.
struct SerialCase {
  // Options added to the common command line; empty for the default behaviour.
  std::vector<std::string> extra;
  json serialAfter;
  // Whether standard error must say that the unit keeps its own serial number.
  bool notice;
};

TEST(CliWrite, KeepsTheUnitsSerialUnlessTheFilesIsAskedFor) {
  const std::string path = savedFile("serial.EEP");
  writeText(path, withLine(slurp(path), 38, "99"));
  for (const SerialCase& c : {SerialCase{{}, {1, 2, 3, 4, 5, 6, 7, 9}, true},
                              SerialCase{{"--serial-from-file"}, {1, 2, 3, 4, 5, 6, 7, 99}, false}}) {
    const std::string log = tempPath("serial.log");
    // The log is appended to, so an old file would spoil the count of one record below.
    std::remove(log.c_str());
    std::vector<std::string> args = {"--simulate-units", "2", "--log", log, "write", path, "-u", "1"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    const ProgramRun r = runProgram(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("parameter memory compared: good\n"), std::string::npos) << r.out;
    // Compares two truth values, so the test fails both when an expected notice is missing and
    // when one appears although the file's serial number was asked for.
    EXPECT_EQ(r.err.find("keeps its serial number 1 2 3 4 5 6 7 9") != std::string::npos, c.notice) << r.err;
    if (c.notice) EXPECT_EQ(lineCount(r.err), 1) << r.err;
    const auto records = jsonLines(slurp(log));
    ASSERT_EQ(records.size(), 1u);
    // The number before the write is the unit's own in both cases; only the number after it
    // depends on the option.
    EXPECT_EQ(records[0]["serialBefore"], json({1, 2, 3, 4, 5, 6, 7, 9}));
    EXPECT_EQ(records[0]["serialAfter"], c.serialAfter);
  }
}

TEST(CliAll, OneFailingUnitAmongThreeDoesNotStopTheOthers) {
  const std::string path = savedFile("all.EEP");
  // faultUnit is text because it goes onto the command line; it is turned into a slot number
  // further down to choose which line must be the failed one.
  struct Case {
    const char* command;
    const char* fault;
    const char* faultUnit;
    const char* failedLine;
  };
  // The silent unit has a dash for its serial number because it could not be read. The fault sits
  // on unit 0 in that case, which shows that units after a failed first one are still handled.
  for (const Case& c : {Case{"write", "echo", "1", "1\tsim:1\t1 2 3 4 5 6 7 9\tFAILED (registerWriteEcho, resetEcho)"},
                        Case{"verify", "check", "1", "1\tsim:1\t1 2 3 4 5 6 7 9\tFAILED (read: register check values wrong)"},
                        Case{"write", "silent", "0", "0\tsim:0\t-\tFAILED (transfer failed: register read)"}}) {
    const ProgramRun r = runProgram({"--simulate-units", "3", "--simulate-fault", c.fault,
                                     "--simulate-fault-unit", c.faultUnit, c.command, "--all", path});
    // With --all a silent unit gives status 1 like any other failed unit, whereas a command on a
    // single silent unit gives 3.
    EXPECT_EQ(r.status, 1) << c.command << c.fault << r.err;
    const auto lines = linesOf(r.out);
    ASSERT_EQ(lines.size(), 4u) << r.out;
    const std::string good[] = {"0\tsim:0\t1 2 3 4 5 6 7 8\tgood", "1\tsim:1\t1 2 3 4 5 6 7 9\tgood",
                                "2\tsim:2\t1 2 3 4 5 6 7 10\tgood"};
    const int failed = std::stoi(c.faultUnit);
    for (int slot = 0; slot < 3; ++slot)
      EXPECT_EQ(lines[slot], slot == failed ? c.failedLine : good[slot]) << c.command << c.fault;
    EXPECT_EQ(lines[3], std::string(c.command) + ": 3 units, 2 good, 1 failed");
  }
  // The same file goes to three units with different serial numbers and every unit is good: a kept
  // serial number is not counted as a difference.
  const ProgramRun allGood = runProgram({"--simulate-units", "3", "write", "--all", path});
  EXPECT_EQ(allGood.status, 0) << allGood.err;
  EXPECT_EQ(linesOf(allGood.out).back(), "write: 3 units, 3 good, 0 failed");
  // Units 1 and 2 keep serial numbers other than the file's: said once.
  EXPECT_EQ(allGood.err, "velmora-cli: write: each unit keeps its serial number; the file's is "
                         "1 2 3 4 5 6 7 8 (--serial-from-file writes it)\n");
  // --all and -u contradict each other, so the combination is a usage error.
  EXPECT_EQ(runProgram({"--simulate-units", "3", "write", "--all", "-u", "1", path}).status, 2);
}

TEST(CliLog, OneRecordPerUnitWithFileHashVerdictsAndExit) {
  std::string zeros;
  for (int n = 0; n < 63; ++n) zeros += "0\r\n";
  const std::string path = tempPath("zeros.EEP");
  writeText(path, zeros);
  const std::string log = tempPath("station.log");
  // A record from before the run, used to show that the log is added to.
  writeText(log, "{\"earlier\": true}\n");
  // The station-wide default from the environment.
  EnvironmentWithout env({"VELMORA_LOG"});
  // The variable was removed from the inherited environment above, so a log path set on the
  // machine cannot interfere.
  env.add("VELMORA_LOG=" + log);
  const ProgramRun r = runProgramIn(env.get(), {"--simulate-units", "2", "--simulate-fault", "marker",
                                                "--simulate-fault-unit", "1", "verify", "--all", path});
  // Both units fail, for different reasons: unit 0 is read but differs from a file of zeros, and
  // unit 1 has a bad marker, so there is nothing to compare.
  EXPECT_EQ(r.status, 1) << r.err;
  const auto records = jsonLines(slurp(log));
  ASSERT_EQ(records.size(), 3u) << slurp(log);
  EXPECT_EQ(records[0], json({{"earlier", true}})) << "appended, not replaced";
  // The zeroed buffer and the length of one less keep the name terminated even if gethostname cuts
  // it short.
  char host[256] = {};
  gethostname(host, sizeof host - 1);
  for (int slot = 0; slot < 2; ++slot) {
    const json& x = records[1 + slot];
    EXPECT_TRUE(std::regex_match(x["time"].get<std::string>(), kIsoTime)) << x;
    EXPECT_EQ(x["host"], host);
    EXPECT_EQ(x["command"], "verify");
    EXPECT_EQ(x["unit"], slot);
    EXPECT_EQ(x["path"], "sim:" + std::to_string(slot));
    EXPECT_EQ(x["file"], path);
    // The digest belongs to the exact bytes of zeros, carriage returns included. Changing that
    // text means computing this value again.
    EXPECT_EQ(x["sha256"], "3be0a3c2dcb4b3099d1fd96a7ad07e00fcb2b58aa9dbfd68b982c3b6328a1ea7");
    EXPECT_EQ(x["serialBefore"], json({1, 2, 3, 4, 5, 6, 7, 8 + slot}));
    EXPECT_EQ(x["exit"], 1);
    EXPECT_EQ(x["version"], VELMORA_VERSION);
  }
  // Whole objects are compared, so the set of verdicts matters as well. Unit 0 has "same" set to
  // false; unit 1, which was not compared, must have no "same" at all.
  EXPECT_EQ(records[1]["verdicts"], json({{"read", true}, {"same", false}}));
  EXPECT_FALSE(records[1]["differences"].empty());
  EXPECT_EQ(records[2]["verdicts"], json({{"read", false}}));
  EXPECT_EQ(records[2]["error"], "verify: nothing compared: parameter memory marker not ','");

  // --log given wins over the environment.
  const std::string other = tempPath("other.log");
  std::remove(other.c_str());
  // The environment still names the station's log. The record must go to the other file, and the
  // station's log must stay at three.
  EXPECT_EQ(runProgramIn(env.get(), {"--simulate", "--log", other, "verify", path}).status, 1);
  EXPECT_EQ(jsonLines(slurp(other)).size(), 1u);
  EXPECT_EQ(jsonLines(slurp(log)).size(), 3u);
}

TEST(CliLog, StationsAppendingAtOnceLeaveWholeLines) {
  const std::string path = savedFile("shared.EEP");
  const std::string log = tempPath("shared.log");
  std::remove(log.c_str());
  std::vector<std::unique_ptr<Child>> stations;
  // All four processes are started before any is waited for, so their appends can overlap. Calling
  // finish inside this loop would run them one after another and test nothing about sharing.
  for (int i = 0; i < 4; ++i)
    stations.push_back(std::make_unique<Child>(
        std::vector<std::string>{"--simulate-units", "8", "--log", log, "verify", "--all", path}));
  for (auto& s : stations) EXPECT_EQ(s->finish().status, 0);
  const auto records = jsonLines(slurp(log));  // throws on a broken line
  // Four stations with eight units each give 32 records; fewer would mean that one had overwritten
  // another's.
  EXPECT_EQ(records.size(), 32u);
}

TEST(CliLog, ARecordThatCannotBeKeptStopsBeforeAnyUnit) {
  const std::string path = savedFile("nolog.EEP");
  const std::string log = tempPath("no-such-dir") + "/station.log";
  // The log has to be opened before the unit is touched, or a unit could be written without a
  // record of it. The empty output below shows that no step of the write was reported.
  const ProgramRun r = runProgram({"--simulate", "--log", log, "write", path}, {"LC_ALL=C"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "velmora-cli: log (--log): File " + log + " cannot be opened. No such file or directory\n");
  EXPECT_EQ(lineCount(r.err), 1);
}

TEST(CliOptions, ShortUnitOptionAndOptionsBeforeTheCommand) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--simulate-units", "2", "read", "-u", "1"},
        std::vector<std::string>{"--simulate-units", "2", "read", "-u1"},
        std::vector<std::string>{"--simulate-units", "2", "read", "--unit=1"},
        std::vector<std::string>{"--simulate-units", "2", "--unit", "1", "read"}}) {
    const ProgramRun r = runProgram(args);
    EXPECT_EQ(r.status, 0) << args.back() << r.err;
    // Every spelling must select the second unit; an option that was accepted but ignored would
    // not lead to sim:1.
    EXPECT_NE(r.out.find(" at sim:1\n"), std::string::npos) << r.out;
  }
}

TEST(CliOptions, DoubleDashEndsTheOptions) {
  char previous[4096];
  // The child inherits the working directory, and a file name can begin with a dash only when no
  // folder stands before it. The test therefore moves into a folder of its own and has to find its
  // way back.
  ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
  const std::string dir = tempPath("dashdir");
  // The result is not checked because the folder may exist from an earlier run; if it could not be
  // made, chdir fails on the next line.
  mkdir(dir.c_str(), 0700);
  ASSERT_EQ(chdir(dir.c_str()), 0);
  std::remove("-unit.EEP");
  const ProgramRun r = runProgram({"--simulate", "save", "--", "-unit.EEP"});
  // Read while still in the folder, because the name is relative.
  const bool saved = !slurp("-unit.EEP").empty();
  const ProgramRun verify = runProgram({"--simulate", "verify", "--", "-unit.EEP"});
  // The way back comes before the checks on the program, so the remaining tests run in the
  // directory they expect.
  ASSERT_EQ(chdir(previous), 0);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(saved);
  EXPECT_EQ(verify.status, 0) << verify.err;
}

TEST(CliOptions, SaveToDashWritesStandardOutputAndNoFile) {
  char previous[4096];
  ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
  const std::string dir = tempPath("stdoutdir");
  mkdir(dir.c_str(), 0700);
  ASSERT_EQ(chdir(dir.c_str()), 0);
  const ProgramRun r = runProgram({"--simulate", "save", "-"});
  struct stat st;
  // Looks for a file literally named "-", which a save that took the dash for a name would have
  // left here.
  const bool dashFile = stat("-", &st) == 0;
  ASSERT_EQ(chdir(previous), 0);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(dashFile);
  // Saving to standard output must give the same bytes as saving to a file, so nothing else may be
  // printed there.
  EXPECT_EQ(r.out, slurp(savedFile("compare.EEP")));
}

// Both programs answer --help and --version on a machine without a display.
TEST(ProgramOptions, HelpAndVersionWithoutADisplay) {
  // QT_QPA_PLATFORM is removed as well, since a platform preset on the machine could let the
  // window program start without a display and hide a failure.
  EnvironmentWithout env({"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"});
  for (const std::string program : {VELMORA_CLI, VELMORA_WINDOW}) {
    const std::string name = program.substr(program.rfind('/') + 1);
    const ProgramRun version = runProgramIn(env.get(), {"--version"}, program);
    // The substring includes the line feed, so the first line must be exactly name and version.
    // With no line feed at all, npos + 1 wraps to 0 and the empty result fails the check.
    EXPECT_EQ(version.status, 0) << name << version.err;
    // The first line as before; then the build type and the libraries in use.
    EXPECT_EQ(version.out.substr(0, version.out.find('\n') + 1), name + " " + VELMORA_VERSION + "\n");
    EXPECT_TRUE(std::regex_search(version.out, std::regex("\nbuild type: [A-Za-z]+\n")))
        << version.out;
    EXPECT_TRUE(std::regex_search(version.out, std::regex("\nlibusb 1\\.[0-9]+\\.[0-9]+")))
        << version.out;
    EXPECT_TRUE(std::regex_search(version.out, std::regex("\nSQLite 3\\.[0-9]+\\.[0-9]+")))
        << version.out;
    // Works in both directions: the window program must list Qt and the command-line program must
    // not.
    EXPECT_EQ(std::regex_search(version.out, std::regex("\nQt 6\\.[0-9]+\\.[0-9]+")),
              name == "velmora")
        << version.out;
    EXPECT_EQ(version.err, "");
    for (const char* help : {"--help", "-h"}) {
      const ProgramRun r = runProgramIn(env.get(), {help}, program);
      EXPECT_EQ(r.status, 0) << name << r.err;
      EXPECT_NE(r.out.find("Usage: " + name), std::string::npos) << r.out;
      EXPECT_EQ(r.err, "");
    }
  }
  const ProgramRun window = runProgramIn(env.get(), {"--help"}, VELMORA_WINDOW);
  EXPECT_NE(window.out.find("--demo"), std::string::npos) << window.out;
  // The command's own usage is printed although write and verify are given no file, so --help is
  // answered before the operands are checked.
  for (const char* command : {"read", "write", "verify", "watch"}) {
    const ProgramRun r = runProgramIn(env.get(), {command, "--help"});
    EXPECT_EQ(r.status, 0) << command;
    EXPECT_NE(r.out.find(std::string("Usage: velmora-cli ") + command), std::string::npos) << r.out;
  }
}

TEST(ProgramOptions, WindowRefusesAnUnknownOptionBeforeItOpens) {
  // Without a display the window could not open, so status 2 with one line shows that the
  // arguments were judged first.
  EnvironmentWithout env({"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"});
  for (const std::vector<std::string>& args : {std::vector<std::string>{"--frob"},
                                                std::vector<std::string>{"--demo", "--frob"},
                                                std::vector<std::string>{"stray"}}) {
    const ProgramRun r = runProgramIn(env.get(), args, VELMORA_WINDOW);
    EXPECT_EQ(r.status, 2) << args.back() << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(lineCount(r.err), 1) << r.err;
    // In each case the last argument is the unacceptable one, and the message must name it.
    EXPECT_NE(r.err.find(args.back()), std::string::npos) << r.err;
  }
}

}  // namespace
}  // namespace velmora
