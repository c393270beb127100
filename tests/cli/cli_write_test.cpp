// SPDX-License-Identifier: GPL-3.0-or-later
// velmora-cli write: the write sequence, the verdicts, the serial number rule,
// the files it refuses and every unit at once.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "CliSession.h"
#include "CliTestSupport.h"

// The tests run as a process are Linux only; the Windows build runs those in
// process (CliSession).
#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>

#include "GermanLocale.h"
#include "RunProgram.h"
#endif

namespace velmora {
namespace {

using nlohmann::json;
using testing::CliSession;
using testing::crlfLines;
using testing::jsonLines;
using testing::lineCount;
using testing::linesOf;
using testing::slurp;
using testing::tempPath;
using testing::withLine;
using testing::writeText;
using testing::zeroParameterFile;

TEST_F(CliSession, WriteSendsTheWriteSequenceAndTheUnitKeepsTheFile) {
  const std::string path = tempPath("sequence.EEP");
  ASSERT_EQ(run({"save", path}), 0) << err.str();
  const std::string file = withLine(withLine(slurp(path), 19, "7"), 3, "48");  // axis, direction
  writeText(path, file);
  // The save has already sent packets of its own. Without this clear they would stand in front of
  // the write's, and the indexes 2, 3 and 4 below would pick the wrong ones.
  unit->received.clear();

  ASSERT_EQ(run({"write", path}), 0) << err.str() << out.str();
  // The read before, then register write, reset, parameter write and read-back.
  ASSERT_EQ(commands(), (std::vector<int>{2, 4, 2, 5, 3, 2, 4}));
  // Indexes 0 and 1 are the two requests of the read that precedes the write, so the sequence
  // proper starts at 2.
  const auto& write = unit->received[2];
  const auto& reset = unit->received[3];
  const auto& parameters = unit->received[4];
  EXPECT_EQ(write[10], 1);
  EXPECT_EQ(write[11], 1);
  const sim::SimUnit fresh;
  for (int r = 1; r <= 15; ++r) {
    const int expected = r == 2 ? 0x30 : fresh.registers[r];
    EXPECT_EQ(write[11 + r], expected) << "register " << r;
  }
  EXPECT_EQ(reset[11], 1);
  EXPECT_EQ(reset[12], 0x72);
  const auto lines = crlfLines(file);
  // Line n travels at index n, not n - 1, so the 63 values fill indexes 1 to 63.
  for (int n = 1; n <= 63; ++n) EXPECT_EQ(std::to_string(parameters[n]), lines[n - 1]) << "line " << n;

  ASSERT_EQ(run({"read"}), 0) << err.str();
  EXPECT_NE(out.str().find("axis number: 7\n"), std::string::npos) << out.str();
  EXPECT_NE(out.str().find("counting direction: 1\n"), std::string::npos) << out.str();
}

TEST_F(CliSession, WriteTakesTheUnitsRegistersAndTheFilesResolution) {
  // A file from a unit at 0.5 µm goes to a unit whose other registers differ.
  unit->registers[0] = 0x70;  // code 16
  const std::string path = tempPath("other.EEP");
  ASSERT_EQ(run({"save", path}), 0) << err.str();
  restore();
  // Set only after the save, so the file cannot contain this value and a 0x55 found after the
  // write must come from the unit.
  unit->registers[5] = 0x55;
  ASSERT_EQ(run({"write", path}), 0) << err.str() << out.str();
  EXPECT_EQ(unit->registers[0], 0x70);
  EXPECT_EQ(unit->registers[5], 0x55);
  EXPECT_EQ(unit->parameterMemory[5], 0x55);
}

TEST_F(CliSession, AFileResolutionWithoutListEntryKeepsTheSelectionOfTheRead) {
  // The file selects nothing, so the code of the unit's own selection stays.
  const std::string path = tempPath("noentry.EEP");
  ASSERT_EQ(run({"save", path}), 0) << err.str();
  writeText(path, withLine(slurp(path), 1, std::to_string(0x65)));
  ASSERT_EQ(run({"write", path}), 0) << err.str() << out.str();
  EXPECT_EQ(unit->registers[0], 0x72);
  EXPECT_EQ(unit->parameterMemory[0], 0x72);
}

// A write begins with a read of the unit, and if that read fails the command ends with 1 before
// sending anything that changes the unit. A failed save likewise leaves the file already at that
// path as it was.
TEST_F(CliSession, NothingIsWrittenAfterAFailedRead) {
  unit->wrongCheckValue = true;
  const std::string path = tempPath("refused.EEP");
  const std::string file = zeroParameterFile();
  writeText(path, file);
  EXPECT_EQ(run({"write", path}), 1);
  // Checked before the save below, which reads the unit as well and would add its own requests to
  // the list.
  EXPECT_EQ(commands(), (std::vector<int>{2, 4}));
  EXPECT_EQ(run({"save", path}), 1);
  EXPECT_EQ(slurp(path), file);
}

// The plain write has to come first: the run with --serial-from-file overwrites the unit's own
// number, and after it there would be nothing left to keep.
TEST_F(CliSession, WriteKeepsTheUnitsSerialNumberUnlessTheFilesIsAskedFor) {
  const std::string path = tempPath("serial.EEP");
  ASSERT_EQ(run({"save", path}), 0) << err.str();
  std::string file = slurp(path);
  for (int n = 31; n <= 38; ++n) file = withLine(file, n, "99");
  writeText(path, file);
  ASSERT_EQ(run({"write", path}), 0) << err.str();
  EXPECT_EQ(messages(), "velmora-cli: write: the unit keeps its serial number 1 2 3 4 5 6 7 8; "
                       "the file's is 99 99 99 99 99 99 99 99 (--serial-from-file writes it)\n");
  for (int k = 30; k < 38; ++k) EXPECT_EQ(unit->parameterMemory[k], k - 29) << k;
  ASSERT_EQ(run({"write", "--serial-from-file", path}), 0) << err.str();
  EXPECT_EQ(messages(), "");
  for (int k = 30; k < 38; ++k) EXPECT_EQ(unit->parameterMemory[k], 99) << k;
}

TEST_F(CliSession, DashReadsTheFileFromStandardInput) {
  const std::string path = tempPath("stdin.EEP");
  ASSERT_EQ(run({"save", path}), 0) << err.str();
  std::istringstream in(withLine(slurp(path), 19, "5"));
  ASSERT_EQ(run({"write", "-"}, &in), 0) << err.str();
  EXPECT_EQ(unit->parameterMemory[18], 5);
}

#ifndef _WIN32

using testing::ProgramRun;
using testing::runProgram;
using testing::savedFile;

// Each process simulates its own unit, so nothing written in one run is there in the next; only
// the file on disk links them. The verdicts are compared as one text, which also fixes their
// order.
TEST(CliProcess, WriteOfASavedFileReportsEveryVerdict) {
  const std::string path = tempPath("write.EEP");
  ASSERT_EQ(runProgram({"--simulate", "save", path}).status, 0);
  writeText(path, withLine(slurp(path), 19, "7"));  // axis number

  const ProgramRun good = runProgram({"--simulate", "write", path});
  EXPECT_EQ(good.status, 0) << good.err;
  EXPECT_EQ(good.out,
            "register write echo: good\n"
            "register-0 reset echo: good\n"
            "parameter write: sent (acknowledged)\n"
            "read-back registers: good (check values right, status 0)\n"
            "read-back parameter memory: good (marker ',')\n"
            "registers compared: good\n"
            "parameter memory compared: good\n");

  const ProgramRun badEcho = runProgram({"--simulate-fault", "echo", "write", path});
  EXPECT_EQ(badEcho.status, 1);
  EXPECT_NE(badEcho.out.find("register write echo: FAILED (echo differs)"), std::string::npos)
      << badEcho.out;
  // The failure is told in a single line on standard error; the verdicts themselves stay on
  // standard output.
  EXPECT_EQ(lineCount(badEcho.err), 1) << badEcho.err;
}

TEST(CliProcess, WriteOfABadFileNamesTheFileAndTheLine) {
  const std::string good = zeroParameterFile();
  const std::string path = tempPath("bad.EEP");
  // The window's own words for the fault, after the file's name and line.
  struct Case { const char* name; std::string content; std::string german, english; };
  // The cases mark the edges of what a line may hold: a blank after the digit is not trimmed away,
  // and 256 is the first value that no longer fits a byte. With 10 lines present, the first
  // missing one is 11. An empty file is reported without a line number.
  const Case cases[] = {
      {"not a number", withLine(good, 5, "abc"), path + ", Zeile 5: ''abc'' ist kein gültiger Integer-Wert",
       path + ", line 5: 'abc' is not a valid integer value"},
      {"trailing blank", withLine(good, 20, "1 "), path + ", Zeile 20: ''1 '' ist kein gültiger Integer-Wert",
       path + ", line 20: '1 ' is not a valid integer value"},
      {"above 255", withLine(good, 40, "256"), path + ", Zeile 40: Fehler bei Bereichsprüfung",
       path + ", line 40: Range check error"},
      {"too short", "1\r\n2\r\n3\r\n4\r\n5\r\n6\r\n7\r\n8\r\n9\r\n10\r\n",
       path + ", Zeile 11: fehlt; die Datei hat 10 Zeilen, eine Parameterdatei 63 Zahlenzeilen",
       path + ", line 11: missing; the file has 10 lines, a parameter file 63 number lines"},
      {"empty", "", path + " ist leer; eine Parameterdatei hat 63 Zahlenzeilen",
       path + " is empty; a parameter file has 63 number lines"},
  };
  testing::GermanLocale probe;  // only to learn whether German is there
  for (const Case& c : cases) {
    writeText(path, c.content);
    // The locale is set for the child process, so the English texts match whatever language the
    // tests themselves run under.
    const ProgramRun r = runProgram({"--simulate", "write", path}, {"LC_ALL=C"});
    EXPECT_EQ(r.status, 2) << c.name;
    EXPECT_EQ(r.err, "velmora-cli: " + c.english + "\n") << c.name;
    EXPECT_EQ(r.out, "") << c.name;
    // Without a German locale only the second half of the case is skipped; the English checks have
    // already run.
    if (!probe.available()) continue;
    const ProgramRun german = runProgram({"--simulate", "write", path}, testing::GermanLocale::environment());
    EXPECT_EQ(german.status, 2) << c.name;
    EXPECT_EQ(german.err, "velmora-cli: " + c.german + "\n") << c.name;
  }
}

TEST(CliProcess, WriteOfAFolderOrAnOversizedFileExits2WithTheFilesMessage) {
  const std::vector<std::string> english = {"LC_ALL=C"};
  const std::string folder = tempPath("folder.EEP");
  // mkdir fails on a path that exists, so a folder left behind would end the test here. It is
  // removed again before the results are checked.
  ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
  const ProgramRun dir = runProgram({"--simulate", "write", folder}, english);
  ::rmdir(folder.c_str());
  EXPECT_EQ(dir.status, 2);
  EXPECT_EQ(dir.err, "velmora-cli: File " + folder + " cannot be opened. Is a directory\n");

  const std::string good = zeroParameterFile();
  struct Case { const char* name; std::string content; };
  // Both contents exceed 65536 bytes. The first starts with a complete parameter file and must be
  // refused all the same, and the second gets the message about size, not the one about a bad
  // number.
  const Case tooLarge[] = {
      {"a good file, then lines", good + std::string(100'000, '\n')},
      {"one long line", std::string(200'000, '7')},
  };
  for (const Case& c : tooLarge) {
    const std::string path = tempPath("large.EEP");
    writeText(path, c.content);
    const ProgramRun r = runProgram({"--simulate", "write", path}, english);
    EXPECT_EQ(r.status, 2) << c.name;
    EXPECT_EQ(r.err, "velmora-cli: File " + path +
                         " is too large for a parameter file (more than 65536 bytes).\n")
        << c.name;
    EXPECT_EQ(r.out, "") << c.name;
  }

  // Within the bound, a long bad line is quoted short, its NUL escaped.
  const std::string path = tempPath("long-line.EEP");
  // The NUL is added as a string of length one, because a literal "12\0" would be cut at it when
  // converted. The whole content stays a little above 60,000 bytes, below the size limit, so the
  // line itself is judged.
  writeText(path, "12" + std::string(1, '\0') + std::string(60'000, '3') + "\r\n" + good);
  const ProgramRun r = runProgram({"--simulate", "write", path}, english);
  EXPECT_EQ(r.status, 2);
  // The quote stops after 40 characters of the line: the 2 digits, the NUL, which counts once
  // though it is shown as \x00, and 37 of the threes. The ellipsis stands for the rest.
  EXPECT_EQ(r.err, "velmora-cli: " + path + ", line 1: '12\\x00" + std::string(37, '3') +
                       "\u2026' is not a valid integer value\n");
}

// A write to unit 1 (serial ending in 9) of a file with another serial number.
struct SerialCase {
  std::vector<std::string> extra;
  // The number the log must record after the write: still ending in 9 if the unit keeps its own,
  // in 99 if the file's was asked for.
  json serialAfter;
  bool notice;
};

TEST(CliWrite, KeepsTheUnitsSerialUnlessTheFilesIsAskedFor) {
  const std::string path = savedFile("serial.EEP");
  writeText(path, withLine(slurp(path), 38, "99"));
  for (const SerialCase& c : {SerialCase{{}, {1, 2, 3, 4, 5, 6, 7, 9}, true},
                              SerialCase{{"--serial-from-file"}, {1, 2, 3, 4, 5, 6, 7, 99}, false}}) {
    const std::string log = tempPath("serial.log");
    // Each case expects exactly one record, so it must start without a log from an earlier run.
    std::remove(log.c_str());
    std::vector<std::string> args = {"--simulate-units", "2", "--log", log, "write", path, "-u", "1"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    const ProgramRun r = runProgram(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("parameter memory compared: good\n"), std::string::npos) << r.out;
    // Comparing two truth values checks both directions: the notice must be there in the first
    // case and absent in the second.
    EXPECT_EQ(r.err.find("keeps its serial number 1 2 3 4 5 6 7 9") != std::string::npos, c.notice) << r.err;
    if (c.notice) EXPECT_EQ(lineCount(r.err), 1) << r.err;
    const auto records = jsonLines(slurp(log));
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0]["serialBefore"], json({1, 2, 3, 4, 5, 6, 7, 9}));
    EXPECT_EQ(records[0]["serialAfter"], c.serialAfter);
  }
}

// The faulty unit gets its own FAILED row while the other two are still handled and reported good,
// yet the exit status is 1. The silent unit shows "-" for its serial number, as it never answered
// the register read. In the verify case unit 2 counts as good although its number ends in 10 and
// the file's in 8.
TEST(CliAll, OneFailingUnitAmongThreeDoesNotStopTheOthers) {
  const std::string path = savedFile("all.EEP");
  struct Case {
    const char* command;
    const char* fault;
    const char* faultUnit;
    const char* failedLine;
  };
  for (const Case& c : {Case{"write", "echo", "1", "1\tsim:1\t1 2 3 4 5 6 7 9\tFAILED (registerWriteEcho, resetEcho)"},
                        Case{"verify", "check", "1", "1\tsim:1\t1 2 3 4 5 6 7 9\tFAILED (read: register check values wrong)"},
                        Case{"write", "silent", "0", "0\tsim:0\t-\tFAILED (transfer failed: register read)"}}) {
    const ProgramRun r = runProgram({"--simulate-units", "3", "--simulate-fault", c.fault,
                                     "--simulate-fault-unit", c.faultUnit, c.command, "--all", path});
    EXPECT_EQ(r.status, 1) << c.command << c.fault << r.err;
    const auto lines = linesOf(r.out);
    // One row for each of the three units, in slot order, and the summary line.
    ASSERT_EQ(lines.size(), 4u) << r.out;
    const std::string good[] = {"0\tsim:0\t1 2 3 4 5 6 7 8\tgood", "1\tsim:1\t1 2 3 4 5 6 7 9\tgood",
                                "2\tsim:2\t1 2 3 4 5 6 7 10\tgood"};
    const int failed = std::stoi(c.faultUnit);
    for (int slot = 0; slot < 3; ++slot)
      EXPECT_EQ(lines[slot], slot == failed ? c.failedLine : good[slot]) << c.command << c.fault;
    EXPECT_EQ(lines[3], std::string(c.command) + ": 3 units, 2 good, 1 failed");
  }
  const ProgramRun allGood = runProgram({"--simulate-units", "3", "write", "--all", path});
  EXPECT_EQ(allGood.status, 0) << allGood.err;
  EXPECT_EQ(linesOf(allGood.out).back(), "write: 3 units, 3 good, 0 failed");
  // Units 1 and 2 keep serial numbers other than the file's: said once.
  EXPECT_EQ(allGood.err, "velmora-cli: write: each unit keeps its serial number; the file's is "
                         "1 2 3 4 5 6 7 8 (--serial-from-file writes it)\n");
  // --all and -u contradict each other, so the command is refused with 2.
  EXPECT_EQ(runProgram({"--simulate-units", "3", "write", "--all", "-u", "1", path}).status, 2);
}

#endif  // _WIN32

}  // namespace
}  // namespace velmora
