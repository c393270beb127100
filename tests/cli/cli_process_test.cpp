// SPDX-License-Identifier: GPL-3.0-or-later
// The program run as a process on simulated units: commands, output and exit
// status.
#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "CliTestSupport.h"
#include "GermanLocale.h"
#include "RunProgram.h"
#include "measurement/TrendRules.h"
#include "parameters/EepFile.h"
#include "registers/RegisterRules.h"
#include "sim/SimUnit.h"

namespace velmora {
namespace {

using testing::crlfLines;
using testing::lineCount;
using testing::ProgramRun;
using testing::runProgram;
using testing::slurp;
using testing::tempPath;
using testing::withLine;
using testing::writeText;

// Starts the command-line program as a child process against simulated units and checks its exit
// status, standard output and standard error. A test builds an argument list, hands it to
// runProgram and compares the ProgramRun that comes back; tests of write first put a parameter
// file at a temporary path, often made by the program's own save. Expected bytes are taken from a
// fresh SimUnit rather than copied, so they follow the simulator's defaults. The statuses expected
// are 0 for success, 1 for a failed verdict or a reference not found, 2 for unusable arguments or
// files, and 3 for no unit or a failed transfer. Exact message texts are compared under a chosen
// locale, and the German ones where that locale is available.
const std::string kLabel = "Velmora 2016: USB Version 2.61 PID F2D6";

// Failure text for checks made in a loop, where the line number alone does not tell which case
// failed. The arguments are joined with a blank after each and are not quoted, so an empty
// argument shows up merely as a doubled blank.
std::string describe(const std::vector<std::string>& args, const ProgramRun& r) {
  std::string s;
  for (const auto& a : args) s += a + ' ';
  return s + "\nstdout: " + r.out + "\nstderr: " + r.err;
}

// Renders bytes the way the program prints JSON arrays, so the result can be searched for as plain
// text. The bytes 1, 2, 3 give "[1, 2, 3]" and an empty container gives "[]"; a change to the
// program's array spacing has to be followed here.
template <typename Bytes>
std::string jsonBytes(const Bytes& bytes) {
  std::ostringstream s;
  s << '[';
  // The cast to int matters: a byte type would be streamed as a character, not as its number. The
  // separator goes before every element but the first, so none trails.
  for (size_t i = 0; i < bytes.size(); ++i) s << (i ? ", " : "") << int(bytes[i]);
  s << ']';
  return s.str();
}

// A fresh simulated unit's parameter memory is what a save composes from it:
// its registers are those the composition keeps and its flags are 0 or 1.
Frame64 defaultParameterFrame() {
  // The 63 memory bytes land at frame[1] to frame[63], one place up from their index in the unit;
  // frame[0] keeps the zero from the initialisation.
  const sim::SimUnit unit;
  Frame64 frame{};
  for (int k = 0; k < 63; ++k) frame[k + 1] = unit.parameterMemory[k];
  return frame;
}

// Help that was asked for is a success, so it belongs on standard output, with standard error left
// empty.
TEST(CliProcess, HelpPrintsUsage) {
  const ProgramRun r = runProgram({"--help"});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("Usage: velmora-cli"), std::string::npos);
  EXPECT_NE(r.out.find("Exit status"), std::string::npos);
  EXPECT_EQ(r.err, "");
}

// A refused command line leaves standard output empty and explains itself in a single line of
// standard error, so a script reading the output does not take an error for data.
TEST(CliProcess, UsageErrorsExit2WithOneLine) {
  // The cases cover no command at all, an option given to a command that does not take it (--count
  // with read, --unit with list), a missing or malformed value, and too few or too many file
  // names. The ones with -- show that a later --json counts as an operand, and that a command name
  // placed after it is not accepted either.
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"frob"},
      {"--simulate", "--frob", "read"},
      {"--simulate", "read", "--count", "3"},
      {"--simulate", "list", "--unit", "0"},
      {"--simulate", "read", "--unit", "x"},
      {"--simulate", "read", "--unit"},
      {"--simulate", "save"},
      {"--simulate", "write", "a.EEP", "b.EEP"},
      {"--simulate", "watch", "--count", "0"},
      {"--simulate", "reference", "--timeout", "soon"},
      {"--simulate-fault", "smoke", "read"},
      // A flag takes no value; after -- nothing is an option.
      {"--simulate", "read", "--json=yes"},
      {"--simulate", "read", "--json=true"},
      {"--simulate=1", "read"},
      {"--simulate", "write", "--all=", "a.EEP"},
      {"--simulate", "read", "--", "--json"},
      {"--simulate", "watch", "--count", "1", "--", "--json"},
      {"--simulate", "--", "read"},
  };
  for (const auto& args : cases) {
    const ProgramRun r = runProgram(args);
    EXPECT_EQ(r.status, 2) << describe(args, r);
    EXPECT_EQ(r.out, "") << describe(args, r);
    EXPECT_EQ(lineCount(r.err), 1) << describe(args, r);
  }
}

// In the second case the name follows an option with a value and is followed by an operand. The
// message must pick out 'frob', not the 1 that belongs to -u and not the trailing x.
TEST(CliProcess, AnUnknownCommandIsNamed) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"frob"}, std::vector<std::string>{"--simulate", "-u", "1", "frob", "x"}}) {
    const ProgramRun r = runProgram(args);
    EXPECT_EQ(r.status, 2) << describe(args, r);
    EXPECT_NE(r.err.find("unknown command 'frob'"), std::string::npos) << describe(args, r);
    // The list is searched for as one piece of text, so reordering the commands in the message, or
    // inserting one among these, breaks this check.
    EXPECT_NE(r.err.find("list, read, save, write, verify, watch, reference"), std::string::npos)
        << describe(args, r);
  }
}

// Each message speaks one language: German with the German reason under a
// German locale, English with the system's reason under any other.
TEST(CliProcess, MessagesSpeakTheLocalesLanguageThroughout) {
  // A file left by an earlier run would turn the expected "No such file or directory" into a
  // different outcome, so the path is cleared first.
  const std::string missing = tempPath("missing.EEP");
  std::remove(missing.c_str());
  const std::string saved = tempPath("language.EEP");
  // The marker case needs a readable parameter file to get as far as the unit; without this save
  // it would stop at the file with status 2 instead of 1.
  ASSERT_EQ(runProgram({"--simulate", "save", saved}).status, 0);
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string english, german;
  };
  // Each case pairs one command line with its message in both languages. The timeout is typed as
  // 0.05 under either locale, while the German message prints 0,05: arguments keep the decimal
  // point and only the output follows the locale. The 100000 reference frames are there to outlast
  // that timeout.
  const Case cases[] = {
      {{"--simulate", "write", missing}, 2,
       "File " + missing + " cannot be opened. No such file or directory",
       "Datei " + missing + " kann nicht geöffnet werden. Datei oder Verzeichnis nicht gefunden"},
      {{"--simulate-units", "0", "read"}, 3, "no unit found", "keine Einheit gefunden"},
      {{"--simulate-units", "2", "save", saved, "-u", "5"}, 3, "no unit 5 (2 found)",
       "keine Einheit 5 (2 gefunden)"},
      {{"--simulate-fault", "silent", "watch"}, 3, "transfer failed: register read: no answer within 1000 ms",
       "Übertragung fehlgeschlagen: Register lesen: keine Antwort innerhalb von 1000 ms"},
      {{"--simulate-fault", "marker", "write", saved}, 1,
       "write: nothing written: parameter memory marker not ','",
       "write: nichts geschrieben: Kennung des Parameterspeichers nicht ','"},
      {{"--simulate", "--simulate-reference-frames", "100000", "reference", "--timeout", "0.05"}, 1,
       "reference: not found within 0.05 s (reference status 1)",
       "reference: nicht gefunden innerhalb von 0,05 s (Referenzstatus 1)"},
  };
  testing::GermanLocale probe;  // only to learn whether German is there
  for (const Case& c : cases) {
    for (const char* locale : {"LC_ALL=C", "LC_ALL=C.UTF-8", "LC_ALL=en_US.UTF-8"}) {
      const ProgramRun r = runProgram(c.args, {locale});
      EXPECT_EQ(r.status, c.status) << locale << describe(c.args, r);
      // The reference run's warning comes first: the unit's run is not set.
      const std::string last = r.err.substr(r.err.rfind("velmora-cli: "));
      EXPECT_EQ(last, "velmora-cli: " + c.english + "\n") << locale << describe(c.args, r);
    }
    // The English checks of each case have already run here; without the German locale only the
    // second half is left out.
    if (!probe.available()) continue;
    const ProgramRun r = runProgram(c.args, testing::GermanLocale::environment());
    EXPECT_EQ(r.status, c.status) << describe(c.args, r);
    EXPECT_EQ(r.err.substr(r.err.rfind("velmora-cli: ")), "velmora-cli: " + c.german + "\n")
        << describe(c.args, r);
  }
  // The skip comes last so that the English checks run on every machine. A failure recorded above
  // still counts as a failure.
  if (!probe.available()) GTEST_SKIP() << "no German locale or libc translations here";
}

TEST(CliProcess, ListShowsSlotLabelAndPath) {
  const ProgramRun r = runProgram({"--simulate-units", "2", "list"});
  EXPECT_EQ(r.status, 0) << r.err;
  // The columns are slot, label and path, separated by tabs. Both simulated units carry the same
  // label, so the slot and path are what tell them apart.
  EXPECT_EQ(r.out, "0\t" + kLabel + "\tsim:0\n1\t" + kLabel + "\tsim:1\n");
}

TEST(CliProcess, NoUnitOrFailedTransferExits3) {
  // Slots count from 0, so with two units --unit 2 is the first slot that does not exist. A silent
  // unit gets the same status as a missing one, unlike a unit that answers with bad data, which
  // gives status 1.
  const std::vector<std::vector<std::string>> cases = {
      {"--simulate-units", "0", "list"},
      {"--simulate-units", "0", "read"},
      {"--simulate-units", "2", "read", "--unit", "2"},
      {"--simulate-fault", "silent", "read"},
      {"--simulate-fault", "silent", "watch", "--count", "1"},
  };
  for (const auto& args : cases) {
    const ProgramRun r = runProgram(args);
    EXPECT_EQ(r.status, 3) << describe(args, r);
    EXPECT_EQ(lineCount(r.err), 1) << describe(args, r);
  }
}

TEST(CliProcess, ReadJsonCarriesTheDecodedFieldsAndRawBytes) {
  const sim::SimUnit unit;
  // Builds the 33 bytes the program should report: the 16 register values at 0 to 15, a zero at
  // index 16, and the check value of register k at 17 + k, so the last one lands at 32.
  RegisterImage33 registers{};
  for (int k = 0; k < 16; ++k) {
    registers[k] = unit.registers[k];
    registers[17 + k] = registerCheckValue(unit.registers[k]);
  }
  // Here the memory bytes start at index 0 and the marker ',' closes the frame at index 63, unlike
  // defaultParameterFrame, which shifts them up by one.
  Frame64 parameters{};
  for (int k = 0; k < 63; ++k) parameters[k] = unit.parameterMemory[k];
  parameters[63] = ',';

  const ProgramRun r = runProgram({"--simulate", "read", "--json"});
  EXPECT_EQ(r.status, 0) << r.err;
  // Every field is searched for on its own, so their order in the output is left open. The comma
  // after the period spacing belongs to the check: without it, "1" would also match 1000 or 1.5.
  // The increment follows from the fields above it: 1 mm per period divided by 1000 steps is 0.001
  // mm.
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
  // shown is looked for on standard output and cause on standard error: a failed read still prints
  // its report, and the error line names the reason separately.
  struct Case { const char* fault; const char* shown; const char* cause; };
  // The status case has correct check values and fails all the same, so a good register verdict
  // needs both right check values and status 0. The first and third texts stop before the closing
  // bracket because the rest of the line is not compared.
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

TEST(CliProcess, SaveWritesTheFileTheWindowWouldSaveAfterARead) {
  const std::string path = tempPath("save.EEP");
  const ProgramRun r = runProgram({"--simulate", "save", path});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string bytes = slurp(path);
  // The expected file is composed by the library's own writer from the simulator's defaults, so
  // the comparison covers every byte, line ends included.
  EXPECT_EQ(bytes, writeEepFile(defaultParameterFrame(), {kLabel, "0", "0", "0", "0"}));
  const auto lines = crlfLines(bytes);
  // 63 number lines and one line for each of the five texts passed to writeEepFile above make 68.
  // This is an assertion because the lines are indexed below.
  ASSERT_EQ(lines.size(), 68u);
  EXPECT_EQ(bytes.substr(bytes.size() - 2), "\r\n");
  for (int n = 31; n <= 38; ++n) EXPECT_EQ(lines[n - 1], std::to_string(n - 30)) << "line " << n;
  EXPECT_EQ(lines[63], "Device_verbunden : " + kLabel);
}

TEST(CliProcess, WriteOfASavedFileReportsEveryVerdict) {
  const std::string path = tempPath("write.EEP");
  ASSERT_EQ(runProgram({"--simulate", "save", path}).status, 0);
  // The simulated unit's axis number is 1. Changing it to 7 makes the file differ from the unit,
  // so the comparisons after the write cannot come out good when nothing was written.
  writeText(path, withLine(slurp(path), 19, "7"));  // axis number

  const ProgramRun good = runProgram({"--simulate", "write", path});
  EXPECT_EQ(good.status, 0) << good.err;
  // The whole text is compared, so the order of the verdicts counts too. The parameter write
  // reports only that it was sent and acknowledged; that the bytes arrived is shown by the
  // read-back and the last comparison.
  EXPECT_EQ(good.out,
            "register write echo: good\n"
            "register-0 reset echo: good\n"
            "parameter write: sent (acknowledged)\n"
            "read-back registers: good (check values right, status 0)\n"
            "read-back parameter memory: good (marker ',')\n"
            "registers compared: good\n"
            "parameter memory compared: good\n");

  // With damaged echoes the run ends with status 1, and the failed step is named on standard
  // output while standard error still gets just one line.
  const ProgramRun badEcho = runProgram({"--simulate-fault", "echo", "write", path});
  EXPECT_EQ(badEcho.status, 1);
  EXPECT_NE(badEcho.out.find("register write echo: FAILED (echo differs)"), std::string::npos)
      << badEcho.out;
  EXPECT_EQ(lineCount(badEcho.err), 1) << badEcho.err;
}

TEST(CliProcess, WriteOfABadFileNamesTheFileAndTheLine) {
  // 63 lines of "0" are enough for a parameter file; the text lines that a save adds after them
  // are not required. Each bad case below differs from this base or is shorter.
  std::string good;
  for (int n = 1; n <= 63; ++n) good += "0\r\n";
  const std::string path = tempPath("bad.EEP");
  // The window's own words for the fault, after the file's name and line.
  struct Case { const char* name; std::string content; std::string german, english; };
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
    const ProgramRun r = runProgram({"--simulate", "write", path}, {"LC_ALL=C"});
    EXPECT_EQ(r.status, 2) << c.name;
    EXPECT_EQ(r.err, "velmora-cli: " + c.english + "\n") << c.name;
    // Nothing on standard output means that no verdict was printed: the file is judged before a
    // write reports any step.
    EXPECT_EQ(r.out, "") << c.name;
    if (!probe.available()) continue;
    const ProgramRun german = runProgram({"--simulate", "write", path}, testing::GermanLocale::environment());
    EXPECT_EQ(german.status, 2) << c.name;
    EXPECT_EQ(german.err, "velmora-cli: " + c.german + "\n") << c.name;
  }
}

TEST(CliProcess, MessagesNameWhatTheyAreAbout) {
  std::string good;
  for (int n = 1; n <= 63; ++n) good += "0\r\n";
  const std::string file = tempPath("named.EEP");
  writeText(file, good);
  // The folder is not created, so opening a log inside it must fail.
  const std::string noFolder = tempPath("no-such-folder") + "/run.log";
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int status;
    std::string err;  // the start of the message
  };
  // err holds only as much of the message as the case is about; for the log it stops before the
  // system's reason. The serial number cases are letters, seven bytes where eight are needed, and
  // a last byte of 256, one above the range.
  const Case cases[] = {
      {"a log that cannot be opened", {"--simulate", "--log", noFolder, "verify", file}, 2,
       "velmora-cli: log (--log): File " + noFolder + " cannot be opened."},
      {"a silent unit", {"--simulate-fault", "silent", "verify", file}, 3,
       "velmora-cli: transfer failed: register read: no answer within 1000 ms"},
      {"a serial number of letters", {"history", "--serial", "abc"}, 2,
       "velmora-cli: --serial: 'abc' is not a serial number"},
      {"seven bytes", {"history", "--serial", "1 2 3 4 5 6 7"}, 2,
       "velmora-cli: --serial: '1 2 3 4 5 6 7' is not a serial number"},
      {"a byte above 255", {"history", "--serial", "1 2 3 4 5 6 7 256"}, 2,
       "velmora-cli: --serial: '1 2 3 4 5 6 7 256' is not a serial number"},
  };
  for (const Case& c : cases) {
    const ProgramRun r = runProgram(c.args, {"LC_ALL=C"});
    EXPECT_EQ(r.status, c.status) << c.name << describe(c.args, r);
    // A message shorter than the expected start gives a shorter substring and so a mismatch, not
    // an exception.
    EXPECT_EQ(r.err.substr(0, c.err.size()), c.err) << c.name << describe(c.args, r);
    EXPECT_EQ(lineCount(r.err), 1) << c.name << describe(c.args, r);
  }
  // A serial number as the records hold it, with blanks or without, is taken.
  for (const std::string serial : {"0 0 0 0 0 0 1 23", "000000123"}) {
    // Written without blanks, the bytes 0 0 0 0 0 0 1 23 become "000000123", the second form. Only
    // the absence of a complaint about the serial number is checked; the exit status is left open.
    const ProgramRun r = runProgram({"history", "--serial", serial}, {"LC_ALL=C"});
    EXPECT_EQ(r.err.find("serial"), std::string::npos) << serial << r.err;
  }
}

TEST(CliProcess, WriteOfAFolderOrAnOversizedFileExits2WithTheFilesMessage) {
  const std::vector<std::string> english = {"LC_ALL=C"};
  const std::string folder = tempPath("folder.EEP");
  // A folder left over from an interrupted run would make mkdir fail here, which is why it is
  // removed right after the program has run and before the checks.
  ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
  const ProgramRun dir = runProgram({"--simulate", "write", folder}, english);
  ::rmdir(folder.c_str());
  EXPECT_EQ(dir.status, 2);
  EXPECT_EQ(dir.err, "velmora-cli: File " + folder + " cannot be opened. Is a directory\n");

  std::string good;
  for (int n = 1; n <= 63; ++n) good += "0\r\n";
  struct Case { const char* name; std::string content; };
  // Both contents exceed the limit of 65536 bytes. The first is 189 bytes of valid lines and
  // 100000 line feeds, so the size decides even though the 63 numbers would be good; the second
  // must be reported as too large, not as a bad number.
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
  // The NUL is added as a counted string because a literal would end at it. The line has 2 + 1 +
  // 60000 characters; with its line end and the 189 bytes of good lines the file is 60194 bytes,
  // still under the limit, so the number check is reached.
  writeText(path, "12" + std::string(1, '\0') + std::string(60'000, '3') + "\r\n" + good);
  const ProgramRun r = runProgram({"--simulate", "write", path}, english);
  EXPECT_EQ(r.status, 2);
  // The quotation keeps the first 40 characters of the line, "12", the NUL and 37 threes, and then
  // an ellipsis. The NUL counts as one character although its escape takes four.
  EXPECT_EQ(r.err, "velmora-cli: " + path + ", line 1: '12\\x00" + std::string(37, '3') +
                       "\u2026' is not a valid integer value\n");
}

TEST(CliProcess, SaveFollowsNoPlantedLinkAndKeepsLinksAndModes) {
  const std::string path = tempPath("safe.EEP");
  const std::string victim = tempPath("victim");
  writeText(victim, "keep");
  ::unlink((path + ".part").c_str());
  // The link occupies the target's name with ".part" added. A save that opened that name and
  // followed the link would overwrite victim. The unlink just before is needed because symlink
  // fails on a name that exists.
  ASSERT_EQ(::symlink(victim.c_str(), (path + ".part").c_str()), 0);
  ASSERT_EQ(runProgram({"--simulate", "save", path}).status, 0);
  EXPECT_EQ(slurp(victim), "keep");
  EXPECT_EQ(crlfLines(slurp(path)).size(), 68u);
  struct stat st {};
  // lstat looks at the link itself where stat would follow it. The link must still be there: the
  // save has neither used nor replaced it.
  EXPECT_TRUE(::lstat((path + ".part").c_str(), &st) == 0 && S_ISLNK(st.st_mode));
  ::unlink((path + ".part").c_str());

  // A link stays a link and its file gets the data, with its mode.
  const std::string link = tempPath("link.EEP");
  // Old content and an unusual mode are set up so that the save through the link has to change the
  // one and keep the other.
  writeText(path, "old");
  ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
  ::unlink(link.c_str());
  ASSERT_EQ(::symlink(path.c_str(), link.c_str()), 0);
  ASSERT_EQ(runProgram({"--simulate", "save", link}).status, 0);
  // A save that renamed a new file over the name it was given would leave a regular file here and
  // the link's target with its old content.
  EXPECT_TRUE(::lstat(link.c_str(), &st) == 0 && S_ISLNK(st.st_mode));
  EXPECT_EQ(crlfLines(slurp(path)).size(), 68u);
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The mask removes the file type bits from st_mode and leaves the permission bits for
  // comparison.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  ::unlink(link.c_str());
  ::unlink(path.c_str());
  ::unlink(victim.c_str());
}

TEST(CliProcess, SaveRefusesAReadOnlyFileWithTheReasonInTheUsersLanguage) {
  const std::string path = tempPath("golden.EEP");
  writeText(path, "golden");
  // Write permission on the file is what counts here. Replacing a file by rename needs permission
  // only on its folder, so a save working that way could replace a read-only file unless it looked
  // at the file first.
  ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
  const ProgramRun english = runProgram({"--simulate", "save", path}, {"LC_ALL=C"});
  EXPECT_EQ(english.status, 2);
  EXPECT_EQ(english.err, "velmora-cli: File " + path + " cannot be created. Permission denied\n");
  // A refusal must come before the file is touched, so its content has to be as it was.
  EXPECT_EQ(slurp(path), "golden");

  testing::GermanLocale probe;  // only to learn whether German is there
  if (probe.available()) {
    const ProgramRun german = runProgram({"--simulate", "save", path}, testing::GermanLocale::environment());
    EXPECT_EQ(german.status, 2);
    EXPECT_EQ(german.err, "velmora-cli: Datei " + path + " kann nicht erstellt werden. Keine Berechtigung\n");
    EXPECT_EQ(slurp(path), "golden");
  }
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0444u);
  ::chmod(path.c_str(), 0644);
  ::unlink(path.c_str());
  // Placed after the cleanup because the skip returns from the test at once.
  if (!probe.available()) GTEST_SKIP() << "no German locale or libc translations here";
}

TEST(CliProcess, WatchPrintsOneCsvLinePerCycle) {
  const ProgramRun r = runProgram({"--simulate", "watch", "--count", "5"});
  EXPECT_EQ(r.status, 0) << r.err;
  std::istringstream in(r.out);
  std::string header;
  std::getline(in, header);
  EXPECT_EQ(header, "elapsed_ms,position_mm,timeout,checksum,voltage,speed,reference,time,serial");
  // The seven columns as they always were, then the time and the serial number.
  const std::regex csv(R"((\d+),-?\d+\.\d{4},[01],[01],[01],[01],\d+,[^,]+,[0-9 ]+)");
  // Starting at -1 lets a first elapsed time of 0 pass. Later lines may repeat a value, since two
  // cycles can fall within the same millisecond.
  long previous = -1;
  int lines = 0;
  for (std::string line; std::getline(in, line); ++lines) {
    std::smatch m;
    // This has to stop the test: after a failed match m[1] is empty and std::stol would throw on
    // it.
    ASSERT_TRUE(std::regex_match(line, m, csv)) << line;
    EXPECT_GE(std::stol(m[1]), previous) << "elapsed time runs forward";
    previous = std::stol(m[1]);
  }
  // The header was read before the loop, so only data lines are counted.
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
    // rfind with position 0 tests whether the line starts with the text. The header is checked
    // against the recording's own constant and is not counted as a cycle.
    if (line.rfind("elapsed_ms,", 0) == 0) {
      EXPECT_EQ(line, std::string(kRecordHeader));
      continue;
    }
    ++lines;
    long long ms;
    double mm;
    int flags[4], reference;
    // The first seven columns are read; the time and serial number behind them are left alone. %lf
    // follows this process's locale: with a decimal comma in force it would stop at the point and
    // fewer than seven values would be read.
    ASSERT_EQ(std::sscanf(line.c_str(), "%lld,%lf,%d,%d,%d,%d,%d", &ms, &mm, &flags[0], &flags[1],
                          &flags[2], &flags[3], &reference),
              7)
        << line;
    // Packs the flag columns into one byte with timeout in bit 0, checksum in bit 1, voltage in
    // bit 2 and speed in bit 3. Columns 0,1,0,1 give 2 + 8 = 10.
    const auto bits = static_cast<uint8_t>(flags[0] | flags[1] << 1 | flags[2] << 2 | flags[3] << 3);
    std::string again;
    appendWatchFields(again, ms, mm, bits, static_cast<uint8_t>(reference));
    // The rebuilt fields must be the start of the line, since the time and serial number follow.
    // The added comma closes the reference column, so a 1 does not pass for a 12.
    EXPECT_EQ(line.rfind(again + ",", 0), 0u) << line << " vs " << again;
  }
  EXPECT_EQ(lines, 6);
}

TEST(CliProcess, WatchStopsAtCtrlC) {
  // Without --count the watch has no end of its own, so the interrupt is what finishes it.
  testing::Child watch({"--simulate", "watch"});
  // Waiting for a line shows that the program is up and running. A signal sent earlier could
  // arrive before the program is ready for it and end the process by default action.
  ASSERT_TRUE(watch.waitForLine());
  watch.interrupt();
  const ProgramRun r = watch.finish();
  // An interrupt is the normal way to end a watch, so it gives status 0, and the last line must
  // not be cut off in the middle.
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_GE(lineCount(r.out), 1);
  EXPECT_EQ(r.out.back(), '\n') << "only whole lines";
}

TEST(CliProcess, ReferenceWaitsUntilFoundOrGivesUp) {
  const ProgramRun found = runProgram({"--simulate-reference-frames", "5", "reference"});
  EXPECT_EQ(found.status, 0) << found.err;
  // Only the start is compared because the text after it varies from run to run.
  EXPECT_EQ(found.out.rfind("reference found after ", 0), 0u) << found.out;

  // The reference is set far beyond what 0.2 s can reach, so the timeout decides. The unit did
  // answer, so giving up is status 1 and not the 3 of a failed transfer.
  const ProgramRun never =
      runProgram({"--simulate-reference-frames", "100000000", "reference", "--timeout", "0.2"});
  EXPECT_EQ(never.status, 1);
  EXPECT_EQ(never.err, "velmora-cli: reference: not found within 0.2 s (reference status 1)\n");
}

}  // namespace
}  // namespace velmora
