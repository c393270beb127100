// SPDX-License-Identifier: GPL-3.0-or-later
// The commands in process on a simulated unit: the frames the unit receives
// and what the settings become, as the window would have them.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "CliTestSupport.h"
#include "cli/CliCommands.h"
#include "history/History.h"
#include "sim/SimBackend.h"

namespace velmora {
namespace {

using testing::crlfLines;
using testing::slurp;
using testing::tempPath;
using testing::withLine;
using testing::writeText;

// Each test gets its own fixture and so its own simulated unit. A test sets fields of the unit,
// runs commands through run(), and then checks the frames the unit received, the state it is left
// in, or the text in out and err. The unit and its frame record live on between the runs of one
// test, so a test clears received where it wants the frames of one run only.
class CliSession : public ::testing::Test {
 protected:
  CliSession() : unit(backend.plug(false)) {}

  // out and err are emptied first, so they hold the text of the last run only. in is needed just
  // where a command reads its file from standard input.
  int run(const std::vector<std::string>& args, std::istream* in = nullptr) {
    out.str("");
    err.str("");
    return cli::runCli(args, out, err, &backend, in);
  }

  // The unit's memory as a fresh unit has it.
  void restore() {
    // Only registers and parameter memory go back; the received frames, positionSteps, errorFlags
    // and the other fields stay as they are.
    const sim::SimUnit fresh;
    unit->registers = fresh.registers;
    unit->parameterMemory = fresh.parameterMemory;
  }

  // What the run said on standard error, less the line of a build that keeps
  // no history (which it says on every write).
  std::string messages() const {
    std::string text = err.str();
    const std::string reason = history::storesAbsentReason();
    const std::string line = "velmora-cli: history not kept: " + reason + "\n";
    // An empty reason means there is no such line to take out. The search starts over after each
    // removal, so every copy goes, and it ends because the text gets shorter each time.
    if (!reason.empty())
      for (size_t at; (at = text.find(line)) != std::string::npos;) text.erase(at, line.size());
    return text;
  }

  // Byte 0 of a frame is its command number, so the result reads as the order of commands since
  // received was last cleared.
  std::vector<int> commands() const {
    std::vector<int> c;
    for (const auto& f : unit->received) c.push_back(f[0]);
    return c;
  }

  // Declared before unit because members are built in this order and the constructor gets unit
  // from backend.plug().
  sim::SimBackend backend;
  std::shared_ptr<sim::SimUnit> unit;
  std::ostringstream out, err;
};

TEST_F(CliSession, ReadSendsTheReadFrames) {
  ASSERT_EQ(run({"read"}), 0) << err.str();
  ASSERT_EQ(commands(), (std::vector<int>{2, 4}));
  std::array<uint8_t, 64> registerRead{};
  registerRead[0] = 2;
  std::array<uint8_t, 64> parameterRead{};
  parameterRead[0] = 4;
  parameterRead[11] = 1;
  EXPECT_EQ(unit->received[0], registerRead);
  EXPECT_EQ(unit->received[1], parameterRead);
}

TEST_F(CliSession, SaveTakesTheSettingsAsTheWindowShowsThemAfterARead) {
  struct Case {
    const char* name;
    std::map<int, uint8_t> registers;  // changes to the unit's registers
    std::map<int, uint8_t> memory;     // changes to its parameter memory
    std::map<int, int> lines;          // expected file lines (from 1)
  };
  const Case cases[] = {
      {"as read", {}, {}, {{1, 0x72}, {3, 0x10}, {19, 1}, {26, 0xE8}, {27, 3}, {40, 1}, {41, 0}}},
      {"three-entry list, ttl entry", {{0, 0x48}}, {{40, 1}}, {{1, 0x48}, {41, 1}}},
      {"four-entry list: ttl moves 1µm to 5µm", {{0, 0x72}}, {{40, 1}}, {{1, 0x7C}, {41, 0}}},
      {"code without entry is sent as 0", {{0, 0x65}}, {}, {{1, 0x60}}},
      {"direction and bit 4", {{2, 0x2F}}, {}, {{3, 0x3F}}},
      {"constants in 13..15", {{13, 0}, {14, 0}, {15, 0}}, {}, {{14, 14}, {15, 15}, {16, 16}}},
      {"flags by bit 0, reference only by 1", {}, {{27, 254}, {29, 3}, {39, 2}},
       {{28, 0}, {30, 1}, {40, 0}}},
      {"spacing and carried bytes", {}, {{25, 188}, {26, 0}, {16, 9}, {23, 8}, {38, 7}},
       {{26, 188}, {27, 0}, {17, 9}, {24, 8}, {39, 7}}},
      {"bytes beyond 40 are 0", {}, {{41, 5}, {62, 5}}, {{42, 0}, {63, 0}}},
  };
  for (const Case& c : cases) {
    restore();
    for (const auto& [k, v] : c.registers) unit->registers[k] = v;
    for (const auto& [k, v] : c.memory) unit->parameterMemory[k] = v;
    const std::string path = tempPath("table.EEP");
    ASSERT_EQ(run({"save", path}), 0) << c.name << err.str();
    const auto lines = crlfLines(slurp(path));
    ASSERT_EQ(lines.size(), 68u) << c.name;
    for (const auto& [n, v] : c.lines) EXPECT_EQ(lines[n - 1], std::to_string(v)) << c.name << " line " << n;
  }
}

TEST_F(CliSession, WriteSendsTheWriteSequenceAndTheUnitKeepsTheFile) {
  const std::string path = tempPath("sequence.EEP");
  ASSERT_EQ(run({"save", path}), 0) << err.str();
  const std::string file = withLine(withLine(slurp(path), 19, "7"), 3, "48");  // axis, direction
  writeText(path, file);
  unit->received.clear();

  ASSERT_EQ(run({"write", path}), 0) << err.str() << out.str();
  // The read before, then register write, reset, parameter write and read-back.
  ASSERT_EQ(commands(), (std::vector<int>{2, 4, 2, 5, 3, 2, 4}));
  // These refer into received, so they are used up before the next run adds frames and may move
  // the vector's storage.
  const auto& write = unit->received[2];
  const auto& reset = unit->received[3];
  const auto& parameters = unit->received[4];
  // Command 2 serves both directions: byte 10 is 1 in the write, where the read frame has 0.
  EXPECT_EQ(write[10], 1);
  EXPECT_EQ(write[11], 1);
  const sim::SimUnit fresh;
  // Register r travels in byte 11 + r. Register 0 is left out: byte 11 holds 1 here, and its value
  // 0x72 goes in byte 12 of the reset frame.
  for (int r = 1; r <= 15; ++r) {
    const int expected = r == 2 ? 0x30 : fresh.registers[r];
    EXPECT_EQ(write[11 + r], expected) << "register " << r;
  }
  EXPECT_EQ(reset[11], 1);
  EXPECT_EQ(reset[12], 0x72);
  const auto lines = crlfLines(file);
  // Byte 0 is the command, so frame byte n matches file line n without an offset.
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
  // Differs from the value in the file, so the checks below tell whether the unit's register or
  // the file's byte won.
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
  // 0x65 carries code 5 in its low five bits, which has no list entry. The unit must stay at 0x72;
  // it is not set to 0x60, which a save from a unit with this code would give.
  writeText(path, withLine(slurp(path), 1, std::to_string(0x65)));
  ASSERT_EQ(run({"write", path}), 0) << err.str() << out.str();
  EXPECT_EQ(unit->registers[0], 0x72);
  EXPECT_EQ(unit->parameterMemory[0], 0x72);
}

TEST_F(CliSession, NothingIsWrittenAfterAFailedRead) {
  unit->wrongCheckValue = true;
  const std::string path = tempPath("refused.EEP");
  std::string file;
  // 63 lines are a complete file, so the refusal comes from the unit's wrong check value and not
  // from the file.
  for (int n = 1; n <= 63; ++n) file += "0\r\n";
  writeText(path, file);
  EXPECT_EQ(run({"write", path}), 1);
  EXPECT_EQ(commands(), (std::vector<int>{2, 4}));
  // The save fails at the same read, and the file already there must keep its content.
  EXPECT_EQ(run({"save", path}), 1);
  EXPECT_EQ(slurp(path), file);
}

TEST_F(CliSession, WatchDecodesPositionFlagsAndReferenceStatus) {
  struct Case { int64_t steps; uint8_t flags; uint8_t reference; const char* line; };
  // The position has 10000 steps per shown unit, so 1234 gives 1.2340. The low four error bits
  // follow from bit 0 up: 0x05 gives 1,0,1,0 and 0xFA gives 0,1,0,1, its upper four bits not
  // showing in these columns.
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
      // Steps to the seventh comma; the text from the first comma up to it is columns two to
      // seven, six values.
      for (int column = 0; column < 7; ++column) end = line.find(',', end + 1);
      EXPECT_EQ(line.substr(line.find(','), end - line.find(',')), c.line) << line;
    }
    // Without this count, output with no data line would pass.
    EXPECT_EQ(n, 2);
  }
}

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

}  // namespace
}  // namespace velmora
